// Metamethods of bound classes: storing the ones bound from C++, and the forwarders to the ones
// scripts put in the class table. Member access ("__index", "__newindex") and the collector
// ("__gc") are the binding's own and are never replaced.
#include "LuaClass.h"

#include <string.h>

#include "luna/Metamethods.h"
#include "platform/FailedCheck.h"

namespace
{
// The events a class may bind or take from its class table, with what Lua says when an object
// has no metamethod for one of them.
struct KEvent
{
    const char* pszName;
    const char* pszMissing;
};
const KEvent EVENTS[] = {
    {"__add", "attempt to perform arithmetic on a userdata value"},
    {"__sub", "attempt to perform arithmetic on a userdata value"},
    {"__mul", "attempt to perform arithmetic on a userdata value"},
    {"__div", "attempt to perform arithmetic on a userdata value"},
    {"__mod", "attempt to perform arithmetic on a userdata value"},
    {"__pow", "attempt to perform arithmetic on a userdata value"},
    {"__unm", "attempt to perform arithmetic on a userdata value"},
    {"__concat", "attempt to concatenate a userdata value"},
    {"__len", "attempt to get length of a userdata value"},
    {"__eq", NULL}, // without one, objects are equal only as the same object
    {"__lt", "attempt to compare two userdata values"},
    {"__le", "attempt to compare two userdata values"},
    {"__call", "attempt to call a userdata value"},
    {"__tostring", NULL},
};

const KEvent* FindEvent(const char* pszEvent)
{
    for (const KEvent& event : EVENTS)
        if (strcmp(event.pszName, pszEvent) == 0)
            return &event;
    return NULL;
}

// Upvalues: 1 the event's name, 2 the class name, 3 what the metatable held before (or nil).
// The class table is read as member access reads it; its function for the event, else the
// previous metamethod, is called with the operands.
int ForwardBody(lua_State* L, XLuaScript*, void*)
{
    int nArgs = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1))
    {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    if (!lua_isfunction(L, -1))
    {
        lua_pop(L, 1);
        lua_pushvalue(L, lua_upvalueindex(3));
    }
    if (lua_isnil(L, -1))
    {
        const char* pszEvent = lua_tostring(L, lua_upvalueindex(1));
        const KEvent* pEvent = FindEvent(pszEvent ? pszEvent : "");
        if (pEvent && !pEvent->pszMissing)
        {
            lua_pushboolean(L, lua_rawequal(L, 1, 2));
            return 1;
        }
        return luaL_error(L, "%s", pEvent ? pEvent->pszMissing : "no metamethod");
    }
    lua_insert(L, 1);
    lua_call(L, nArgs, LUA_MULTRET);
    return lua_gettop(L);
}

int ScriptMetamethod(lua_State* L)
{
    return luahost::detail::DispatchNative(L, ForwardBody, NULL, 0);
}

int IsForwarder(lua_State* L, int nIndex)
{
    return lua_tocfunction(L, nIndex) == ScriptMetamethod;
}
} // namespace

void LunaSetScriptMetamethods(lua_State* L, const char* pszClassName, int bOn)
{
    for (const KEvent& event : EVENTS)
    {
        lua_getfield(L, -1, event.pszName);
        int bForwarder = IsForwarder(L, -1);
        if (bOn && !bForwarder)
        {
            lua_pushstring(L, event.pszName);
            lua_pushstring(L, pszClassName);
            lua_pushvalue(L, -3);
            lua_pushcclosure(L, ScriptMetamethod, 3);
            lua_setfield(L, -3, event.pszName);
        }
        else if (!bOn && bForwarder)
        {
            lua_getupvalue(L, -1, 3);
            lua_setfield(L, -3, event.pszName);
        }
        lua_pop(L, 1);
    }
}

namespace luahost
{
namespace detail
{
int store_metamethod(lua_State* L, const char* class_name, const char* event, const char* what)
{
    if (!FindEvent(event))
        return lua_pop(L, 1), FailedCheck("bEventBindable", LUAHOST_SRC_LUNA, __LINE__, what), 0;
    lua_getfield(L, LUA_REGISTRYINDEX, class_name);
    if (!lua_istable(L, -1))
        return lua_pop(L, 2), FailedCheck("bRegistered", LUAHOST_SRC_LUNA, __LINE__, what), 0;
    lua_getfield(L, -1, event);
    if (IsForwarder(L, -1))
    {
        // The class table's functions go first; the new one answers where it has none.
        lua_pushvalue(L, -3);
        lua_setupvalue(L, -2, 3);
        lua_pop(L, 3);
        return 1;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, event);
    lua_pop(L, 2);
    return 1;
}
} // namespace detail
} // namespace luahost
