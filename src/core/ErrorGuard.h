// Containing Lua errors raised by operations the host calls outside every protected call: a
// finaliser or metamethod a script left behind that raises, or memory running out.
//
// Such an error makes Lua call the state's panic function. An operation that may raise arms a
// guard on entry; the panic function then jumps back into the operation, which logs the
// message and returns its failure result. Arming costs no allocation and no protected call,
// so the hot paths keep their speed. Inside a protected call the guard stays unarmed and the
// error takes Lua's usual way to that call.
//
// PUC Lua empties the thread's stack before it calls the panic function: a contained error
// leaves the stack at the height the operation's failure result states, but the values that
// were below it read as nil. LuaJIT keeps them.
//
// Where LuaJIT raises its errors as C++-compatible exceptions (x64, arm64), the panic function
// runs only when no C++ handler is found above: a host's own catch (...) would take the error
// first. There the guarded statement is also run inside a try block, which stops the error in
// the operation's own frame whatever the host's frames hold.
#pragma once

#include <setjmp.h>

#include <exception>

#include <lua.hpp>

#include "core/HostEntry.h"
#include "core/StateBlock.h"

// The jump saves and restores only what the return to the operation needs: no signal mask (a
// system call on every operation). The sanitizers must see the jump to forget the frames it
// leaves, so their builds take the library's _setjmp.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUAHOST_PLAIN_SETJMP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32) || !defined(__GNUC__)
#define LUAHOST_PLAIN_SETJMP 1
#endif

#if defined(LUAHOST_PLAIN_SETJMP)
typedef jmp_buf KJumpBuffer;
#if defined(_WIN32)
#define LUAHOST_SETJMP(jb) setjmp(jb)
#define LUAHOST_LONGJMP(jb) longjmp((jb), 1)
#else
#define LUAHOST_SETJMP(jb) _setjmp(jb)
#define LUAHOST_LONGJMP(jb) _longjmp((jb), 1)
#endif
#else
typedef void* KJumpBuffer[5];
#define LUAHOST_SETJMP(jb) __builtin_setjmp(jb)
#define LUAHOST_LONGJMP(jb) __builtin_longjmp((jb), 1)
#endif

// An armed guard is also the host entry: the operation that arms it is the outermost one the
// host called, so every Lua code it runs (a metamethod behind a read, a finaliser, the called
// function) runs under the budgets, and leaving it answers a memory-cap hit. One place keeps all
// of it, so every operation that runs guarded holds the same guarantees.
struct KErrorGuard
{
    KJumpBuffer jbPanic;
    KStateBlock* pBlock; // set when armed
    lua_State* L;
    int nEntryDepth; // the block's entry depth when the guard was armed
};

// Arms pGuard when pBlock (the block of L's state) has no guard armed by an outer operation
// and no function runs on L, so that no protected call can catch an error, and enters the host
// entry. 1 when armed: the caller must then call LUAHOST_SETJMP on pGuard->jbPanic in its own
// frame.   [-0, +0, -]
inline int ArmErrorGuard(lua_State* L, KStateBlock* pBlock, KErrorGuard* pGuard)
{
    pGuard->pBlock = NULL;
    if (!pBlock || pBlock->Errors.pGuard)
        return 0;
    // A running function means the host called from inside a call of its own: an error then
    // unwinds to a protected call, or the host called without one, as the Lua API allows. The
    // budgets of the entry that runs that function hold already.
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar))
        return 0;
    pBlock->Errors.pGuard = pGuard;
    pGuard->pBlock = pBlock;
    pGuard->L = L;
    pGuard->nEntryDepth = pBlock->nEntryDepth;
    EnterHostEntry(L, pBlock);
    return 1;
}
// Leaves the host entry and disarms pGuard if it was armed; called on every normal exit of the
// operation.   [-0, +0, -]
inline void DisarmErrorGuard(KErrorGuard* pGuard)
{
    KStateBlock* pBlock = pGuard->pBlock;
    if (!pBlock)
        return;
    pGuard->pBlock = NULL;
    pBlock->Errors.pGuard = NULL;
    LeaveHostEntry(pGuard->L, pBlock);
}
// After the panic jump: disarms, logs the error message Lua left on top with pszFunction, and
// sets the stack height to nTop.   [-?, +?, -]
void RecoverFromError(lua_State* L, KErrorGuard* pGuard, int nTop, const char* pszFunction);
// Logs the error value on top, as the error of pszFunction, and pops it.   [-1, +0, -]
void LogContainedError(lua_State* L, const char* pszFunction);
// Installs the panic function that returns to the armed guard.   [-0, +0, -]
void InstallPanicReturn(lua_State* L);

// Opens a guarded region in the calling function: the statement that follows runs when a Lua
// error was contained by the panic jump (operations use LUAHOST_GUARDED, which also stops
// errors raised as exceptions), e.g.
//     KErrorGuard guard;
//     LUAHOST_ON_CONTAINED_ERROR(L, m_pBlock, guard)
//     return RecoverFromError(L, &guard, nTop, "XLuaScript::PushString"), 0;
//     ...body...
//     DisarmErrorGuard(&guard);
// The jump target must be set in the frame that stays alive until the jump, hence a macro. The
// compiler keeps the locals of a function that sets one in memory: keep big bodies in a
// function of their own.
#define LUAHOST_ON_CONTAINED_ERROR(L, pBlock, guard)                                               \
    if (ArmErrorGuard((L), (pBlock), &(guard)))                                                    \
        if (LUAHOST_SETJMP((guard).jbPanic) != 0)

#if defined(LUAHOST_LUAJIT)
// A Lua error is stopped here only when this operation armed the guard: else it belongs to a
// protected call further out. C++ exceptions go on as well; Lua's are the foreign ones, which
// std::current_exception cannot capture.
#define LUAHOST_GUARDED_RUN(L, guard, pszFunction, nTopOnError, failure, statement)                \
    try                                                                                            \
    {                                                                                              \
        statement;                                                                                 \
    }                                                                                              \
    catch (...)                                                                                    \
    {                                                                                              \
        if (!(guard).pBlock || std::current_exception())                                           \
        {                                                                                          \
            DisarmErrorGuard(&(guard));                                                            \
            throw;                                                                                 \
        }                                                                                          \
        return RecoverFromError((L), &(guard), (nTopOnError), (pszFunction)), failure;             \
    }
#else
#define LUAHOST_GUARDED_RUN(L, guard, pszFunction, nTopOnError, failure, statement) statement;
#endif

// Runs one statement of an operation guarded: on a contained error the stack height becomes
// nTopOnError and the operation returns failure.
#define LUAHOST_GUARDED(L, pBlock, pszFunction, nTopOnError, failure, statement)                   \
    do                                                                                             \
    {                                                                                              \
        KErrorGuard guardOp;                                                                       \
        int nGuardTop = (nTopOnError);                                                             \
        LUAHOST_ON_CONTAINED_ERROR(L, pBlock, guardOp)                                             \
        return RecoverFromError((L), &guardOp, nGuardTop, (pszFunction)), failure;                 \
        LUAHOST_GUARDED_RUN(L, guardOp, pszFunction, nGuardTop, failure, statement)                \
        DisarmErrorGuard(&guardOp);                                                                \
    } while (0)
