// Reports of calls that found no function where their path led.
#include "script/CallReports.h"

#include <stdarg.h>
#include <stdio.h>

#include "Script.h"
#include "script/LogLines.h"
#include "typed/TypedAccess.h"

namespace
{
// The text kept for LuaGetLastError is cut short here; the log has the whole name.
const size_t HELD_MAX = 320;

// A report with a traceback only where a script runs.
void ReportInScript(lua_State* L, const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    luahost::report_v(L, luahost::log_kind::script_report, 1, pszFormat, vlArgs);
    va_end(vlArgs);
}
} // namespace

void luahost::report_not_found(lua_State* L, int nValue, const char* expected, int say_what,
                               const char* label_format, ...)
{
    char szHeld[HELD_MAX];
    va_list args;
    va_start(args, label_format);
    int nLen = vsnprintf(szHeld, sizeof(szHeld), label_format, args);
    va_end(args);
    size_t uLen = nLen < 0                                     ? 0
                  : static_cast<size_t>(nLen) < sizeof(szHeld) ? nLen
                                                               : sizeof(szHeld) - 1;
    int nType = lua_type(L, nValue);
    if (nType == LUA_TNIL || nType == LUA_TNONE)
        snprintf(szHeld + uLen, sizeof(szHeld) - uLen, " not found!");
    else
        snprintf(szHeld + uLen, sizeof(szHeld) - uLen, " is a %s, not a %s!",
                 lua_typename(L, nType), expected);

    KStateBlock* pBlock = StateBlockOf(L);
    if (pBlock && pBlock->pScript)
        RecordFailureText(*pBlock->pScript, szHeld);
    if (say_what)
        return ReportInScript(L, "[script]%s", szHeld);

    // The report of the call-by-name forms, through Lua's formatter as ever.
    char szFormat[128];
    snprintf(szFormat, sizeof(szFormat), "[script]%s not found!", label_format);
    va_start(args, label_format);
    report_v(L, log_kind::script_report, 0, szFormat, args);
    va_end(args);
}
