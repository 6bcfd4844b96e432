// Registering a bound class in a state: its class table in the globals, its class metatable in
// the registry; and reading a descriptor back from either.
#include "Script.h"

#include "luna/ClassMetatables.h"

namespace
{
// Stores every descriptor's address under its name, in array order: of two entries with the
// same name the later one wins.   [-0, +0, m]
void FillClassTable(lua_State* L, int nClassTable, const KLunaBase::KLuaData* pLuaData)
{
    for (; pLuaData->pszName; pLuaData++)
    {
        lua_pushlightuserdata(L, const_cast<KLunaBase::KLuaData*>(pLuaData));
        lua_setfield(L, nClassTable, pLuaData->pszName);
    }
}

// Fills the class metatable on top; each metamethod is a plain C function.   [-0, +0, m]
void FillClassMetatable(lua_State* L, int nClassTable, lua_CFunction pfnToString,
                        lua_CFunction pfnIndex, lua_CFunction pfnNewIndex)
{
    lua_pushvalue(L, nClassTable);
    lua_setfield(L, -2, "__metatable");
    lua_pushcfunction(L, pfnIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, pfnNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, pfnToString);
    lua_setfield(L, -2, "__tostring");
}
} // namespace

int KLunaBase::_Register(lua_State* L, const char* pszClassName, const KLuaData* pLuaData,
                         lua_CFunction pfnToString, lua_CFunction pfnIndex,
                         lua_CFunction pfnNewIndex, lua_CFunction pfnGetDataInfo)
{
    int nTop = lua_gettop(L);

    lua_createtable(L, 0, 0);
    int nClassTable = lua_gettop(L);
    lua_pushcfunction(L, pfnGetDataInfo);
    lua_setfield(L, nClassTable, "GetDataInfo");
    FillClassTable(L, nClassTable, pLuaData);

    // Raw set: a metamethod on the global table must not see this store. It happens before the
    // test below, so a second registration still replaces the class table.
    lua_pushstring(L, pszClassName);
    lua_pushvalue(L, nClassTable);
    lua_rawset(L, LUA_GLOBALSINDEX);

    if (!luaL_newmetatable(L, pszClassName))
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Error already registered!\n", pszClassName);
        goto Exit0;
    }
    FillClassMetatable(L, nClassTable, pfnToString, pfnIndex, pfnNewIndex);
    LunaAddClassMetatable(L, -1);

    lua_settop(L, nTop);
    return 1;
Exit0:
    lua_settop(L, nTop);
    return 0;
}

const KLunaBase::KLuaData* KLunaBase::GetLuaData(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) != LUA_TLIGHTUSERDATA)
        return NULL;
    return static_cast<const KLuaData*>(lua_touserdata(L, nIndex));
}
