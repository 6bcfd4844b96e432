// What the library keeps about each state where no Lua code can reach it: the user pointer of
// the state's allocator. Scripts cannot read or replace it, the debug library included, and
// finding it costs no table access.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <lua.hpp>

class XLuaScript;
class XLuaGroup;
struct KLuaStateToken;
struct KLunaBoxLink;
struct KErrorGuard;

// How many native entry points scripts may nest on the C stack (core/CallDepth.h).
const int KD_N_MAX_CALL_DEPTH = 200;

// Blocks of this many bytes or more count as large (KStateBlock::uLargeBytes).
const size_t KD_N_LARGE_BLOCK = 64 * 1024;

// The frames of the native entry points now running, outermost first, and the thread whose
// stack they are on.
struct KCallDepth
{
    int nDepth;
    pthread_t Thread;
    const void* apFrames[KD_N_MAX_CALL_DEPTH];
};

struct KStateBlock
{
    XLuaScript* pScript; // the owner Init opened the state for
    XLuaGroup* pGroup;   // the group that set the state up, or null
    // The allocator the state was opened with: every request is passed on to it.
    lua_Alloc pfnInner;
    void* pvInner;
    // Shared with value handles, which outlive the state: marked dead before the state closes.
    KLuaStateToken* pToken;
    // Nonzero once the group's record of the files it loaded describes this state; a new
    // state starts with 0, and the group then starts its record anew.
    int bGroupFilesKept;
    // The object binding's hold on the objects this state has boxes of: released, by the
    // binding's own function, when the state closes, whatever scripts did to the boxes'
    // finalisers.
    KLunaBoxLink* pBoxLinks;
    void (*pfnReleaseBoxLinks)(KLunaBoxLink* pLinks);
    // Set by XLuaScript::Yield while a native runs; the library function that called the
    // native takes it and yields the native's results (NativeCall.cpp).
    int bYieldRequested;

    // Memory, kept by the block's allocator: what Lua holds now and at most since the state
    // opened, and the cap (0: none). bMemoryCapHit: a request was refused for the cap during
    // the current host entry.
    size_t uMemoryUsed;
    size_t uMemoryPeak;
    size_t uMemoryCap;
    int bMemoryCapHit;
    // Entries from the host into scripts now running on the state: 1 inside the outermost.
    int nEntryDepth;
    // Budgets of each outermost entry (0: none) and what is left of the running one. The hook
    // runs every nHookStride instructions, which with a time budget follows how long they take
    // (nLastHookNs: when it last ran); nExhausted is 0, or which budget ran out (see
    // Budgets.cpp); times are in nanoseconds of the monotonic clock.
    unsigned long long uInstructionLimit;
    unsigned int uTimeLimitMs;
    int nHookStride;
    long long nInstructionsLeft;
    long long nDeadlineNs;
    long long nLastHookNs;
    // The collection after a stop did not finish within its time: the next host call finishes
    // it, within its own time limit, before its script runs.
    int bCollectPending;
    // Work C functions did for scripts and have not charged yet, in bytes' worth
    // (sandbox/ScriptWork.h).
    size_t uPendingWork;
    // Bytes Lua holds in blocks of KD_N_LARGE_BLOCK or more (long strings, big arrays): one
    // instruction may compare or join two such strings, so a time budget's hook runs closer
    // together while they are there. uGrowthSinceLook: bytes Lua grew by since the allocator
    // last looked at the clock for the running time budget.
    size_t uLargeBytes;
    size_t uGrowthSinceLook;
    lua_State* pMain; // the state's main thread
    int nExhausted;
    // The sandbox's steps of the outermost host entry (core/HostEntry.h): null without limits.
    void (*pfnStartEntry)(lua_State* L, KStateBlock* pBlock);
    void (*pfnFinishEntry)(lua_State* L, KStateBlock* pBlock);
    // The sandbox's steps of the block's allocator while a time budget runs (below).
    void (*pfnLookAtDeadline)(KStateBlock* pBlock);
    void (*pfnShortenStride)(KStateBlock* pBlock);
    // The state was opened with a profile for untrusted scripts.
    int bUntrusted;
    // Scripts cannot reach the debug library: reports use the traceback the library kept.
    int bPrivateTraceback;
    // The operation the host called outside every protected call, whose jump buffer the panic
    // function returns to (core/ErrorGuard.h); null when none runs.
    KErrorGuard* pGuard;
    KCallDepth CallDepth; // the nesting of native entry points: core/CallDepth.h
    // The message handler of protected calls: its registry slot (LUA_NOREF until Init made it)
    // and the function itself (core/HostCall.h).
    int nErrorHandlerRef;
    lua_CFunction pfnErrorHandler;
    // The state's registry table: it identifies the state when a host replaced the allocator
    // that carries this block. The list of open blocks is searched for it then, and the
    // replacement is reported once.
    const void* pvRegistry;
    int bReplacedAllocatorReported;
    KStateBlock* pNextOpen;
    KStateBlock* pPrevOpen;
    // Where and why the last save that failed stopped (luahost::last_save_failure); empty
    // after one that succeeded.
    char szSaveFailPath[256];
    char szSaveFailReason[160];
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
