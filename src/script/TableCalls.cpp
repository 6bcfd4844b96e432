// Calling a plain function of a global table, T.f(...), without the table as self.
#include "Script.h"

#include "core/ScriptAccess.h"

#include "core/ErrorGuard.h"

// Calls a function found by name in a named table, with arguments described by a format string.
// The variadic form only packs its arguments into a va_list; the va_list form checks the pointers,
// makes the call under the guard and returns its result.
int XLuaScript::CallTableFunctionDot(const char* pszTableName, const char* pszFuncName,
                                     int nResults, const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = CallTableFunctionDotV(pszTableName, pszFuncName, nResults, pszFormat, vlArgs);
    va_end(vlArgs);
    return nRet;
}

int XLuaScript::CallTableFunctionDotV(const char* pszTableName, const char* pszFuncName,
                                      int nResults, const char* pszFormat, va_list vlArgs)
{
    lua_State* L = m_pLuaState;
    // The null test comes first because lua_gettop below reads the state.
    if (!L)
        return LUAHOST_FAILED_CHECK(m_pLuaState), 0;
    if (!pszTableName || !pszFuncName || !pszFormat)
        return LUAHOST_FAILED_CHECK(pszTableName && pszFuncName && pszFormat), 0;

    // Taken before anything is pushed, so the guard gets the entry height.
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::CallTableFunctionDotV", nTop, 0,
                    nRet = luahost::detail::script_access::call_table(
                        *this, pszTableName, pszFuncName, nResults, pszFormat, vlArgs, 0));
    return nRet;
}
