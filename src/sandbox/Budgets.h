// The instruction and time budgets of host entries (core/HostEntry.h brackets the entries).
#pragma once

#include <lua.hpp>

#include "core/HostEntry.h"
#include "core/StateBlock.h"

// The sandbox's steps of a host entry (core/HostEntry.h), which SetLimits gives the block: the
// outermost entry of a budgeted state starts the budgets; leaving it after a spent budget or a
// refusal for the memory cap sets the state right again.
void StartHostEntry(lua_State* L, KStateBlock* pBlock);
void FinishHostEntry(lua_State* L, KStateBlock* pBlock);
// The allocator's steps while a time budget runs (core/StateBlock.h): a look at the deadline
// every few hundred KiB Lua grows by, and a shorter hook stride while large blocks grew.
// Nothing of either raises or allocates.
void LookAtDeadline(KStateBlock* pBlock);
void ShortenStrideForLargeBlocks(KStateBlock* pBlock);
// Goes on with the collection a time-limited entry left pending, before the host compiles a
// chunk: under a time limit for no more than may follow a deadline (the entry that runs the
// chunk finishes it within its own time), whole without one.   [-0, +0, -]
void CollectPendingGarbage(lua_State* L);

// Puts the budget hook on pThread, a coroutine the host resumes inside an entry, which may
// have been made before the first budget was set (PUC Lua keeps hooks per thread).   [-0, +0, -]
void BudgetThread(lua_State* pThread, KStateBlock* pBlock);

// Charges nSteps units of work done in C for a script (pattern matching) to the running
// entry's budget; raises the budget's error when it ran out.   [-0, +0, e]
void ChargeScriptWork(lua_State* L, int nSteps);
