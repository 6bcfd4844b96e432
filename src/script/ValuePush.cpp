// Pushing plain values. PushObj lives with the object primitives.
#include "Script.h"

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
    lua_pushstring(m_pLuaState, pszValue);
    return 1;
}

int XLuaScript::PushLString(const char* pszValue, int nLen)
{
    lua_pushlstring(m_pLuaState, pszValue, static_cast<size_t>(nLen));
    return 1;
}

int XLuaScript::PushStringF(const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    lua_pushvfstring(m_pLuaState, pszFormat, vlArgs);
    va_end(vlArgs);
    return 1;
}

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
    lua_createtable(m_pLuaState, 0, 0);
    return 1;
}
