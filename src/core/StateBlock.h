// What the library keeps about each state where no Lua code can reach it: the user pointer of
// the state's allocator. Scripts cannot read or replace it, the debug library included, and
// finding it costs no table access.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <lua.hpp>

#include "BindingPart.h"
#include "BudgetPart.h"
#include "ErrorPart.h"
#include "GroupPart.h"
#include "MemoryPart.h"
#include "SavePart.h"

class XLuaScript;
struct KLuaStateToken;

// How many native entry points scripts may nest on the C stack (core/CallDepth.h).
const int KD_N_MAX_CALL_DEPTH = 200;

// The frames of the native entry points now running, outermost first, and the thread whose
// stack they are on (luahost::detail::thread_identity).
struct KCallDepth
{
    int nDepth;
    const void* pvThread;
    // Level k's frame at k, from 1 for the outermost; slot 0 stays null, so that the innermost
    // level's slot, apFrames[nDepth], is one to read even when no level runs.
    const void* apFrames[KD_N_MAX_CALL_DEPTH + 1];
};

struct KStateBlock
{
    XLuaScript* pScript; // the owner Init opened the state for
    // The allocator the state was opened with: every request is passed on to it.
    lua_Alloc pfnInner;
    void* pvInner;
    // Shared with value handles, which outlive the state: marked dead before the state closes.
    KLuaStateToken* pToken;
    // Set by XLuaScript::Yield while a native runs; the library function that called the
    // native takes it and yields the native's results (NativeCall.cpp).
    int bYieldRequested;
    // Entries from the host into scripts now running on the state: 1 inside the outermost.
    int nEntryDepth;
    lua_State* pMain; // the state's main thread
    // The state was opened with a profile for untrusted scripts.
    int bUntrusted;
    // The state's registry table: it identifies the state when a host replaced the allocator
    // that carries this block. The list of open blocks is searched for it then, and the
    // replacement is reported once.
    const void* pvRegistry;
    int bReplacedAllocatorReported;
    KStateBlock* pNextOpen;
    KStateBlock* pPrevOpen;

    // Each subsystem's own part, edited by that subsystem alone.
    KCallDepth CallDepth; // the nesting of native entry points: core/CallDepth.h
    KErrorPart Errors;    // the error guard and the message handler: core/ErrorGuard.h
    KMemoryPart Memory;   // the block's allocator and the memory cap: sandbox/MemoryCap.cpp
    KBudgetPart Budget;   // instruction and time budgets: sandbox/Budgets.cpp
    KGroupPart Group;     // the group on the state: group/
    KBindingPart Binding; // bound objects' boxes: luna/ObjectBox.cpp
    KSavePart Save;       // the serialiser's last failure: serial/SaveValue.cpp
};

// Opens a state whose allocator carries a new block owned by pScript, or returns null. pfnAlloc
// (with pvAllocUser), when not null, is the allocator behind the block; else the backend's own.
// Close it with CloseStateWithBlock.
lua_State* OpenStateWithBlock(XLuaScript* pScript, lua_Alloc pfnAlloc, void* pvAllocUser);
// Closes L and frees its block, pBlock: the caller keeps it, since a host may have replaced the
// state's allocator since (StateBlockOf then finds nothing).
void CloseStateWithBlock(lua_State* L, KStateBlock* pBlock);
// The bytes Lua holds in L's state, by its own count.   [-0, +0, -]
size_t LuaMemoryCount(lua_State* L);
// The block of a state the library opened; null for any other state. A state whose allocator
// the host replaced is found on a slower path (reported once).   [-0, +0, -]
inline KStateBlock* StateBlockOf(lua_State* L);
KStateBlock* StateBlockBehindReplacedAllocator(lua_State* L);
void* BlockAlloc(void* pvUser, void* pvBlock, size_t uOldSize, size_t uNewSize);

inline KStateBlock* StateBlockOf(lua_State* L)
{
    void* pvUser = NULL;
    if (lua_getallocf(L, &pvUser) == BlockAlloc)
        return static_cast<KStateBlock*>(pvUser);
    return StateBlockBehindReplacedAllocator(L);
}
// The sandbox's steps the block's allocator takes while a time budget runs (sandbox/Budgets.cpp
// gives them with the limits): a look at the deadline every few hundred KiB Lua grows by, so
// that the budget's hook runs at the next instruction once it passed, whatever the instructions
// in between cost; and a shorter hook stride while large blocks grew. Nothing of either raises
// or allocates.
