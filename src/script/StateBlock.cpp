// The per-state block behind the allocator's user pointer.
#include "script/StateBlock.h"

#include <stdio.h>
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

// The panic function luaL_newstate installs.
int SystemPanic(lua_State* L)
{
    const char* pszError = lua_tostring(L, -1);
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
            pszError ? pszError : "?");
    return 0;
}
#endif

lua_State* NewInnerState()
{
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
