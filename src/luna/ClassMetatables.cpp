/*
 * Keeps one registry table per state with the class metatables themselves as keys, created by the
 * first add and looked up raw by the box test, so no metamethod runs.
 */
#include "luna/ClassMetatables.h"

namespace
{
// Its address is the registry key of the set: scripts cannot name it.
const char s_cClassMetatablesKey = 0;

void PushSetKey(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cClassMetatablesKey));
}
} // namespace

void LunaAddClassMetatable(lua_State* L, int nIndex)
{
    // The pushes below would shift a relative index, so it becomes absolute first: -1 with three
    // values on the stack is 3. Pseudo-indices stay as they are.
    if (nIndex < 0 && nIndex > LUA_REGISTRYINDEX)
        nIndex += lua_gettop(L) + 1;

    PushSetKey(L);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_newtable(L);
        PushSetKey(L);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushvalue(L, nIndex);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int LunaIsObjectBox(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) != LUA_TUSERDATA || !lua_getmetatable(L, nIndex))
        return 0;
    PushSetKey(L);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        // Nothing was added in this state yet: drops the metatable and the non-table value.
        lua_pop(L, 2);
        return 0;
    }
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    int bIsBox = lua_toboolean(L, -1);
    lua_pop(L, 3);
    return bIsBox;
}
