// Reading globals and fields by name for the host, without letting a metamethod's error escape.
#include "Script.h"

#include "core/ScriptAccess.h"

namespace
{
// Runs protected: index 1 holds the value, index 2 the key.
int GetFieldBody(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}
} // namespace

int luahost::detail::script_access::get_field(XLuaScript& sc, int nIndex, const char* pszKey)
{
    lua_State* L = sc.m_pLuaState;
    if (nIndex < 0 && nIndex > LUA_REGISTRYINDEX)
        nIndex += lua_gettop(L) + 1;

    // A raw read finds what an ordinary read finds unless it is nil and a metatable could step
    // in: only then, or for a value that is no table, does the read need protection. The global
    // table is always a table.
    if (nIndex == LUA_GLOBALSINDEX || lua_type(L, nIndex) == LUA_TTABLE)
    {
        lua_pushstring(L, pszKey);
        lua_rawget(L, nIndex);
        if (!lua_isnil(L, -1) || !lua_getmetatable(L, nIndex))
            return 1;
        lua_pop(L, 2);
    }

    lua_pushcfunction(L, GetFieldBody);
    lua_pushvalue(L, nIndex);
    lua_pushstring(L, pszKey);
    if (sc._DoCall(1, 2))
        return 1;
    lua_pushnil(L);
    return 0;
}
