// Writing script errors to the log: reports with a traceback, the message handler of protected
// calls, and compile results.
#include "Script.h"

#include "core/ScriptAccess.h"

#include <stdio.h>

#include "core/HostCall.h"
#include "platform/FailedCheck.h"
#include "sandbox/Budgets.h"
#include "sandbox/Profiles.h"
#include "core/ErrorGuard.h"
#include "core/LogLines.h"
#include "script/Traceback.h"

namespace
{
// Runs protected with the message at index 1 and the traceback level, or none, at index 2:
// returns debug.traceback(message[, level]), or the message when there is no such function.
// Every step may raise: "debug" behind a strict-globals metatable, a "debug" value that cannot
// be indexed, a traceback that raises.
int TracebackBody(lua_State* L)
{
    int nArgs = lua_gettop(L);
    // The library's own copy where scripts have no debug library or a budget ran out: a
    // script's traceback could then run without any bound.
    if (!PushLibraryTraceback(L))
    {
        lua_getfield(L, LUA_GLOBALSINDEX, "debug");
        if (lua_type(L, -1) != LUA_TTABLE)
            return lua_settop(L, 1), 1;
        lua_getfield(L, -1, "traceback");
        if (lua_type(L, -1) != LUA_TFUNCTION)
            return lua_settop(L, 1), 1;
    }
    for (int i = 1; i <= nArgs; i++)
        lua_pushvalue(L, i);
    lua_call(L, nArgs, 1);
    return 1;
}

// Replaces the message on top with debug.traceback(message) when the debug library offers it.
// The whole lookup runs protected: a script that broke the debug library must not turn a
// report into an error of the host's. On any failure the message stays as it was.
//   [-1, +1, m]
void AddTraceback(lua_State* L)
{
    lua_pushcfunction(L, TracebackBody);
    lua_pushvalue(L, -2);
    // Level 3 inside TracebackBody (traceback, the body, the protected report around this call)
    // starts at the function that is reporting.
    lua_pushinteger(L, 3);
    if (lua_pcall(L, 2, 1, 0) != 0 || !lua_isstring(L, -1))
        return lua_pop(L, 1);
    lua_replace(L, -2);
}

} // namespace

int LuaThreadTraceback(lua_State* L)
{
    lua_settop(L, 2);
    // Without a traceback function TracebackBody gives its first argument, the thread.
    if (TracebackBody(L) == 1 && lua_isstring(L, -1))
        return 1;
    lua_pushvalue(L, 2);
    return 1;
}

namespace
{
// A report to format and log; the body below runs it protected.
struct KReport
{
    const char* pszFormat;
    va_list* pvlArgs;
    luahost::log_kind eKind;
    int bOnlyInScript; // no traceback without a script position
};

// Formatting and the traceback need memory, and a script may have made "debug" or its
// "traceback" field raise through a metatable: run protected, so that neither failure becomes
// an error of the caller's. The traceback skips this body's own frame, so it shows the script
// position as seen by the caller. Index 1: the report.
int FormatAndLogReport(lua_State* L)
{
    KReport* pReport = static_cast<KReport*>(lua_touserdata(L, 1));
    lua_pushvfstring(L, pReport->pszFormat, *pReport->pvlArgs);
    lua_Debug ar;
    // Level 0 is this body; a script position is a function below it.
    if (!pReport->bOnlyInScript || lua_getstack(L, 1, &ar))
        AddTraceback(L);
    luahost::log_on(L, pReport->eKind, LogType::Report, "%s%s", lua_tostring(L, -1),
                    XLuaScript::ms_szOutEnd);
    return 0;
}

} // namespace

int XLuaScript::OutPutErrMsgV(lua_State* L, const char* pszFormat, va_list vlArgs)
{
    return luahost::report_v(L, luahost::log_kind::script_report, 0, pszFormat, vlArgs);
}

// The body of OutPutErrMsgV, whose failed-check lines it writes.
int luahost::report_v(lua_State* L, log_kind kind, int only_in_script, const char* pszFormat,
                      va_list vlArgs)
{
    if (!L)
        return FailedCheck("L", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::OutPutErrMsgV"), 0;
    if (!pszFormat)
        return FailedCheck("pszFormat", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::OutPutErrMsgV"),
               0;

    va_list vlCopy;
    va_copy(vlCopy, vlArgs);
    KReport report = {pszFormat, &vlCopy, kind, only_in_script};
    // The traceback may run a script's debug.traceback: an entry of its own.
    KStateBlock* pBlock = StateBlockOf(L);
    EnterHostEntry(L, pBlock);
    int nRet = lua_cpcall(L, FormatAndLogReport, &report);
    LeaveHostEntry(L, pBlock);
    va_end(vlCopy);
    if (nRet == 0)
        return 1;

    // Out of memory (or an error from a "__gc" metamethod the collector ran): the report was not
    // logged, but the reason is.
    LogContainedError(L, "XLuaScript::OutPutErrMsgV");
    return FailedCheck("pszMsg", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::OutPutErrMsgV"), 0;
}

int XLuaScript::OutPutErrMsgF(lua_State* L, const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = OutPutErrMsgV(L, pszFormat, vlArgs);
    va_end(vlArgs);
    return nRet;
}

int XLuaScript::OutPutErrMsgV(const char* pszFormat, va_list vlArgs)
{
    return OutPutErrMsgV(m_pLuaState, pszFormat, vlArgs);
}

int XLuaScript::OutPutErrMsgF(const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = OutPutErrMsgV(m_pLuaState, pszFormat, vlArgs);
    va_end(vlArgs);
    return nRet;
}

// Called by Lua with the error value at index 1; returns the value to report. The traceback
// runs protected: a handler that raised would be called again for its own error, over and
// over, and the original message would be lost. On failure the error value stays unchanged.
int XLuaScript::_LuaError(lua_State* L)
{
    lua_settop(L, 1);
    lua_pushcfunction(L, TracebackBody);
    lua_pushvalue(L, 1);
    // Level 3 inside TracebackBody (traceback, the body, this handler) starts the traceback at
    // the function that raised, as level 2 would when this handler called it itself.
    lua_pushinteger(L, 3);
    if (lua_pcall(L, 2, 1, 0) != 0)
        return lua_settop(L, 1), 1;
    return 1;
}

// Logs the error value on top as an error of code the host ran, keeps it as the last error, and
// pops it.   [-1, +0, -]
static void LogErrorOnTop(lua_State* L, KStateBlock* pBlock, luahost::log_kind eKind)
{
    char szNumber[64];
    RecordLastError(L, pBlock);
    luahost::log_on(L, eKind, LogType::Error, "%s%s", ErrorValueText(L, szNumber, sizeof(szNumber)),
                    XLuaScript::ms_szOutEnd);
    lua_pop(L, 1);
}

int XLuaScript::_CheckRet(int nRet)
{
    if (nRet == 0)
        return 1;
    LogErrorOnTop(m_pLuaState, m_pBlock, luahost::log_kind::compile_error);
    return 0;
}

void luahost::detail::script_access::push_error_handler(XLuaScript& sc)
{
    PushMessageHandler(sc.m_pLuaState, sc.m_pBlock);
}

int XLuaScript::_DoCall(int nResults, int nArgs)
{
    int nBase = lua_gettop(m_pLuaState) - nArgs;
    luahost::detail::script_access::push_error_handler(*this);
    lua_insert(m_pLuaState, nBase);
    return luahost::detail::script_access::call_with_handler(*this, nResults, nArgs, nBase);
}

int luahost::detail::script_access::call_with_handler(XLuaScript& sc, int nResults, int nArgs,
                                                      int nHandler)
{
    return CallWithHandler(sc.m_pLuaState, sc.m_pBlock, nArgs, nResults, nHandler);
}
