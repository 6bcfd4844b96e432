// Reading and testing stack values against a read format.
#include "Script.h"

#include <math.h>
#include <stdint.h>

#include "platform/FailedCheck.h"
#include "script/ReadFormat.h"

namespace
{
// Truncation toward zero into the signed 32-bit range; anything outside it, and NaN, reads as
// the smallest int.
int NumberToInt(lua_Number dValue)
{
    if (!(dValue > -2147483649.0 && dValue < 2147483648.0))
        return INT32_MIN;
    return static_cast<int>(dValue);
}

// Truncation toward zero into 64 bits, of which the low 32 bits are kept; outside the signed
// 64-bit range, and NaN, read as 0.
unsigned int NumberToUnsigned(lua_Number dValue)
{
    if (!(dValue > -9223372036854775808.0 && dValue < 9223372036854775808.0))
        return 0;
    return static_cast<unsigned int>(static_cast<uint64_t>(static_cast<int64_t>(dValue)));
}

// The Lua type a plain read letter requires, or LUA_TNONE for a letter that is no plain one.
int RequiredType(char cLetter)
{
    switch (cLetter)
    {
    case 'd':
    case 'u':
    case 'n': return LUA_TNUMBER;
    case 's': return LUA_TSTRING;
    case 'f': return LUA_TFUNCTION;
    default: return LUA_TNONE;
    }
}

// Stores the value at nIndex, already known to have the letter's type, through the next pointer.
// Inline: it is the body of the read loop's common case.
__attribute__((always_inline)) inline void StoreValue(lua_State* L, int nIndex, char cLetter,
                                                      va_list* pvlArgs)
{
    switch (cLetter)
    {
    case 'd': *va_arg(*pvlArgs, int*) = NumberToInt(lua_tonumber(L, nIndex)); break;
    case 'u': *va_arg(*pvlArgs, unsigned int*) = NumberToUnsigned(lua_tonumber(L, nIndex)); break;
    case 'n': *va_arg(*pvlArgs, double*) = lua_tonumber(L, nIndex); break;
    case 's': *va_arg(*pvlArgs, const char**) = lua_tostring(L, nIndex); break;
    case 'f': *va_arg(*pvlArgs, lua_CFunction*) = lua_tocfunction(L, nIndex); break;
    }
}

// Letter 'o': only an object box passes, and only while it yields its object, so a native
// never receives a foreign userdata, another library's box or a destroyed object as null.
int ReadObject(lua_State* L, int nIndex, va_list* pvlArgs)
{
    KLunaBase* pObject = KLunaBase::GetCObj(L, nIndex);
    if (!pObject)
        return 0;
    if (pvlArgs)
        *va_arg(*pvlArgs, KLunaBase**) = pObject;
    return 1;
}

const int NOT_PLAIN = -2;

// The parameter test of a checked call in one tight pass, for a format of plain letters, 'o'
// and '[': 1 when the values from nIndex on pass, 0 when they do not, NOT_PLAIN as soon as the
// format holds anything else (nothing is stored, so the general reader can start over).
int TestPlainList(lua_State* L, int nIndex, const char* pszFormat)
{
    int nTop = lua_gettop(L);
    if (nIndex < 0)
        nIndex += nTop + 1;
    if (nIndex <= 0)
        return 0;
    int bOptional = 0;
    for (int i = nIndex;; pszFormat++)
    {
        char c = *pszFormat;
        if (c == '\0' || c == ']')
            return 1;
        if (c == '[')
        {
            bOptional = 1;
            continue;
        }
        int nType = RequiredType(c);
        if (nType == LUA_TNONE && c != 'o')
            return NOT_PLAIN;
        if (i > nTop)
            return bOptional && nTop - nIndex + 1 >= 0; // the general reader's count
        if (nType == LUA_TNONE ? !KLunaBase::GetCObj(L, i) : lua_type(L, i) != nType)
            return 0;
        i++;
    }
}
} // namespace

int PlainFormatTypes(const char* pszFormat, signed char* pcTypes, int nMax)
{
    int nCount = 0;
    for (; *pszFormat; pszFormat++, nCount++)
    {
        int nType = RequiredType(*pszFormat);
        if (nType == LUA_TNONE || nCount == nMax)
            return -1;
        pcTypes[nCount] = static_cast<signed char>(nType);
    }
    return nCount;
}

int XLuaScript::ReadList(int nIndex, const char* pszFormat, ...)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::ReadList"), 0;
    if (!pszFormat)
        return FailedCheck("pszFormat", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::ReadList"), -1;

    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = _ReadList(nIndex, pszFormat, &vlArgs);
    va_end(vlArgs);
    return nRet;
}

int XLuaScript::CheckList(int nIndex, const char* pszFormat)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::CheckList"), 0;
    if (!pszFormat)
        return FailedCheck("pszFormat", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::CheckList"), 0;
    int nRet = TestPlainList(m_pLuaState, nIndex, pszFormat);
    if (nRet != NOT_PLAIN)
        return nRet;
    return _ReadList(nIndex, pszFormat, NULL) >= 0;
}

int XLuaScript::_ReadList(int nIndex, const char* pszFormat, va_list* pvlArgs)
{
    int nTop = lua_gettop(m_pLuaState);
    if (nIndex < 0)
        nIndex += nTop + 1;
    if (nIndex <= 0)
        return -1;

    lua_State* L = m_pLuaState;
    int i = nIndex;
    int bOptional = 0;
    // The letter pointer stays in a register: only the general reader takes it by reference.
    const char* p = pszFormat;
    for (;;)
    {
        char c = *p;
        if (c == '\0' || c == ']')
            return i - nIndex;
        if (c == '[')
        {
            bOptional = 1;
            p++;
            continue;
        }
        if (i > nTop)
            return bOptional ? nTop - nIndex + 1 : -1;
        // The plain letters, the common case, are tested and read here: one type test each,
        // without the general reader's call.
        int nType = RequiredType(c);
        if (nType != LUA_TNONE)
        {
            if (lua_type(L, i) != nType)
                return -1;
            if (pvlArgs)
                StoreValue(L, i, c, pvlArgs);
            p++;
        }
        else
        {
            const char* pszItem = p;
            if (!_ReadOne(i, pszItem, pvlArgs))
                return -1;
            p = pszItem;
        }
        i++;
    }
}

int XLuaScript::_ReadOne(int nIndex, const char*& pszFormat, va_list* pvlArgs)
{
    lua_State* L = m_pLuaState;
    char c = *pszFormat++;

    switch (c)
    {
    case 'N': return lua_isnil(L, nIndex);
    case '?': return 1;
    case 'o': return ReadObject(L, nIndex, pvlArgs);
    case '{': break;
    default:
    {
        int nType = RequiredType(c);
        if (nType == LUA_TNONE || lua_type(L, nIndex) != nType)
            return 0;
        if (pvlArgs)
            StoreValue(L, nIndex, c, pvlArgs);
        return 1;
    }
    }

    // A brace group: inner item k reads element k of the table.
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return 0;
    if (nIndex < 0)
        nIndex += lua_gettop(L) + 1; // the element pushed below must not shift a relative index
    for (int k = 1;; k++)
    {
        if (*pszFormat == '}')
        {
            pszFormat++;
            return 1;
        }
        if (*pszFormat == '\0')
            return 0;
        lua_rawgeti(L, nIndex, k);
        int bOk = _ReadOne(-1, pszFormat, pvlArgs);
        lua_pop(L, 1);
        if (!bOk)
            return 0;
    }
}
