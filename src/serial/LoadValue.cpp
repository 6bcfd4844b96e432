// Reading one value in the tagged value format from a host buffer onto the Lua stack. Every
// record is bounds-checked before its bytes are read, so no byte outside the buffer is touched.
#include "Script.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"
#include "serial/LittleEndian.h"

namespace
{
// Two's complement without relying on how the compiler narrows unsigned values.
lua_Number SignedFrom32(uint32_t uValue)
{
    if (uValue < 0x80000000u)
        return static_cast<lua_Number>(uValue);
    return static_cast<lua_Number>(uValue) - 4294967296.0;
}

// A key that can index a table: neither nil nor NaN (lua_settable would raise for both).
bool KeyCanIndex(lua_State* L, int nIndex)
{
    int nType = lua_type(L, nIndex);
    if (nType != LUA_TNUMBER)
        return nType != LUA_TNIL;
    lua_Number dKey = lua_tonumber(L, nIndex);
    return dKey == dKey;
}
} // namespace

// Writes the failed-check line for a condition of _LoadBuffer2Table and leaves its loop.
#define LOAD_TABLE_CHECK(cond)                                                                     \
    if (!(cond))                                                                                   \
    {                                                                                              \
        FailedCheck(#cond, LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LoadBuffer2Table");         \
        goto Exit0;                                                                                \
    }

int XLuaScript::LoadBuffer2Value(const unsigned char* pbyBuf, int nBufSize)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::LoadBuffer2Value"),
               0;
    if (!pbyBuf)
        return FailedCheck("pbyBuf", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::LoadBuffer2Value"),
               0;
    if (!(nBufSize > 0))
        return FailedCheck("nBufSize > 0", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::LoadBuffer2Value"),
               0;

    lua_State* L = m_pLuaState;
    int bRetCode = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::LoadBuffer2Value", lua_gettop(L), 0,
                    bRetCode = _LoadBuffer2Value(pbyBuf, nBufSize) > 0);
    if (!bRetCode)
        return FailedCheck("bRetCode", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::LoadBuffer2Value"),
               0;
    return 1;
}

// The caller guarantees at least the tag byte.
int XLuaScript::_LoadBuffer2Value(const unsigned char* pbyBuf, int nBufSize)
{
    lua_State* L = m_pLuaState;
    const char* pszFunction = "XLuaScript::_LoadBuffer2Value";
    int nStrLen = 0;
    int nRet = 0;

    switch (pbyBuf[0])
    {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': lua_pushnumber(L, pbyBuf[0] - '0'); return 1;
    case 'b':
        if (!(nBufSize >= 2))
            return FailedCheck("nBufSize >= 2", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, pbyBuf[1]);
        return 2;
    case 'w':
        if (!(nBufSize >= 3))
            return FailedCheck("nBufSize >= 3", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, GetU16(pbyBuf + 1));
        return 3;
    case 'd':
        if (!(nBufSize >= 5))
            return FailedCheck("nBufSize >= 5", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, SignedFrom32(GetU32(pbyBuf + 1)));
        return 5;
    case 'n':
        if (!(nBufSize >= 9))
            return FailedCheck("nBufSize >= 9", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, GetDouble(pbyBuf + 1));
        return 9;
    case 's':
        if (!(nBufSize >= 3))
            return FailedCheck("nBufSize >= 3", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        nStrLen = static_cast<int>(GetU16(pbyBuf + 1));
        if (!(nBufSize >= 3 + nStrLen))
            return FailedCheck("nBufSize >= 3 + nStrLen", LUAHOST_SRC_SCRIPT, __LINE__,
                               pszFunction),
                   0;
        lua_pushlstring(L, reinterpret_cast<const char*>(pbyBuf + 3), static_cast<size_t>(nStrLen));
        return 3 + nStrLen;
    case 'T': lua_pushboolean(L, 1); return 1;
    case 'F': lua_pushboolean(L, 0); return 1;
    case 'N': lua_pushnil(L); return 1;
    case '{':
        nRet = _LoadBuffer2Table(pbyBuf, nBufSize);
        if (!nRet)
            return FailedCheck("nRet", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        return nRet;
    default:
        return FailedCheck("pbyBuf[0] >= '0' && pbyBuf[0] <= '9'", LUAHOST_SRC_SCRIPT, __LINE__,
                           pszFunction),
               0;
    }
}

// pbyBuf points at the "{". The bound on the stack height at the start of a table bounds the
// nesting: every table being read holds at least one slot above its parent.
int XLuaScript::_LoadBuffer2Table(const unsigned char* pbyBuf, int nBufSize)
{
    lua_State* L = m_pLuaState;
    int nTopIndex = lua_gettop(L);
    int nLen = 1;
    int nArrayIndex = 1;
    int nRet = 0;

    LOAD_TABLE_CHECK(nTopIndex < KD_N_BASE_CALL_STACK - 100);
    // The table, a key and a value, and the slots the API itself may use.
    LOAD_TABLE_CHECK(lua_checkstack(L, 3 + LUA_MINSTACK));
    lua_createtable(L, 0, 0);

    for (;;)
    {
        LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
        if (pbyBuf[nLen] == ';')
        {
            nLen++;
            LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
            break;
        }
        if (pbyBuf[nLen] == '}')
            break;
        nRet = _LoadBuffer2Value(pbyBuf + nLen, nBufSize - nLen);
        LOAD_TABLE_CHECK(nRet > 0);
        nLen += nRet;
        // A nil element still uses up its index.
        lua_rawseti(L, -2, nArrayIndex++);
    }

    for (;;)
    {
        LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
        if (pbyBuf[nLen] == '}')
            return nLen + 1;
        nRet = _LoadBuffer2Value(pbyBuf + nLen, nBufSize - nLen);
        LOAD_TABLE_CHECK(nRet > 0);
        nLen += nRet;
        LOAD_TABLE_CHECK(KeyCanIndex(L, -1));
        LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
        nRet = _LoadBuffer2Value(pbyBuf + nLen, nBufSize - nLen);
        LOAD_TABLE_CHECK(nRet > 0);
        nLen += nRet;
        // The table is new and has no metatable, so a raw set stores what an ordinary one
        // would, without looking for a metamethod first.
        lua_rawset(L, -3);
    }

Exit0:
    lua_settop(L, nTopIndex);
    return 0;
}
