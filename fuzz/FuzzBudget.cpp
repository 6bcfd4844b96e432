// One budget at a time: a fuzz target runs its inputs one after another on one thread.
#include "FuzzBudget.h"

#include <time.h>

#include "core/StateBlock.h"

namespace
{
const int HOOK_EVERY = 1000;    // instructions between hook calls
const int RESUME_DEPTH_MAX = 8; // nested coroutine.resume calls

struct KBudget
{
    KFuzzLimits Limits;
    long nInstructions;
    double dDeadline;
    long nMemory;
    bool bSpent; // from then on every allocation that grows fails
    int nResumeDepth;
    lua_Alloc pfnAlloc;
    void* pvAllocUser;
};
KBudget s_Budget;

double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void* BoundedAlloc(void* pvUser, void* pvBlock, size_t uOldSize, size_t uNewSize)
{
    KBudget* pBudget = static_cast<KBudget*>(pvUser);
    long nGrowth = static_cast<long>(uNewSize) - static_cast<long>(pvBlock ? uOldSize : 0);
    if (nGrowth > 0 && (pBudget->bSpent || pBudget->nMemory + nGrowth > pBudget->Limits.nMemory))
        return NULL;
    void* pvNew = pBudget->pfnAlloc(pBudget->pvAllocUser, pvBlock, uOldSize, uNewSize);
    if (pvNew || uNewSize == 0)
        pBudget->nMemory += nGrowth;
    return pvNew;
}

void BudgetHook(lua_State* L, lua_Debug*)
{
    s_Budget.nInstructions += HOOK_EVERY;
    if (s_Budget.nInstructions < s_Budget.Limits.nInstructions && Now() < s_Budget.dDeadline)
        return;
    // From now on every instruction of this thread raises, and it raises a memory error: a
    // runtime error raised in a hook would run the message handler with hooks off, and a
    // script's own debug.traceback could then run without any bound. A memory error calls no
    // handler.
    s_Budget.bSpent = true;
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    lua_newtable(L);
    luaL_error(L, "fuzz budget spent");
}
} // namespace

void RenewFuzzBudget(lua_State* L, const KFuzzLimits& limits)
{
    s_Budget.Limits = limits;
    s_Budget.nInstructions = 0;
    s_Budget.dDeadline = Now() + s_Budget.Limits.dSeconds;
    s_Budget.bSpent = false;
    s_Budget.nResumeDepth = 0;
    if (L)
        lua_sethook(L, BudgetHook, LUA_MASKCOUNT, HOOK_EVERY);
}

void BoundFuzzMemory(KStateBlock* pBlock)
{
    s_Budget.nMemory = 0;
    s_Budget.pfnAlloc = pBlock->pfnInner;
    s_Budget.pvAllocUser = pBlock->pvInner;
    pBlock->pfnInner = BoundedAlloc;
    pBlock->pvInner = &s_Budget;
}

void ChargeFuzzInstructions(long nInstructions)
{
    s_Budget.nInstructions += nInstructions;
}

int GuardedResume(lua_State* L)
{
    if (s_Budget.nResumeDepth >= RESUME_DEPTH_MAX)
        return luaL_error(L, "fuzz: coroutines nested too deep");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    s_Budget.nResumeDepth++;
    int nRet = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    s_Budget.nResumeDepth--;
    if (nRet != 0)
        return lua_error(L);
    return lua_gettop(L);
}
