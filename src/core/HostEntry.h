// Host entries into scripts: the outermost entry of a state starts what bounds its scripts, and
// leaving it sets the state right after a spent budget or a refusal for the memory cap. What
// that is belongs to the sandbox (sandbox/Budgets.cpp), which gives the block its two steps
// when limits are set; a state without limits pays one test per entry.
#pragma once

#include <lua.hpp>

#include "core/StateBlock.h"

// Brackets every entry from the host into scripts on L's state, whose block is pBlock (null for
// a state the library did not open: nothing is done). L must stay open in between, as for any
// call into it. Nothing of either raises.   [-0, +0, -]
inline void EnterHostEntry(lua_State* L, KStateBlock* pBlock)
{
    if (pBlock && pBlock->nEntryDepth++ == 0 && pBlock->Budget.pfnStartEntry)
        pBlock->Budget.pfnStartEntry(L, pBlock);
}

inline void LeaveHostEntry(lua_State* L, KStateBlock* pBlock)
{
    if (!pBlock)
        return;
    if (pBlock->nEntryDepth == 1 && (pBlock->Memory.bMemoryCapHit || pBlock->Budget.nExhausted) &&
        pBlock->Budget.pfnFinishEntry)
        pBlock->Budget.pfnFinishEntry(L, pBlock);
    if (pBlock->nEntryDepth > 0)
        pBlock->nEntryDepth--;
}
