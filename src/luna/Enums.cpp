// Enumerations as scripts see them: a read-only table of named values (EColor.Red). The table
// scripts hold is empty; its metatable reads the names from a table of its own and refuses every
// write.
#include "LuaClass.h"

#include <string.h>

#include "platform/FailedCheck.h"
#include "core/Refusal.h"

namespace
{
const char* const FUNCTION_NAME = "luahost::register_enum";

// A write to the enumeration's table (upvalue 1: its name).
int RefuseWrite(lua_State* L, XLuaScript*, void*)
{
    const char* pszName = lua_tostring(L, lua_upvalueindex(1));
    const char* pszKey = lua_tostring(L, 2);
    return RefuseRequestF(L, "[LUNA]<%s>:%s Error read only!\n", pszName ? pszName : "?",
                          pszKey ? pszKey : "?");
}

int EnumNewIndex(lua_State* L)
{
    return luahost::detail::DispatchNative(L, RefuseWrite, NULL, 0);
}

// Pushes the table that holds the last part of pszPath (the global table for a plain name) and
// sets *ppszLast to that part. The parts before it must be tables already; they are read raw.
// 0 with nothing pushed when one is not.   [-0, +(1|0), m]
int PushPathParent(lua_State* L, const char* pszPath, const char** ppszLast)
{
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const char* pszPart = pszPath;
    for (const char* pszDot = strchr(pszPart, '.'); pszDot; pszDot = strchr(pszPart, '.'))
    {
        lua_pushlstring(L, pszPart, static_cast<size_t>(pszDot - pszPart));
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (!lua_istable(L, -1))
            return lua_pop(L, 1), 0;
        pszPart = pszDot + 1;
    }
    *ppszLast = pszPart;
    return 1;
}
} // namespace

namespace luahost
{
namespace detail
{
int register_enum(lua_State* L, const char* name, const char* const* names,
                  const lua_Number* values, size_t count)
{
    const char* pszLast = NULL;
    if (!name || !PushPathParent(L, name, &pszLast))
        return FailedCheck("bPathFound", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    if (!*pszLast)
        return lua_pop(L, 1), FailedCheck("*pszLast", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    lua_newtable(L); // what scripts hold
    lua_createtable(L, 0, 3);
    lua_createtable(L, 0, static_cast<int>(count));
    for (size_t i = 0; i < count; i++)
    {
        lua_pushnumber(L, values[i]);
        lua_setfield(L, -2, names[i]);
    }
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, name);
    lua_pushcclosure(L, EnumNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    // getmetatable gives false: the names cannot be changed through it.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_pushstring(L, pszLast);
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
}
} // namespace detail
} // namespace luahost
