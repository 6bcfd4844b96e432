// Per-file environments: their globals, their shared metatable and its two metamethods.
#include "group/Environments.h"

#include <string.h>

#include "Script.h"
#include "core/CallDepth.h"

namespace
{
const char ENV_METATABLE[] = "_file_metatable_";
const size_t ENV_METATABLE_LEN = sizeof(ENV_METATABLE) - 1;

// The names every file shares through the global table.
int IsSharedName(const char* pszKey, size_t uLen)
{
    switch (uLen)
    {
    case 2: return memcmp(pszKey, "me", 2) == 0 || memcmp(pszKey, "it", 2) == 0;
    case 3: return memcmp(pszKey, "him", 3) == 0;
    default: return 0;
    }
}
} // namespace

// The id in decimal as %u writes it: every load and every test of a file makes this name, so
// it is written by hand.
void PushEnvName(lua_State* L, unsigned long dwScriptID)
{
    char szName[32] = "_FILE_";
    char szDigits[12];
    unsigned int uID = static_cast<unsigned int>(dwScriptID);
    size_t uDigits = 0;
    do
    {
        szDigits[uDigits++] = static_cast<char>('0' + uID % 10);
        uID /= 10;
    } while (uID);
    size_t uLen = 6;
    while (uDigits)
        szName[uLen++] = szDigits[--uDigits];
    lua_pushlstring(L, szName, uLen);
}

void GetEnvGlobal(lua_State* L, unsigned long dwScriptID)
{
    PushEnvName(L, dwScriptID);
    lua_rawget(L, LUA_GLOBALSINDEX);
}

void SetEnvGlobal(lua_State* L, unsigned long dwScriptID)
{
    PushEnvName(L, dwScriptID);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

int LuaEnvIndex(lua_State* L)
{
    const char* pszKey = lua_gettop(L) == 2 ? lua_tolstring(L, 2, NULL) : NULL;
    if (!pszKey)
    {
        lua_pushnil(L);
        return 1;
    }
    // Not raw: a metatable of the global table takes part, as for any global read. Its
    // __index may read a name no environment holds again: each read is a level of the depth.
    LUAHOST_ENTER_NATIVE(L);
    lua_getfield(L, LUA_GLOBALSINDEX, pszKey);
    LUAHOST_LEAVE_NATIVE(L);
    return 1;
}

int LuaEnvNewIndex(lua_State* L)
{
    // Lua calls this with (environment, key, value). A script can also call it directly through
    // getmetatable; anything else must not be stored into as if it were a table.
    if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TTABLE)
        return 0;

    size_t uLen = 0;
    // lua_tolstring turns a number key into its text in place: it is stored under that text.
    const char* pszKey = lua_isstring(L, 2) ? lua_tolstring(L, 2, &uLen) : NULL;
    if (pszKey && IsSharedName(pszKey, uLen))
        lua_rawset(L, LUA_GLOBALSINDEX);
    else
        lua_rawset(L, 1);
    return 0;
}

// Pushes the metatable's name. Every load looks the metatable up by it, so the string is kept
// in the registry at *pnRef; what a slot holds is checked before use, as a new state, or a
// script with the debug library, may have put something else there.   [-0, +1, m]
namespace
{
void PushEnvMetatableName(lua_State* L, int* pnRef)
{
    if (*pnRef != LUA_NOREF)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, *pnRef);
        size_t uLen = 0;
        const char* pszName = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &uLen) : NULL;
        if (pszName && uLen == ENV_METATABLE_LEN && memcmp(pszName, ENV_METATABLE, uLen) == 0)
            return;
        lua_pop(L, 1);
    }
    lua_pushlstring(L, ENV_METATABLE, ENV_METATABLE_LEN);
    lua_pushvalue(L, -1);
    *pnRef = luaL_ref(L, LUA_REGISTRYINDEX);
}
} // namespace

void XLuaGroup::Lua_GetEnvMetatable(lua_State* L)
{
    // As lua_getfield(L, LUA_REGISTRYINDEX, "_file_metatable_"), with the name kept.
    PushEnvMetatableName(L, &m_nEnvKeyRef);
    lua_gettable(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) == LUA_TTABLE)
        return;
    lua_pop(L, 1);

    // Filled before it is stored: running out of memory half-way must not leave a metatable
    // without its metamethods for every later environment.
    lua_createtable(L, 0, 2);
    lua_pushcclosure(L, LuaEnvIndex, 0);
    lua_setfield(L, -2, "__index");
    lua_pushcclosure(L, LuaEnvNewIndex, 0);
    lua_setfield(L, -2, "__newindex");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, ENV_METATABLE);
}
