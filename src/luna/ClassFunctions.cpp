// What the class builder and the registration functions of LuaClass.h share: running a
// registration as a host entry, finding a class table, the mark of static functions and the
// refusal of a constructor's arguments.
#include "LuaClass.h"

#include <stdio.h>

#include "luna/MemberAccess.h"
#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

namespace
{
// Its address marks the closures of static functions and constructors.
const char s_cStaticMark = 0;
} // namespace

int LunaIsStaticFunction(lua_State* L, int nIndex)
{
    if (!lua_iscfunction(L, nIndex) || !lua_getupvalue(L, nIndex, 1))
        return 0;
    int bStatic = lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_touserdata(L, -1) == &s_cStaticMark;
    lua_pop(L, 1);
    return bStatic;
}

namespace luahost
{
namespace detail
{
int run_registration(XLuaScript& sc, int (*job)(lua_State* L, void* context), void* context,
                     const char* what)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_LUNA, __LINE__, what), 0;
    int nTop = lua_gettop(L);
    int nRet = 0;
    // Registrations allocate: out of memory, the guard contains the error as it does for every
    // operation the host calls, and the registration fails.
    LUAHOST_GUARDED(L, StateBlockOf(L), what, nTop, 0, nRet = job(L, context));
    lua_settop(L, nTop);
    return nRet ? 1 : 0;
}

int push_class_table(lua_State* L, const char* class_name, const char* what)
{
    // The class metatable marks a registered class; its global is the class table. Both are read
    // raw: a registration runs no script code.
    lua_getfield(L, LUA_REGISTRYINDEX, class_name);
    int bRegistered = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!bRegistered)
        return FailedCheck("bRegistered", LUAHOST_SRC_LUNA, __LINE__, what), 0;
    lua_pushstring(L, class_name);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1))
        return 1;
    lua_pop(L, 1);
    return FailedCheck("lua_istable(L, -1)", LUAHOST_SRC_LUNA, __LINE__, what), 0;
}

int store_class_function(lua_State* L, const char* class_name, const char* key, int is_static,
                         const char* what)
{
    if (is_static)
    {
        if (!lua_iscfunction(L, -1))
            return lua_pop(L, 1),
                   FailedCheck("lua_iscfunction(L, -1)", LUAHOST_SRC_LUNA, __LINE__, what), 0;
        lua_pushlightuserdata(L, const_cast<char*>(&s_cStaticMark));
        if (!lua_setupvalue(L, -2, 1))
            return lua_pop(L, 2), FailedCheck("bMarked", LUAHOST_SRC_LUNA, __LINE__, what), 0;
        // Reads through objects test for static functions only in classes that have some.
        if (!LunaAddClassOptions(L, class_name, LUNA_OPTION_STATICS))
            return lua_pop(L, 1), FailedCheck("bRegistered", LUAHOST_SRC_LUNA, __LINE__, what), 0;
    }
    if (!push_class_table(L, class_name, what))
        return lua_pop(L, 1), 0;
    lua_pushstring(L, key);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 2);
    return 1;
}

int refuse_constructor_argument(lua_State* L, const char* class_name, int position,
                                LuaTypedDetail::TExplain explain)
{
    char szName[192];
    snprintf(szName, sizeof(szName), "%s.new", class_name);
    return LuaTypedDetail::RefuseArgument(L, szName, position, explain);
}
} // namespace detail
} // namespace luahost
