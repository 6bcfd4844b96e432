// The per-state block behind the allocator's user pointer.
#include "script/StateBlock.h"

#include <stdlib.h>

#include <new>

#if defined(LUAHOST_FAULT_INJECTION)
#include "script/TestAllocator.h"
#endif

namespace
{
// Notes a refusal, which the end of the host entry answers with a full collection: Lua 5.1
// does not collect before it reports running out of memory.
bool MemoryCapAllows(KStateBlock* pBlock, size_t uGrowth)
{
    if (pBlock->uMemoryUsed <= pBlock->uMemoryCap &&
        uGrowth <= pBlock->uMemoryCap - pBlock->uMemoryUsed)
        return true;
    pBlock->bMemoryCapHit = 1;
    return false;
}

void* BlockAlloc(void* pvUser, void* pvBlock, size_t uOldSize, size_t uNewSize)
{
    KStateBlock* pBlock = static_cast<KStateBlock*>(pvUser);
    size_t uHeld = pvBlock ? uOldSize : 0;
    if (pBlock->uMemoryCap && uNewSize > uHeld && !MemoryCapAllows(pBlock, uNewSize - uHeld))
        return NULL;
    void* pvNew = pBlock->pfnInner(pBlock->pvInner, pvBlock, uOldSize, uNewSize);
    if (!pvNew && uNewSize != 0)
        return NULL;
    pBlock->uMemoryUsed = pBlock->uMemoryUsed - uHeld + uNewSize;
    if (pBlock->uMemoryUsed > pBlock->uMemoryPeak)
        pBlock->uMemoryPeak = pBlock->uMemoryUsed;
    return pvNew;
}

lua_State* NewInnerState()
{
#if defined(LUAHOST_FAULT_INJECTION)
    return LuaTestNewState();
#else
    return luaL_newstate();
#endif
}
} // namespace

lua_State* OpenStateWithBlock(XLuaScript* pScript)
{
    KStateBlock* pBlock = new (std::nothrow) KStateBlock();
    if (!pBlock)
        return NULL;
    lua_State* L = NewInnerState();
    if (!L)
    {
        delete pBlock;
        return NULL;
    }
    pBlock->pScript = pScript;
    pBlock->pfnInner = lua_getallocf(L, &pBlock->pvInner);
    // What the state took before the block saw its requests.
    pBlock->uMemoryUsed = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
                          static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    pBlock->uMemoryPeak = pBlock->uMemoryUsed;
    lua_setallocf(L, BlockAlloc, pBlock);
    return L;
}

void CloseStateWithBlock(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    lua_close(L); // frees through the block: it must outlive the state
    delete pBlock;
}

KStateBlock* StateBlockOf(lua_State* L)
{
    void* pvUser = NULL;
    if (lua_getallocf(L, &pvUser) != BlockAlloc)
        return NULL;
    return static_cast<KStateBlock*>(pvUser);
}
