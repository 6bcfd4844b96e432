// The end of every native call the library dispatches (checked natives, bound methods, typed
// natives): a yield the native asked for is made here, once its body has returned.
#pragma once

#include <lua.hpp>

#include "core/StateBlock.h"

// Carries out the yield request of pBlock: lua_yield's result with the top nResults values
// yielded; on the main thread the request is refused (RefuseRequestF) and the call gives no
// results.   [-0, +0, e]
int YieldNativeResults(KStateBlock* pBlock, lua_State* L, int nResults);

// nResults when no yield was asked for; else YieldNativeResults, to be returned at once by the C
// function Lua called.   [-0, +0, e]
inline int FinishNativeIn(KStateBlock* pBlock, lua_State* L, int nResults)
{
    if (!pBlock || !pBlock->bYieldRequested)
        return nResults;
    return YieldNativeResults(pBlock, L, nResults);
}
