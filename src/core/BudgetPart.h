// The budgets' part of a state's block (sandbox/Budgets.cpp), and the sandbox's steps the
// entry core and the block's allocator take (core/HostEntry.h, core/StateBlock.h).
#pragma once

#include <stddef.h>

#include <lua.hpp>

struct KStateBlock;

struct KBudgetPart
{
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
    int nExhausted;
    // The sandbox's steps of the outermost host entry (core/HostEntry.h): null without limits.
    void (*pfnStartEntry)(lua_State* L, KStateBlock* pBlock);
    void (*pfnFinishEntry)(lua_State* L, KStateBlock* pBlock);
    // The sandbox's steps of the block's allocator while a time budget runs
    // (core/StateBlock.h).
    void (*pfnLookAtDeadline)(KStateBlock* pBlock);
    void (*pfnShortenStride)(KStateBlock* pBlock);
};
