// Type tests and typed reads of stack values.
#include "Script.h"

#include <stdint.h>

#include "core/ErrorGuard.h"

namespace
{
// Truncation toward zero into 64 bits, of which the low 32 bits are kept; NaN and magnitudes of
// 2^63 or more read as 0.
int NumberToLow32(lua_Number dValue)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also returns
    // here. Outside this range the cast to int64_t would be undefined.
    if (!(dValue > -9223372036854775808.0 && dValue < 9223372036854775808.0))
        return 0;
    // For example, -1.9 gives -1, 4294967295.0 gives 0xFFFFFFFF and so -1, and 4294967298.0 gives
    // 2.
    return static_cast<int>(
        static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(dValue))));
}
} // namespace

XLuaScript::KE_DATA_TYPE XLuaScript::GetType(int nIndex)
{
    return static_cast<KE_DATA_TYPE>(lua_type(m_pLuaState, nIndex));
}

// An index above the top is none, not nil: with two values on the stack, IsNone(3) is 1 and
// IsNil(3) is 0.
int XLuaScript::IsNone(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TNONE;
}

int XLuaScript::IsNil(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TNIL;
}

int XLuaScript::IsBool(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TBOOLEAN;
}

int XLuaScript::IsLUser(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TLIGHTUSERDATA;
}

// Tests the actual type without conversion: the string "10" is no number here, though GetInt reads
// it as 10.
int XLuaScript::IsNumber(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TNUMBER;
}

int XLuaScript::IsString(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TSTRING;
}

int XLuaScript::IsTable(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TTABLE;
}

int XLuaScript::IsFunction(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TFUNCTION;
}

int XLuaScript::IsUser(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TUSERDATA;
}

int XLuaScript::IsThread(int nIndex)
{
    return lua_type(m_pLuaState, nIndex) == LUA_TTHREAD;
}

int XLuaScript::GetInt(int nIndex)
{
    return NumberToLow32(lua_tonumber(m_pLuaState, nIndex));
}

// Lua's truth rule: only nil, false and an absent value give 0, so the number 0 and an empty
// string give 1.
int XLuaScript::GetBool(int nIndex)
{
    return lua_toboolean(m_pLuaState, nIndex);
}

double XLuaScript::GetNum(int nIndex)
{
    return lua_tonumber(m_pLuaState, nIndex);
}

// A number is converted to a string in its stack slot, which may allocate and raise, hence the
// guard. Never use this on a key during a table walk, since the changed key confuses lua_next. The
// pointer holds only while Lua still references the string.
const char* XLuaScript::GetStr(int nIndex)
{
    lua_State* L = m_pLuaState;
    const char* pszValue = NULL;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::GetStr", lua_gettop(L),
                    static_cast<const char*>(NULL), pszValue = lua_tolstring(L, nIndex, NULL));
    return pszValue;
}

const char* XLuaScript::GetLStr(int nIndex, int& nLen)
{
    lua_State* L = m_pLuaState;
    size_t uLen = 0;
    const char* pszValue = NULL;
    // Cleared before the guarded read, so a failure that returns early leaves 0 here.
    nLen = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::GetLStr", lua_gettop(L),
                    static_cast<const char*>(NULL), pszValue = lua_tolstring(L, nIndex, &uLen));
    nLen = pszValue ? static_cast<int>(uLen) : 0;
    return pszValue;
}

void* XLuaScript::GetUser(int nIndex)
{
    return lua_touserdata(m_pLuaState, nIndex);
}

// Guarded because lua_objlen turns a number into a string to measure it: 12 gives 2.
unsigned int XLuaScript::GetObjLen(int nIndex)
{
    lua_State* L = m_pLuaState;
    size_t uLen = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::GetObjLen", lua_gettop(L), 0,
                    uLen = lua_objlen(L, nIndex));
    return static_cast<unsigned int>(uLen);
}
