// Per-class temp tables: ClassName._tbTempTable[n], tables that bound classes keep for
// scripts, made on demand and dropped on request.
#include "Script.h"

namespace
{
const char* const TEMP_HOLDER = "_tbTempTable";
}

// On success this leaves just the temp table above the caller's values and returns 1; without a
// class table it returns 0, stack unchanged.
int KLunaBase::GetScriptTempTable(lua_State* L, const char* pszClassName, int nTempIndex)
{
    int nTop = lua_gettop(L);

    lua_getfield(L, LUA_GLOBALSINDEX, pszClassName);
    if (lua_type(L, -1) != LUA_TTABLE)
        goto Exit0;

    lua_getfield(L, -1, TEMP_HOLDER);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setfield pops the copy, so the holder itself stays on top for the steps below.
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, TEMP_HOLDER);
    }
    lua_remove(L, -2);

    lua_rawgeti(L, -1, nTempIndex);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawseti(L, -3, nTempIndex);
    }
    lua_remove(L, -2);
    return 1;
Exit0:
    lua_settop(L, nTop);
    return 0;
}

int KLunaBase::ClearScriptTempTable(lua_State* L, const char* pszClassName, int nTempIndex)
{
    int nTop = lua_gettop(L);
    int nRet = 0;

    lua_getfield(L, LUA_GLOBALSINDEX, pszClassName);
    if (lua_type(L, -1) != LUA_TTABLE)
        goto Exit0;

    // 1 means the class table exists, even if nothing is stored at nTempIndex.
    nRet = 1;
    lua_getfield(L, -1, TEMP_HOLDER);
    if (lua_type(L, -1) != LUA_TTABLE) // no holder yet: nothing to drop
        goto Exit0;
    // Storing nil removes the entry; a script still holding the table keeps it, and the next
    // GetScriptTempTable makes a new one.
    lua_pushnil(L);
    lua_rawseti(L, -2, nTempIndex);
Exit0:
    lua_settop(L, nTop);
    return nRet;
}
