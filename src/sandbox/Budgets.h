// Host entries into scripts and the instruction and time budgets that hold for them.
#pragma once

#include <lua.hpp>

#include "core/StateBlock.h"

// The out-of-line parts of the two below: the outermost entry of a budgeted state starts the
// budgets; leaving it after a spent budget or a refusal for the memory cap sets the state
// right again.
void StartHostEntry(lua_State* L, KStateBlock* pBlock);
void FinishHostEntry(lua_State* L, KStateBlock* pBlock);

// Brackets every entry from the host into scripts on L's state, whose block is pBlock (null for
// a state the library did not open: nothing is done). L must stay open in between, as for any
// call into it. Nothing of either raises.   [-0, +0, -]
inline void EnterHostEntry(lua_State* L, KStateBlock* pBlock)
{
    if (pBlock && pBlock->nEntryDepth++ == 0 && (pBlock->uInstructionLimit || pBlock->uTimeLimitMs))
        StartHostEntry(L, pBlock);
}

inline void LeaveHostEntry(lua_State* L, KStateBlock* pBlock)
{
    if (!pBlock)
        return;
    if (pBlock->nEntryDepth == 1 && (pBlock->bMemoryCapHit || pBlock->nExhausted))
        FinishHostEntry(L, pBlock);
    if (pBlock->nEntryDepth > 0)
        pBlock->nEntryDepth--;
}

// Puts the budget hook on pThread, a coroutine the host resumes inside an entry, which may
// have been made before the first budget was set (PUC Lua keeps hooks per thread).   [-0, +0, -]
void BudgetThread(lua_State* pThread, KStateBlock* pBlock);

// Charges nSteps units of work done in C for a script (pattern matching) to the running
// entry's budget; raises the budget's error when it ran out.   [-0, +0, e]
void ChargeScriptWork(lua_State* L, int nSteps);
