// Pushing plain values. PushObj lives with the object primitives.
#include "Script.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

// Pushes one plain C++ value onto the state's stack and returns 1. Pushes that may allocate, those
// of strings and tables, run under the guard, which is given the height before the push and 0 as
// the failure result. Numbers, booleans, light pointers and nil need no memory and go straight to
// Lua.
int XLuaScript::PushNumber(double dValue)
{
    lua_pushnumber(m_pLuaState, dValue);
    return 1;
}

int XLuaScript::PushBool(int bValue)
{
    lua_pushboolean(m_pLuaState, bValue != 0);
    return 1;
}

// lua_pushstring turns a null text into nil.
int XLuaScript::PushString(const char* pszValue)
{
    lua_State* L = m_pLuaState;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::PushString", lua_gettop(L), 0,
                    lua_pushstring(L, pszValue));
    return 1;
}

int XLuaScript::PushLString(const char* pszValue, int nLen)
{
    lua_State* L = m_pLuaState;
    // A negative length would become a huge size_t in the cast below.
    if (nLen < 0 || (!pszValue && nLen > 0))
        return FailedCheck("nLen >= 0 && (pszValue || nLen == 0)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::PushLString"),
               0;
    // Null with length 0 pushes an empty string, where PushString would push nil.
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::PushLString", lua_gettop(L), 0,
                    lua_pushlstring(L, pszValue ? pszValue : "", static_cast<size_t>(nLen)));
    return 1;
}

int XLuaScript::PushStringF(const char* pszFormat, ...)
{
    lua_State* L = m_pLuaState;
    if (!pszFormat)
        return FailedCheck("pszFormat", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::PushStringF"), 0;
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::PushStringF", lua_gettop(L), 0,
                    lua_pushvfstring(L, pszFormat, vlArgs));
    va_end(vlArgs);
    return 1;
}

// Pushes a light userdata: Lua neither owns nor frees what it points to, and a null pointer stays
// a userdata rather than becoming nil.
int XLuaScript::PushPointer(const void* pvValue)
{
    lua_pushlightuserdata(m_pLuaState, const_cast<void*>(pvValue));
    return 1;
}

int XLuaScript::PushNull()
{
    lua_pushnil(m_pLuaState);
    return 1;
}

int XLuaScript::PushTable()
{
    lua_State* L = m_pLuaState;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::PushTable", lua_gettop(L), 0,
                    lua_createtable(L, 0, 0));
    return 1;
}
