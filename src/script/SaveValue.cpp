// Writing one Lua value into a host buffer in the tagged value format.
//
// Nesting rule. The reader refuses a table whose record it starts at a stack height of
// KD_N_BASE_CALL_STACK - 100 or more, and its height grows as it descends: one slot for the
// table it is filling, so an array element or a key starts one slot higher than its table, and
// a pair's value two slots higher (the key waits below it). The writer tracks that same height,
// nReadTop, for every record it writes, starting from the height of the host stack without the
// value, and refuses a table exactly where the reader would. So whatever it writes from a stack
// of height h reads back from a stack of height h, and a table that contains itself, being
// nested without end, is refused at that depth. The writer's own stack runs higher than
// nReadTop inside tables (it keeps the traversal key and value and an element fetched by
// index), so each table asks Lua for the few slots it needs.
#include "Script.h"

#include <string.h>

#include "platform/FailedCheck.h"
#include "script/ErrorGuard.h"
#include "script/LittleEndian.h"

namespace
{
const int MAX_STRING_LEN = 65535; // the length field has 16 bits
const int NUMBER_ROOM = 9;        // numbers ask for the room of the longest number record
const int TABLE_STACK_SLOTS = 3;  // traversal key and value, and an element fetched by index

// The table writer's failure line; returns the failed result so call sites can return it.
int FailedRet(const char* pszCondition, int nRet, int nLine)
{
    Log(LogType::Debug, "ZQLOG_FAILED_RET_CODE(%s, %d) at line %d in %s\n", pszCondition, nRet,
        nLine, "XLuaScript::_SaveTable2Buffer");
    return nRet;
}

// Integral: equal to an integer of the signed 32-bit range. NaN fails both comparisons; negative
// zero is 0.
bool IsIntegral(lua_Number dValue, int& nValue)
{
    if (!(dValue >= -2147483648.0 && dValue <= 2147483647.0))
        return false;
    nValue = static_cast<int>(dValue);
    return static_cast<lua_Number>(nValue) == dValue;
}

int PutTag(unsigned char* pbyBuf, int nBufSize, char cTag)
{
    if (nBufSize < 1)
        return -1;
    pbyBuf[0] = static_cast<unsigned char>(cTag);
    return 1;
}

int PutNumber(unsigned char* pbyBuf, int nBufSize, lua_Number dValue)
{
    int nValue = 0;
    if (nBufSize < NUMBER_ROOM)
        return -1;
    if (!IsIntegral(dValue, nValue))
    {
        pbyBuf[0] = 'n';
        PutDouble(pbyBuf + 1, dValue);
        return 9;
    }
    if (nValue >= 0 && nValue <= 9)
    {
        pbyBuf[0] = static_cast<unsigned char>('0' + nValue);
        return 1;
    }
    if (nValue >= 10 && nValue <= 255)
    {
        pbyBuf[0] = 'b';
        pbyBuf[1] = static_cast<unsigned char>(nValue);
        return 2;
    }
    if (nValue >= 256 && nValue <= 65535)
    {
        pbyBuf[0] = 'w';
        PutU16(pbyBuf + 1, static_cast<unsigned int>(nValue));
        return 3;
    }
    pbyBuf[0] = 'd';
    PutU32(pbyBuf + 1, static_cast<uint32_t>(nValue));
    return 5;
}

// A string too long for the length field cannot be represented, whatever the room.
int PutString(lua_State* L, int nIndex, unsigned char* pbyBuf, int nBufSize)
{
    size_t uLen = 0;
    const char* pszValue = lua_tolstring(L, nIndex, &uLen);
    if (uLen > static_cast<size_t>(MAX_STRING_LEN))
        return 0;
    int nLen = static_cast<int>(uLen);
    if (nBufSize < 3 + nLen)
        return -1;
    pbyBuf[0] = 's';
    PutU16(pbyBuf + 1, static_cast<unsigned int>(nLen));
    memcpy(pbyBuf + 3, pszValue, uLen);
    return 3 + nLen;
}

// A key the array part already holds: integral and from 1 to the array count.
bool IsArrayKey(lua_State* L, int nIndex, int nArrayCount)
{
    int nKey = 0;
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    return IsIntegral(lua_tonumber(L, nIndex), nKey) && nKey >= 1 && nKey <= nArrayCount;
}

// The key lua_next would give for the next element of the array part: the number nNext.
bool IsNextElement(lua_State* L, int nIndex, int nNext)
{
    return lua_type(L, nIndex) == LUA_TNUMBER && lua_tonumber(L, nIndex) == nNext;
}

int SaveValue(lua_State* L, int nIndex, unsigned char* pbyBuf, int nBufSize, int nReadTop);

// The table at the absolute index nTable, which stays there; the stack is as on entry whatever
// the result. nReadTop: the reader's stack height when it starts this record.
//
// One traversal visits every entry. Lua's traversal starts with the array slots in order, so
// the elements it gives as keys 1, 2, 3 ... are written as they come; at the first other key
// the rest of the array part (elements that live in the hash) is fetched by index, and the
// traversal goes on from that key writing pairs. The entries already passed are all array
// elements, so the pairs come out in the traversal's order, as if it had started from nil.
int SaveTable(lua_State* L, int nTable, unsigned char* pbyBuf, int nBufSize, int nReadTop)
{
    int nTop = lua_gettop(L);
    int nTopIndex = nReadTop;
    int nLen = 1;
    int nArrayCount = 0;
    int bHasKey = 0;
    int bHasPairs = 0;
    int nRet = 0;
    int nResult = 0;

    if (!(nTopIndex < KD_N_BASE_CALL_STACK - 100))
    {
        nResult = FailedRet("nTopIndex < KD_N_BASE_CALL_STACK - 100", 0, __LINE__);
        goto Exit0;
    }
    if (!lua_checkstack(L, TABLE_STACK_SLOTS))
    {
        nResult = FailedRet("lua_checkstack(L, TABLE_STACK_SLOTS)", 0, __LINE__);
        goto Exit0;
    }
    if (!(nBufSize >= 2))
    {
        nResult = FailedRet("nBufSize >= 2", -1, __LINE__);
        goto Exit0;
    }
    pbyBuf[0] = '{';

    // Array elements in the array slots: key and value on top, the value written in place.
    lua_pushnil(L);
    while ((bHasKey = lua_next(L, nTable)) != 0 && IsNextElement(L, -2, nArrayCount + 1))
    {
        nRet = SaveValue(L, nTop + 2, pbyBuf + nLen, nBufSize - nLen, nReadTop + 1);
        if (!(nRet > 0))
        {
            nResult = FailedRet("nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        nArrayCount++;
        lua_settop(L, nTop + 1);
    }

    // Array elements in the hash, above the traversal's key and value (if any).
    lua_rawgeti(L, nTable, nArrayCount + 1);
    while (!lua_isnil(L, -1))
    {
        nRet = SaveValue(L, lua_gettop(L), pbyBuf + nLen, nBufSize - nLen, nReadTop + 1);
        if (!(nRet > 0))
        {
            nResult = FailedRet("nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        nArrayCount++;
        lua_settop(L, -2);
        lua_rawgeti(L, nTable, nArrayCount + 1);
    }
    lua_settop(L, -2);

    // Pairs, from the key the first loop stopped at: key at nTop + 1, value at nTop + 2.
    for (; bHasKey; bHasKey = lua_next(L, nTable))
    {
        if (IsArrayKey(L, nTop + 1, nArrayCount))
        {
            lua_settop(L, nTop + 1);
            continue;
        }
        if (!bHasPairs)
        {
            if (!(nBufSize - nLen >= 2))
            {
                nResult = FailedRet("nBufSize - nLen >= 2", -1, __LINE__);
                goto Exit0;
            }
            pbyBuf[nLen++] = ';';
            bHasPairs = 1;
        }
        nRet = SaveValue(L, nTop + 1, pbyBuf + nLen, nBufSize - nLen, nReadTop + 1);
        if (!(nRet > 0))
        {
            nResult = FailedRet("nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        nRet = SaveValue(L, nTop + 2, pbyBuf + nLen, nBufSize - nLen, nReadTop + 2);
        if (!(nRet > 0))
        {
            nResult = FailedRet("nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        lua_settop(L, nTop + 1);
    }

    if (!(nBufSize - nLen >= 1))
    {
        nResult = FailedRet("nBufSize - nLen >= 1", -1, __LINE__);
        goto Exit0;
    }
    pbyBuf[nLen++] = '}';
    nResult = nLen;

Exit0:
    lua_settop(L, nTop);
    return nResult;
}

// The value at the absolute index nIndex; the stack is as on entry whatever the result.
int SaveValue(lua_State* L, int nIndex, unsigned char* pbyBuf, int nBufSize, int nReadTop)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNIL: return PutTag(pbyBuf, nBufSize, 'N');
    case LUA_TBOOLEAN: return PutTag(pbyBuf, nBufSize, lua_toboolean(L, nIndex) ? 'T' : 'F');
    case LUA_TNUMBER: return PutNumber(pbyBuf, nBufSize, lua_tonumber(L, nIndex));
    case LUA_TSTRING: return PutString(L, nIndex, pbyBuf, nBufSize);
    case LUA_TTABLE: return SaveTable(L, nIndex, pbyBuf, nBufSize, nReadTop);
    default: return 0;
    }
}
} // namespace

int XLuaScript::SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize, int nIndex)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::SaveValue2Buffer"),
               0;
    if (!pbyBuf)
        return FailedCheck("pbyBuf", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::SaveValue2Buffer"),
               0;
    if (!(nBufSize > 0))
        return FailedCheck("nBufSize > 0", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::SaveValue2Buffer"),
               0;

    lua_State* L = m_pLuaState;
    int nTop = lua_gettop(L);
    int nRet = 0;
    lua_pushvalue(L, nIndex);
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::SaveValue2Buffer", nTop, 0,
                    nRet = _SaveValue2Buffer(pbyBuf, nBufSize));
    return nRet;
}

// The value on top, which is popped whatever the result; the reader would start it at the
// height below it.
int XLuaScript::_SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize)
{
    int nTop = lua_gettop(m_pLuaState);
    int nResult = SaveValue(m_pLuaState, nTop, pbyBuf, nBufSize, nTop - 1);
    lua_settop(m_pLuaState, nTop - 1);
    return nResult;
}

// The table on top; it stays there.
int XLuaScript::_SaveTable2Buffer(unsigned char* pbyBuf, int nBufSize)
{
    int nTop = lua_gettop(m_pLuaState);
    return SaveTable(m_pLuaState, nTop, pbyBuf, nBufSize, nTop - 1);
}
