// The options of a bound class in one state (script fields, quiet probes, the metamethods of its
// class table), and quiet probes for a whole state. A class's options live in the second upvalue
// of its "__index" and "__newindex" closures: reading them costs no table lookup, and only the
// paths of a missing key read them at all.
#include "LuaClass.h"

#include "luna/MemberAccess.h"
#include "luna/Metamethods.h"
#include "platform/FailedCheck.h"

namespace
{
// Its address is the registry key of a state's quiet probes.
const char s_cQuietKey = 0;

// Sets the options upvalue of the metamethod pszEvent of the metatable on top. 1; 0 when it is
// no closure of the binding's.   [-0, +0, -]
int SetOptionsUpvalue(lua_State* L, const char* pszEvent, unsigned int uOptions)
{
    lua_pushstring(L, pszEvent);
    lua_rawget(L, -2);
    int bSet = 0;
    if (lua_iscfunction(L, -1))
    {
        lua_pushinteger(L, static_cast<lua_Integer>(uOptions));
        bSet = lua_setupvalue(L, -2, 2) != NULL;
        if (!bSet)
            lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return bSet;
}
} // namespace

unsigned int LunaClassOptions(lua_State* L)
{
    return static_cast<unsigned int>(lua_tointeger(L, lua_upvalueindex(2)));
}

int LunaProbesQuiet(lua_State* L, unsigned int uOptions)
{
    if (uOptions & luahost::quiet_probes)
        return 1;
    lua_pushlightuserdata(L, const_cast<char*>(&s_cQuietKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    int bQuiet = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return bQuiet;
}

namespace luahost
{
namespace detail
{
int set_class_options(lua_State* L, const char* class_name, unsigned int options)
{
    const char* const FUNCTION_NAME = "luahost::set_class_options";
    lua_getfield(L, LUA_REGISTRYINDEX, class_name);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return FailedCheck("bRegistered", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    }
    if (!SetOptionsUpvalue(L, "__index", options) || !SetOptionsUpvalue(L, "__newindex", options))
    {
        lua_pop(L, 1);
        return FailedCheck("bOptionsSet", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    }
    LunaSetScriptMetamethods(L, class_name, (options & luahost::script_metamethods) != 0);
    lua_pop(L, 1);
    return 1;
}
} // namespace detail

int set_quiet_probes(XLuaScript& sc, bool quiet)
{
    auto job = [quiet](lua_State* L)
    {
        lua_pushlightuserdata(L, const_cast<char*>(&s_cQuietKey));
        if (quiet)
            lua_pushboolean(L, 1);
        else
            lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
        return 1;
    };
    return detail::run_job(sc, "luahost::set_quiet_probes", job);
}
} // namespace luahost
