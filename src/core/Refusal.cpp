// Refused requests of scripts: logged, or raised under the owner's error policy.
#include "core/Refusal.h"

#include <string.h>

#include "core/LogLines.h"
#include "core/StateBlock.h"

namespace
{
// Raises the report on top as the error message: reports end with a line feed for the log, an
// error message does not.   [-1, +0, e]
int RaiseReport(lua_State* L)
{
    size_t uLen = 0;
    const char* pszText = lua_tolstring(L, -1, &uLen);
    if (pszText && uLen && pszText[uLen - 1] == '\n')
    {
        lua_pushlstring(L, pszText, uLen - 1);
        lua_remove(L, -2);
    }
    return lua_error(L);
}
} // namespace

int RefusalsRaise(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    return pBlock && pBlock->pScript && pBlock->pScript->GetErrorPolicy() == KE_LUA_ERRORS_RAISE;
}

namespace
{
// Logs the refusal (1), or pushes its text to be raised once the arguments are done with (0).
int LogOrPushRefusal(lua_State* L, luahost::log_kind eKind, const char* pszFormat, va_list vlArgs)
{
    if (!RefusalsRaise(L))
        return luahost::report_v(L, eKind, 0, pszFormat, vlArgs), 1;
    lua_pushvfstring(L, pszFormat, vlArgs);
    return 0;
}
} // namespace

int RefuseRequestF(lua_State* L, const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int bLogged = LogOrPushRefusal(L, luahost::log_kind::script_report, pszFormat, vlArgs);
    va_end(vlArgs);
    return bLogged ? 0 : RaiseReport(L);
}

int RefuseArgumentF(lua_State* L, const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int bLogged = LogOrPushRefusal(L, luahost::log_kind::refused_argument, pszFormat, vlArgs);
    va_end(vlArgs);
    return bLogged ? 0 : RaiseReport(L);
}
