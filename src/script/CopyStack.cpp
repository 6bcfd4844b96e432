// Copying values from the stack of another script object onto this one.
#include "Script.h"

#include "core/ScriptAccess.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

namespace
{
// The C function at nIndex when a copy of it is the whole function, else null: LuaJIT's built-in
// functions have no C pointer, and a closure's upvalues are values of its own state, which a copy
// would lack (calling such a copy crashes).   [-0, +0, -]
lua_CFunction WholeCFunction(lua_State* L, int nIndex)
{
    if (!lua_iscfunction(L, nIndex))
        return NULL;
    lua_CFunction pfnFunc = lua_tocfunction(L, nIndex);
    if (!pfnFunc || !lua_checkstack(L, 1))
        return NULL;
    if (lua_getupvalue(L, nIndex, 1))
    {
        lua_pop(L, 1);
        return NULL;
    }
    return pfnFunc;
}
} // namespace

int XLuaScript::CopyStack(XLuaScript& sc, int n, int nCount)
{
    if (!(sc.m_pLuaState && m_pLuaState))
        return FailedCheck("sc.m_pLuaState && m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CopyStack"),
               0;
    if (sc.m_pLuaState == m_pLuaState)
        return FailedCheck("sc.m_pLuaState != m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CopyStack"),
               0;
    if (nCount < 0)
        return FailedCheck("nCount >= 0", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::CopyStack"), 0;

    int t = lua_gettop(sc.m_pLuaState);
    if (n < 0)
        n = n + t + 1;
    if (n > t)
        return FailedCheck("n <= t", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::CopyStack"), 0;
    // Widened: a huge nCount must fail the check, not overflow it.
    if (static_cast<long long>(n) + nCount - 1 > t)
        return FailedCheck("n + nCount - 1 <= t", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CopyStack"),
               0;
    if (nCount == 0)
        return 1;
    if (n < 1)
        return FailedCheck("n >= 1", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::CopyStack"), 0;
    // Only KD_N_BASE_CALL_STACK free slots are promised; a larger copy grows the stack first.
    if (!lua_checkstack(m_pLuaState, nCount))
        return FailedCheck("lua_checkstack(m_pLuaState, nCount)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CopyStack"),
               0;

    return luahost::detail::script_access::copy_stack_guarded(*this, sc.m_pLuaState, n, nCount);
}

int luahost::detail::script_access::copy_stack_guarded(XLuaScript& sc, lua_State* pSource, int n,
                                                       int nCount)
{
    lua_State* L = sc.m_pLuaState;
    LUAHOST_GUARDED(L, sc.m_pBlock, "XLuaScript::CopyStack", lua_gettop(L), 0, {
        for (int i = n; i < n + nCount; i++)
            sc._CopyStack(pSource, i);
    });
    return 1;
}

// Only plain values survive the move to another state; a table, a Lua function, a C closure with
// upvalues, a userdata or a thread belongs to its own state and arrives as nil.
int XLuaScript::_CopyStack(lua_State* L, int nIndex)
{
    lua_State* pDest = m_pLuaState;
    switch (lua_type(L, nIndex))
    {
    case LUA_TBOOLEAN: lua_pushboolean(pDest, lua_toboolean(L, nIndex)); break;
    case LUA_TLIGHTUSERDATA: lua_pushlightuserdata(pDest, lua_touserdata(L, nIndex)); break;
    case LUA_TNUMBER: lua_pushnumber(pDest, lua_tonumber(L, nIndex)); break;
    // As a zero-terminated text: the bytes from the first zero byte on stay behind.
    case LUA_TSTRING: lua_pushstring(pDest, lua_tostring(L, nIndex)); break;
    case LUA_TFUNCTION:
    {
        lua_CFunction pfnFunc = WholeCFunction(L, nIndex);
        if (pfnFunc)
            lua_pushcfunction(pDest, pfnFunc);
        else
            lua_pushnil(pDest);
        break;
    }
    default: lua_pushnil(pDest); break;
    }
    return 1;
}
