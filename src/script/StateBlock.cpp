// The per-state block behind the allocator's user pointer.
#include "script/StateBlock.h"

#include <stdlib.h>

#include <new>

#if defined(LUAHOST_FAULT_INJECTION)
#include "script/TestAllocator.h"
#endif

namespace
{
void* BlockAlloc(void* pvUser, void* pvBlock, size_t uOldSize, size_t uNewSize)
{
    KStateBlock* pBlock = static_cast<KStateBlock*>(pvUser);
    return pBlock->pfnInner(pBlock->pvInner, pvBlock, uOldSize, uNewSize);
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
    lua_setallocf(L, BlockAlloc, pBlock);
    return L;
}

void CloseStateWithBlock(lua_State* L, KStateBlock* pBlock)
{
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
