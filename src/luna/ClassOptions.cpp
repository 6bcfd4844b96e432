// The options of a bound class in one state (script fields, quiet probes, the metamethods of its
// class table), and quiet probes for a whole state. A class's options live in the second upvalue
// of its "__index" and "__newindex" closures, a light userdata whose address is the bits:
// reading them costs no table lookup, and only the paths of a missing key and of a function read
// through an object read them at all.
#include "LuaClass.h"

#include "luna/MemberAccess.h"
#include "luna/Metamethods.h"
#include "platform/FailedCheck.h"

namespace
{
// Its address is the registry key of a state's quiet probes.
const char s_cQuietKey = 0;

// Sets the options upvalue of the metamethod pszEvent of the metatable on top to uKeep of what
// it holds plus uBits. 1; 0 when it is no closure of the binding's.   [-0, +0, -]
int SetOptionsUpvalue(lua_State* L, const char* pszEvent, unsigned int uKeep, unsigned int uBits)
{
    lua_pushstring(L, pszEvent);
    lua_rawget(L, -2);
    if (!lua_iscfunction(L, -1) || !lua_getupvalue(L, -1, 2))
    {
        lua_pop(L, 1);
        return 0;
    }
    unsigned int uOptions = LunaOptionsOf(lua_touserdata(L, -1)) & uKeep;
    lua_pop(L, 1);
    lua_pushlightuserdata(L, LunaOptionsValue(uOptions | uBits));
    lua_setupvalue(L, -2, 2);
    lua_pop(L, 1);
    return 1;
}

// Changes the options of pszClassName's closures as SetOptionsUpvalue does. 1; 0 when the class
// is not registered in L.   [-0, +0, -]
int ChangeOptions(lua_State* L, const char* pszClassName, unsigned int uKeep, unsigned int uBits)
{
    lua_getfield(L, LUA_REGISTRYINDEX, pszClassName);
    int bSet = lua_istable(L, -1) && SetOptionsUpvalue(L, "__index", uKeep, uBits) &&
               SetOptionsUpvalue(L, "__newindex", uKeep, uBits);
    lua_pop(L, 1);
    return bSet;
}
} // namespace

int LunaAddClassOptions(lua_State* L, const char* pszClassName, unsigned int uBits)
{
    return ChangeOptions(L, pszClassName, ~0u, uBits);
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
    // The binding's own bits stay as they are.
    if (!ChangeOptions(L, class_name, LUNA_OPTION_STATICS, options & ~LUNA_OPTION_STATICS))
        return FailedCheck("bRegistered", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    lua_getfield(L, LUA_REGISTRYINDEX, class_name);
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
