// Refused requests of scripts: logged, or raised under the owner's error policy.
#include "script/Refusal.h"

#include <string.h>

#include "script/StateBlock.h"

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

int RefuseRequestF(lua_State* L, const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    if (!RefusalsRaise(L))
    {
        XLuaScript::OutPutErrMsgV(L, pszFormat, vlArgs);
        va_end(vlArgs);
        return 0;
    }
    lua_pushvfstring(L, pszFormat, vlArgs);
    va_end(vlArgs);
    return RaiseReport(L);
}
