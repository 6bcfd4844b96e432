// Pushing native values onto the stack as a push format describes them.
#include "Script.h"

#include "ScriptFormat.h"
#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

namespace
{
using luahost::format::letter_code;
namespace fmt = luahost::format;

// Element pushers of the vector item, one per element letter.
void PushIntElement(lua_State* L, int nValue)
{
    lua_pushnumber(L, nValue);
}

void PushUnsignedElement(lua_State* L, unsigned int uValue)
{
    lua_pushnumber(L, uValue);
}

void PushNumberElement(lua_State* L, double dValue)
{
    lua_pushnumber(L, dValue);
}

// A null text is nil: stored with lua_rawseti it leaves its key absent.
void PushTextElement(lua_State* L, const char* pszValue)
{
    if (pszValue)
        lua_pushstring(L, pszValue);
    else
        lua_pushnil(L);
}

void PushFunctionElement(lua_State* L, lua_CFunction pfnValue)
{
    lua_pushcclosure(L, pfnValue, 0);
}

void PushCopyElement(lua_State* L, int nIndex)
{
    lua_pushvalue(L, nIndex);
}

// The object pushes itself; whatever it does, the item stands for exactly one value, so the
// count the callers hand to lua_pcall stays true even when the class is not registered.
void PushObject(lua_State* L, const KLunaBase* pLuna)
{
    if (!pLuna)
        return lua_pushnil(L);
    int nTop = lua_gettop(L);
    pLuna->PushToLua(L);
    lua_settop(L, nTop + 1);
}
} // namespace

int XLuaScript::PushList(const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = PushListV(pszFormat, vlArgs);
    va_end(vlArgs);
    return nRet;
}

int XLuaScript::PushListV(const char* pszFormat, va_list vlArgs)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::PushListV"), 0;
    if (!pszFormat)
        return FailedCheck("pszFormat", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::PushListV"), -1;
    lua_State* L = m_pLuaState;
    int nRet = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::PushListV", lua_gettop(L), -1,
                    nRet = _PushList(pszFormat, vlArgs));
    return nRet;
}

int XLuaScript::_PushList(const char* pszFormat, va_list vlArgs)
{
    // The parameter is a pointer on some ABIs; _PushOne advances a list of our own.
    va_list vlItems;
    va_copy(vlItems, vlArgs);
    int nCount = 0;
    while (*pszFormat)
    {
        if (!_PushOne(pszFormat, vlItems))
        {
            nCount = -1;
            break;
        }
        nCount++;
    }
    va_end(vlItems);
    return nCount;
}

int XLuaScript::_PushOne(const char*& pszFormat, va_list& vlArgs)
{
    lua_State* L = m_pLuaState;
    letter_code eCode = fmt::code_of(*pszFormat);
    if (eCode == fmt::terminator)
        return 0; // the end of a format inside a group: never step past it
    pszFormat++;

    switch (eCode)
    {
    case fmt::nil: lua_pushnil(L); return 1;
    case fmt::integer: lua_pushnumber(L, va_arg(vlArgs, int)); return 1;
    case fmt::unsigned_integer: lua_pushnumber(L, va_arg(vlArgs, unsigned int)); return 1;
    case fmt::number: lua_pushnumber(L, va_arg(vlArgs, double)); return 1;
    case fmt::text: PushTextElement(L, va_arg(vlArgs, const char*)); return 1;
    case fmt::cfunction: lua_pushcclosure(L, va_arg(vlArgs, lua_CFunction), 0); return 1;
    case fmt::object: PushObject(L, va_arg(vlArgs, KLunaBase*)); return 1;
    case fmt::copy: lua_pushvalue(L, va_arg(vlArgs, int)); return 1;
    case fmt::open: break;
    case fmt::vector:
    {
        // An element letter the vector item does not know pushes an empty table and fails.
        letter_code eElement = fmt::code_of(*pszFormat);
        if (eElement != fmt::terminator)
            pszFormat++;
        if (fmt::letters[eElement].eVector == fmt::not_here)
            return lua_createtable(L, 0, 0), 0;
        switch (eElement)
        {
        case fmt::integer:
            _PushVector(va_arg(vlArgs, const std::vector<int>*), PushIntElement);
            break;
        case fmt::unsigned_integer:
            _PushVector(va_arg(vlArgs, const std::vector<unsigned int>*), PushUnsignedElement);
            break;
        case fmt::number:
            _PushVector(va_arg(vlArgs, const std::vector<double>*), PushNumberElement);
            break;
        case fmt::text:
            _PushVector(va_arg(vlArgs, const std::vector<const char*>*), PushTextElement);
            break;
        case fmt::cfunction:
            _PushVector(va_arg(vlArgs, const std::vector<lua_CFunction>*), PushFunctionElement);
            break;
        default: _PushVector(va_arg(vlArgs, const std::vector<int>*), PushCopyElement); break;
        }
        return 1;
    }
    default: return 0;
    }

    // A brace group: inner item k goes to key k of a new table.
    lua_createtable(L, 0, 0);
    for (int k = 1; *pszFormat != '}'; k++)
    {
        if (!_PushOne(pszFormat, vlArgs))
            return 0;
        lua_rawseti(L, -2, k);
    }
    pszFormat++;
    return 1;
}

template <typename T>
void XLuaScript::_PushVector(const std::vector<T>* pvArry,
                             void (*pfnPushElement)(lua_State* L, T tValue))
{
    lua_State* L = m_pLuaState;
    if (!pvArry)
    {
        FailedCheck("pvArry", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_PushVector");
        return lua_createtable(L, 0, 0);
    }

    int nCount = static_cast<int>(pvArry->size());
    lua_createtable(L, 0, nCount);
    for (int i = 0; i < nCount; i++)
    {
        pfnPushElement(L, (*pvArry)[i]);
        lua_rawseti(L, -2, i + 1);
    }
}
