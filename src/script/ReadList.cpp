// Reading and testing stack values against a read format.
#include "Script.h"

#include <math.h>
#include <stdint.h>

#include "platform/FailedCheck.h"
#include "ScriptFormat.h"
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

using luahost::format::letter_code;
namespace fmt = luahost::format;

// Stores the value at nIndex, already known to have the type of the plain letter eCode, through
// the next pointer. Inline: it is the body of the read loop's common case.
__attribute__((always_inline)) inline void StoreValue(lua_State* L, int nIndex, letter_code eCode,
                                                      va_list* pvlArgs)
{
    switch (eCode)
    {
    case fmt::integer: *va_arg(*pvlArgs, int*) = NumberToInt(lua_tonumber(L, nIndex)); break;
    case fmt::unsigned_integer:
        *va_arg(*pvlArgs, unsigned int*) = NumberToUnsigned(lua_tonumber(L, nIndex));
        break;
    case fmt::number: *va_arg(*pvlArgs, double*) = lua_tonumber(L, nIndex); break;
    case fmt::text: *va_arg(*pvlArgs, const char**) = lua_tostring(L, nIndex); break;
    case fmt::cfunction: *va_arg(*pvlArgs, lua_CFunction*) = lua_tocfunction(L, nIndex); break;
    default: break;
    }
}

// A plain letter known at compile time: its type test against the letter's row, then its store.
template <letter_code eCode>
__attribute__((always_inline)) inline int ReadPlain(lua_State* L, int nIndex, va_list* pvlArgs)
{
    if (lua_type(L, nIndex) != fmt::letters[eCode].cLuaType)
        return 0;
    if (pvlArgs)
        StoreValue(L, nIndex, eCode, pvlArgs);
    return 1;
}

// Letter 'f' read into a list: a C function is what lua_tocfunction finds, so only the null it
// gives for anything else needs the type test (a Lua function passes and stores null).
__attribute__((always_inline)) inline int ReadFunction(lua_State* L, int nIndex, va_list* pvlArgs)
{
    lua_CFunction pfnValue = lua_tocfunction(L, nIndex);
    if (!pfnValue && lua_type(L, nIndex) != LUA_TFUNCTION)
        return 0;
    *va_arg(*pvlArgs, lua_CFunction*) = pfnValue;
    return 1;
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

// The leading plain letters of a format, the whole of most formats, read in one pass from
// nIndex (positive) on: the end tested first, then the letter's code in the order letters are
// common, then one type test and one store per value. The count of values read, or -1 when one
// fails its type or the values run out. *ppszFormat is left at the end, or at the first letter
// not read; the general reader goes on from there, as from the start, since no "[" came before
// it.
__attribute__((always_inline)) inline int ReadPlainPrefix(lua_State* L, int nIndex, int nTop,
                                                          const char** ppszFormat, va_list* pvlArgs)
{
    const char* p = *ppszFormat;
    int i = nIndex;
    for (; *p; p++, i++)
    {
        letter_code eCode = fmt::code_of(*p);
        int bOk;
        if (eCode == fmt::integer)
            bOk = i <= nTop && ReadPlain<fmt::integer>(L, i, pvlArgs);
        else if (eCode == fmt::number)
            bOk = i <= nTop && ReadPlain<fmt::number>(L, i, pvlArgs);
        else if (eCode == fmt::text)
            bOk = i <= nTop && ReadPlain<fmt::text>(L, i, pvlArgs);
        else if (eCode == fmt::unsigned_integer)
            bOk = i <= nTop && ReadPlain<fmt::unsigned_integer>(L, i, pvlArgs);
        else if (eCode == fmt::cfunction)
            bOk = i <= nTop && ReadFunction(L, i, pvlArgs);
        else
            break;
        if (!bOk)
            return -1;
    }
    *ppszFormat = p;
    return i - nIndex;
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
        letter_code eCode = fmt::code_of(*pszFormat);
        if (eCode == fmt::terminator || eCode == fmt::end)
            return 1;
        if (eCode == fmt::optional)
        {
            bOptional = 1;
            continue;
        }
        if (!fmt::is_plain_read(eCode) && eCode != fmt::object)
            return NOT_PLAIN;
        if (i > nTop)
            return bOptional && nTop - nIndex + 1 >= 0; // the general reader's count
        if (eCode == fmt::object ? !KLunaBase::GetCObj(L, i)
                                 : lua_type(L, i) != fmt::letters[eCode].cLuaType)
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
        letter_code eCode = fmt::code_of(*pszFormat);
        if (!fmt::is_plain_read(eCode) || nCount == nMax)
            return -1;
        pcTypes[nCount] = fmt::letters[eCode].cLuaType;
    }
    return nCount;
}

int XLuaScript::ReadList(int nIndex, const char* pszFormat, ...)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::ReadList"), 0;
    if (!pszFormat)
        return FailedCheck("pszFormat", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::ReadList"), -1;

    lua_State* L = m_pLuaState;
    int nTop = lua_gettop(L);
    if (nIndex < 0)
        nIndex += nTop + 1;
    if (nIndex <= 0)
        return -1;

    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    const char* pszRest = pszFormat;
    int nRet = ReadPlainPrefix(L, nIndex, nTop, &pszRest, &vlArgs);
    if (nRet >= 0 && *pszRest)
    {
        int nMore = _ReadList(nIndex + nRet, pszRest, &vlArgs);
        nRet = nMore < 0 ? -1 : nRet + nMore;
    }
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
    for (;; i++)
    {
        letter_code eCode = fmt::code_of(*p);
        while (eCode == fmt::optional)
        {
            bOptional = 1;
            eCode = fmt::code_of(*++p);
        }
        if (eCode == fmt::terminator || eCode == fmt::end)
            return i - nIndex;
        if (i > nTop)
            return bOptional ? nTop - nIndex + 1 : -1;
        // The plain letters, the common case, are tested and read here, each case with its
        // letter known: one type test, one store, no second dispatch.
        int bOk = 0;
        switch (eCode)
        {
        case fmt::integer: bOk = ReadPlain<fmt::integer>(L, i, pvlArgs), p++; break;
        case fmt::unsigned_integer:
            bOk = ReadPlain<fmt::unsigned_integer>(L, i, pvlArgs), p++;
            break;
        case fmt::number: bOk = ReadPlain<fmt::number>(L, i, pvlArgs), p++; break;
        case fmt::text: bOk = ReadPlain<fmt::text>(L, i, pvlArgs), p++; break;
        case fmt::cfunction: bOk = ReadPlain<fmt::cfunction>(L, i, pvlArgs), p++; break;
        default:
        {
            const char* pszItem = p;
            bOk = _ReadOne(i, pszItem, pvlArgs);
            p = pszItem;
        }
        }
        if (!bOk)
            return -1;
    }
}

int XLuaScript::_ReadOne(int nIndex, const char*& pszFormat, va_list* pvlArgs)
{
    lua_State* L = m_pLuaState;
    letter_code eCode = fmt::code_of(*pszFormat++);

    switch (eCode)
    {
    case fmt::nil: return lua_isnil(L, nIndex);
    case fmt::any: return 1;
    case fmt::object: return ReadObject(L, nIndex, pvlArgs);
    case fmt::open: break;
    default:
    {
        if (!fmt::is_plain_read(eCode) || lua_type(L, nIndex) != fmt::letters[eCode].cLuaType)
            return 0;
        if (pvlArgs)
            StoreValue(L, nIndex, eCode, pvlArgs);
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
        if (fmt::code_of(*pszFormat) == fmt::terminator)
            return 0;
        lua_rawgeti(L, nIndex, k);
        int bOk = _ReadOne(-1, pszFormat, pvlArgs);
        lua_pop(L, 1);
        if (!bOk)
            return 0;
    }
}
