// The fault-injection allocator: plain realloc and free, with a per-thread budget of requests
// that may grow memory.
#include "faults/TestAllocator.h"

#include <stdio.h>
#include <stdlib.h>

namespace
{
struct KAllocBudget
{
    long nAllowed; // growths still granted; negative: no limit
    int bPersistent;
    long nRefused;
};

thread_local KAllocBudget t_Budget = {-1, 0, 0};

// Spends one request of the budget; true when it must be refused.
bool RefuseGrowth()
{
    if (t_Budget.nAllowed < 0)
        return false;
    if (t_Budget.nAllowed > 0)
    {
        t_Budget.nAllowed--;
        return false;
    }
    t_Budget.nRefused++;
    if (!t_Budget.bPersistent)
        t_Budget.nAllowed = -1;
    return true;
}

void* TestAlloc(void* /*pvUser*/, void* pvBlock, size_t uOldSize, size_t uNewSize)
{
    if (uNewSize == 0)
    {
        free(pvBlock);
        return NULL;
    }
    // Lua assumes that a block never fails to shrink.
    if (uNewSize > uOldSize && RefuseGrowth())
        return NULL;
    return realloc(pvBlock, uNewSize);
}

int AbortOnPanic(lua_State* L)
{
    const char* pszError = lua_tostring(L, -1);
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
            pszError ? pszError : "?");
    abort();
}
} // namespace

lua_State* LuaTestNewState()
{
    lua_State* L = lua_newstate(TestAlloc, NULL);
    if (L)
        lua_atpanic(L, AbortOnPanic);
    return L;
}

void LuaTestFailAllocations(long nAllowed, int bPersistent)
{
    t_Budget.nAllowed = nAllowed;
    t_Budget.bPersistent = bPersistent;
    t_Budget.nRefused = 0;
}

long LuaTestRefusedAllocations()
{
    return t_Budget.nRefused;
}
