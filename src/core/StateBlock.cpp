// The per-state block behind the allocator's user pointer.
#include "core/StateBlock.h"

#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <new>

#include "Platform.h"
#include "core/LogLines.h"

#include "core/StateToken.h"

#if defined(LUAHOST_FAULT_INJECTION)
#include "faults/TestAllocator.h"
#endif

namespace
{
// A growth while a cap is set: checked against the cap, counted once granted. A refusal is
// noted, and the end of the host entry answers it with a full collection: Lua 5.1 does not
// collect before it reports running out of memory.
__attribute__((noinline)) void* GrowCapped(KStateBlock* pBlock, void* pvBlock, size_t uOldSize,
                                           size_t uNewSize, size_t uGrowth)
{
    if (pBlock->Memory.uMemoryUsed > pBlock->Memory.uMemoryCap ||
        uGrowth > pBlock->Memory.uMemoryCap - pBlock->Memory.uMemoryUsed)
    {
        pBlock->Memory.bMemoryCapHit = 1;
        return NULL;
    }
    void* pvNew = pBlock->pfnInner(pBlock->pvInner, pvBlock, uOldSize, uNewSize);
    if (!pvNew)
        return NULL;
    pBlock->Memory.uMemoryUsed += uGrowth;
    if (pBlock->Memory.uMemoryUsed > pBlock->Memory.uMemoryPeak)
        pBlock->Memory.uMemoryPeak = pBlock->Memory.uMemoryUsed;
    return pvNew;
}

// Bytes Lua may grow by, while a time budget runs, between two looks at the clock.
const size_t LOOK_BYTES = 256 * 1024;

// Without a cap every request ends in a tail call to the inner allocator, so that the block
// costs next to nothing per request: a growth is counted before it is made. When the inner
// allocator refuses one (the system is out of memory), the count stays that much too high
// until SetLimits takes Lua's own count again; the peak keeps the refused request.
void* CountAndPass(KStateBlock* pBlock, void* pvBlock, size_t uOldSize, size_t uNewSize)
{
    size_t uHeld = pvBlock ? uOldSize : 0;
    if (uNewSize > uHeld)
    {
        if (pBlock->Budget.uTimeLimitMs &&
            (pBlock->Memory.uGrowthSinceLook += uNewSize - uHeld) >= LOOK_BYTES &&
            pBlock->Budget.pfnLookAtDeadline)
            pBlock->Budget.pfnLookAtDeadline(pBlock);
        if (pBlock->Memory.uMemoryCap)
            return GrowCapped(pBlock, pvBlock, uOldSize, uNewSize, uNewSize - uHeld);
        pBlock->Memory.uMemoryUsed += uNewSize - uHeld;
        if (pBlock->Memory.uMemoryUsed > pBlock->Memory.uMemoryPeak)
            pBlock->Memory.uMemoryPeak = pBlock->Memory.uMemoryUsed;
    }
    else
        pBlock->Memory.uMemoryUsed -= uHeld - uNewSize;
    return pBlock->pfnInner(pBlock->pvInner, pvBlock, uOldSize, uNewSize);
}

// A request that makes or frees a large block: counted in uLargeBytes once it is done.
__attribute__((noinline)) void* LargeAlloc(KStateBlock* pBlock, void* pvBlock, size_t uOldSize,
                                           size_t uNewSize, size_t uHeld)
{
    void* pvNew = CountAndPass(pBlock, pvBlock, uOldSize, uNewSize);
    if (!pvNew && uNewSize > 0)
        return NULL;
    if (uHeld >= KD_N_LARGE_BLOCK)
        pBlock->Memory.uLargeBytes -=
            uHeld < pBlock->Memory.uLargeBytes ? uHeld : pBlock->Memory.uLargeBytes;
    if (uNewSize >= KD_N_LARGE_BLOCK)
    {
        pBlock->Memory.uLargeBytes += uNewSize;
        if (pBlock->Budget.uTimeLimitMs && pBlock->Budget.pfnShortenStride)
            pBlock->Budget.pfnShortenStride(pBlock);
    }
    return pvNew;
}
} // namespace

void* BlockAlloc(void* pvUser, void* pvBlock, size_t uOldSize, size_t uNewSize)
{
    KStateBlock* pBlock = static_cast<KStateBlock*>(pvUser);
    size_t uHeld = pvBlock ? uOldSize : 0;
    // Both below the bound share no bit at or above it (a power of two).
    if ((uNewSize | uHeld) >= KD_N_LARGE_BLOCK)
        return LargeAlloc(pBlock, pvBlock, uOldSize, uNewSize, uHeld);
    return CountAndPass(pBlock, pvBlock, uOldSize, uNewSize);
}

namespace
{
// The blocks of every open state, for finding one whose allocator a host replaced.
std::mutex s_OpenBlocksMutex;
KStateBlock* s_pOpenBlocks = NULL;

void AddOpenBlock(KStateBlock* pBlock)
{
    std::lock_guard<std::mutex> lock(s_OpenBlocksMutex);
    pBlock->pNextOpen = s_pOpenBlocks;
    if (s_pOpenBlocks)
        s_pOpenBlocks->pPrevOpen = pBlock;
    s_pOpenBlocks = pBlock;
}

void RemoveOpenBlock(KStateBlock* pBlock)
{
    std::lock_guard<std::mutex> lock(s_OpenBlocksMutex);
    if (pBlock->pPrevOpen)
        pBlock->pPrevOpen->pNextOpen = pBlock->pNextOpen;
    else
        s_pOpenBlocks = pBlock->pNextOpen;
    if (pBlock->pNextOpen)
        pBlock->pNextOpen->pPrevOpen = pBlock->pPrevOpen;
}

// The panic function luaL_newstate installs.
int SystemPanic(lua_State* L)
{
    const char* pszError = lua_tostring(L, -1);
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
            pszError ? pszError : "?");
    return 0;
}

#if defined(LUAHOST_SYSTEM_ALLOCATOR) && !defined(LUAHOST_FAULT_INJECTION)
// The C library's allocator, as PUC Lua's luaL_newstate uses it. LuaJIT's luaL_newstate has an
// allocator of its own, whose blocks AddressSanitizer and valgrind cannot tell apart; their
// builds open every state on this one instead.
void* SystemAlloc(void* /*pvUser*/, void* pvBlock, size_t /*uOldSize*/, size_t uNewSize)
{
    if (uNewSize == 0)
    {
        free(pvBlock);
        return NULL;
    }
    return realloc(pvBlock, uNewSize);
}
#endif

lua_State* NewInnerState(lua_Alloc pfnAlloc, void* pvAllocUser)
{
    if (pfnAlloc)
    {
        lua_State* L = lua_newstate(pfnAlloc, pvAllocUser);
        if (L)
            lua_atpanic(L, SystemPanic);
        return L;
    }
#if defined(LUAHOST_FAULT_INJECTION)
    return LuaTestNewState();
#elif defined(LUAHOST_SYSTEM_ALLOCATOR)
    lua_State* L = lua_newstate(SystemAlloc, NULL);
    if (L)
        lua_atpanic(L, SystemPanic);
    return L;
#else
    return luaL_newstate();
#endif
}
} // namespace

lua_State* OpenStateWithBlock(XLuaScript* pScript, lua_Alloc pfnAlloc, void* pvAllocUser)
{
    KStateBlock* pBlock = new (std::nothrow) KStateBlock();
    if (!pBlock)
        return NULL;
    pBlock->Errors.nErrorHandlerRef = LUA_NOREF;
    pBlock->pToken = NewStateToken();
    lua_State* L = pBlock->pToken ? NewInnerState(pfnAlloc, pvAllocUser) : NULL;
    if (!L)
    {
        ReleaseStateToken(pBlock->pToken);
        delete pBlock;
        return NULL;
    }
    pBlock->pToken->pMain = L;
    pBlock->pToken->pScript = pScript;
    pBlock->pScript = pScript;
    pBlock->pfnInner = lua_getallocf(L, &pBlock->pvInner);
    // What the state took before the block saw its requests.
    pBlock->Memory.uMemoryUsed = LuaMemoryCount(L);
    pBlock->Memory.uMemoryPeak = pBlock->Memory.uMemoryUsed;
    lua_setallocf(L, BlockAlloc, pBlock);
    pBlock->pvRegistry = lua_topointer(L, LUA_REGISTRYINDEX);
    AddOpenBlock(pBlock);
    return L;
}

void CloseStateWithBlock(lua_State* L, KStateBlock* pBlock)
{
    // Handles released while the state closes (captured by a native's callable) or later must
    // find it gone.
    pBlock->pToken->pMain = NULL;
    RemoveOpenBlock(pBlock);
    lua_close(L); // frees through the block: it must outlive the state
    if (pBlock->Binding.pfnReleaseBoxLinks)
        pBlock->Binding.pfnReleaseBoxLinks(pBlock->Binding.pBoxLinks);
    ReleaseStateToken(pBlock->pToken);
    delete pBlock;
}

size_t LuaMemoryCount(lua_State* L)
{
    return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
           static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

// Only the registry's address is read: nothing of a state whose allocator is foreign is
// trusted. A state the library did not open is in no list and gives null.
KStateBlock* StateBlockBehindReplacedAllocator(lua_State* L)
{
    const void* pvRegistry = lua_topointer(L, LUA_REGISTRYINDEX);
    KStateBlock* pFound = NULL;
    {
        std::lock_guard<std::mutex> lock(s_OpenBlocksMutex);
        for (KStateBlock* p = s_pOpenBlocks; p && !pFound; p = p->pNextOpen)
            if (p->pvRegistry == pvRegistry)
                pFound = p;
    }
    if (pFound && !pFound->bReplacedAllocatorReported)
    {
        pFound->bReplacedAllocatorReported = 1;
        luahost::log_on(L, luahost::log_kind::failed_check, LogType::Error,
                        "luahost: the allocator of a library state was replaced with "
                        "lua_setallocf; its memory cap and count no longer hold (open the state "
                        "on the allocator through KLuaProfile::pfnAlloc instead)");
    }
    return pFound;
}
