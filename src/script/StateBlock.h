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

// How many native entry points scripts may nest on the C stack (script/CallDepth.h).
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
    // The object binding's hold on the objects this state has boxes of: released when the
    // state closes, whatever scripts did to the boxes' finalisers.
    KLunaBoxLink* pBoxLinks;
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
    // The collection after a stop did not finish within its time: the next entry finishes it
    // before its budget starts.
    int bCollectPending;
    // Work C functions did for scripts and have not charged yet, in bytes' worth
    // (script/ScriptWork.h).
    size_t uPendingWork;
    // Bytes Lua holds in blocks of KD_N_LARGE_BLOCK or more (long strings, big arrays): one
    // instruction may compare or join two such strings, so a time budget's hook runs closer
    // together while they are there. uGrowthSinceLook: bytes Lua grew by since the allocator
    // last looked at the clock for the running time budget.
    size_t uLargeBytes;
    size_t uGrowthSinceLook;
    lua_State* pMain; // the state's main thread
    int nExhausted;
    // The state was opened with a profile for untrusted scripts.
    int bUntrusted;
    // Scripts cannot reach the debug library: reports use the traceback the library kept.
    int bPrivateTraceback;
    // The operation the host called outside every protected call, whose jump buffer the panic
    // function returns to (script/ErrorGuard.h); null when none runs.
    KErrorGuard* pGuard;
    KCallDepth CallDepth; // the nesting of native entry points: script/CallDepth.h
};

// Opens a state whose allocator carries a new block owned by pScript, or returns null.
// Close it with CloseStateWithBlock.
lua_State* OpenStateWithBlock(XLuaScript* pScript);
// Closes L and frees its block, pBlock: the caller keeps it, since a host may have replaced the
// state's allocator since (StateBlockOf then finds nothing).
void CloseStateWithBlock(lua_State* L, KStateBlock* pBlock);
// The bytes Lua holds in L's state, by its own count.   [-0, +0, -]
size_t LuaMemoryCount(lua_State* L);
// The block of a state the library opened; null for any other state.   [-0, +0, -]
KStateBlock* StateBlockOf(lua_State* L);
// Called by the allocator while a time budget runs, every few hundred KiB Lua grows by: once the
// deadline passed, the budget's hook runs at the next instruction, whatever the instructions
// in between cost (script/Budgets.cpp). Nothing of it raises or allocates.
void LookAtDeadline(KStateBlock* pBlock);
// Called by the allocator when the large blocks grew while a time budget runs: the hook's
// stride shortens at once to what they allow (script/Budgets.cpp). Nothing of it raises or
// allocates.
void ShortenStrideForLargeBlocks(KStateBlock* pBlock);
// Finishes the collection a time-limited entry left pending (script/Budgets.cpp), before the
// host's next operation that needs memory: compiling a chunk, an entry into scripts.
//   [-0, +0, -]
void CollectPendingGarbage(lua_State* L);
