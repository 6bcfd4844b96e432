// Calling script functions from the host: by global name, by table and name, or on the stack.
#include "Script.h"

#include "core/ScriptAccess.h"

#include "platform/FailedCheck.h"
#include "script/CallReports.h"
#include "core/ErrorGuard.h"

// Calls script functions by global name, by table and name, or from the stack, and gives 0 when a
// check or lookup fails. The variadic forms only open the argument list for their V counterparts,
// which check the pointers and run the real work inside LUAHOST_GUARDED. That work pushes the
// message handler, looks up the function, lets _PushList push the arguments and ends in
// call_with_handler. DoCall and Execute start from a function already on the stack and go through
// _DoCall, which slips the handler in beneath it. SafeCallBegin and SafeCallEnd bracket such
// calls, so that results can be read and then dropped.
int XLuaScript::CallGlobalFunction(const char* pszFuncName, int nResults, const char* pszFormat,
                                   ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = CallGlobalFunctionV(pszFuncName, nResults, pszFormat, vlArgs);
    va_end(vlArgs);
    return nRet;
}

// The call-by-name forms place the message handler first, below everything they push, so the
// call needs no insert; on every failure it goes again.
int XLuaScript::CallGlobalFunctionV(const char* pszFuncName, int nResults, const char* pszFormat,
                                    va_list vlArgs)
{
    lua_State* L = m_pLuaState;
    // The comma operator drops what FailedCheck gives and returns 0. Both checks come before
    // lua_gettop, which needs a state.
    if (!L)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CallGlobalFunctionV"),
               0;
    if (!pszFuncName || !pszFormat)
        return FailedCheck("pszFuncName && pszFormat", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CallGlobalFunctionV"),
               0;

    // The height the guard goes back to after a contained error, so whatever the body had pushed
    // by then is gone.
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::CallGlobalFunctionV", nTop, 0,
                    nRet = luahost::detail::script_access::call_global(*this, pszFuncName, nResults,
                                                                       pszFormat, vlArgs));
    return nRet;
}

// The body of CallGlobalFunctionV, kept apart from the guard's setjmp, which would make the
// compiler keep every local of its function in memory.
int luahost::detail::script_access::call_global(XLuaScript& sc, const char* pszFuncName,
                                                int nResults, const char* pszFormat, va_list vlArgs)
{
    lua_State* L = sc.m_pLuaState;
    int nTop = lua_gettop(L);
    push_error_handler(sc);
    // get_field pushes a value even when the lookup raised (nil then), so index -1 is valid here
    // and in the report below.
    if (!get_field(sc, LUA_GLOBALSINDEX, pszFuncName) || !lua_isfunction(L, -1))
    {
        // Must come before lua_settop, because the report reads the value still lying on top.
        luahost::report_not_found(L, -1, "function", 0, "GlobalFunction \"%s\"", pszFuncName);
        lua_settop(L, nTop);
        return 0;
    }
    int nArgs = sc._PushList(pszFormat, vlArgs);
    // Takes out only the handler and closes the gap: with nTop 3 it sat at 4, and the function
    // moves from 5 to 4.
    if (nArgs < 0)
        return lua_remove(L, nTop + 1), 0; // the function and what the list pushed stay
    // The handler's index is absolute, so it holds however many arguments lie above it.
    return call_with_handler(sc, nResults, nArgs, nTop + 1);
}

int XLuaScript::CallTableFunction(const char* pszTableName, const char* pszFuncName, int nResults,
                                  const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = CallTableFunctionV(pszTableName, pszFuncName, nResults, pszFormat, vlArgs);
    va_end(vlArgs);
    return nRet;
}

// Checks its input and runs call_table with bWithSelf 1, so the script function gets the table as
// its first argument, ahead of the listed ones, as with the colon call in Lua.
int XLuaScript::CallTableFunctionV(const char* pszTableName, const char* pszFuncName, int nResults,
                                   const char* pszFormat, va_list vlArgs)
{
    lua_State* L = m_pLuaState;
    if (!L)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CallTableFunctionV"),
               0;
    if (!pszTableName || !pszFuncName || !pszFormat)
        return FailedCheck("pszTableName && pszFuncName && pszFormat", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::CallTableFunctionV"),
               0;

    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::CallTableFunctionV", nTop, 0,
                    nRet = luahost::detail::script_access::call_table(
                        *this, pszTableName, pszFuncName, nResults, pszFormat, vlArgs, 1));
    return nRet;
}

// bWithSelf chooses whether the table is passed on or dropped. It is also added to the argument
// count, so it must be exactly 0 or 1.
int luahost::detail::script_access::call_table(XLuaScript& sc, const char* pszTableName,
                                               const char* pszFuncName, int nResults,
                                               const char* pszFormat, va_list vlArgs, int bWithSelf)
{
    lua_State* L = sc.m_pLuaState;
    int nTop = lua_gettop(L);
    // Declared ahead of the first goto, since C++ does not allow a jump past an initialised
    // variable into its scope.
    int nArgs = 0;
    push_error_handler(sc);
    if (!get_field(sc, LUA_GLOBALSINDEX, pszTableName) || !lua_istable(L, -1))
    {
        luahost::report_not_found(L, -1, "table", 0, "Table \"%s\"", pszTableName);
        goto Exit0;
    }
    // On success the handler is at nTop + 1, the table at nTop + 2 and the function at nTop + 3.
    if (!get_field(sc, -1, pszFuncName) || !lua_isfunction(L, -1))
    {
        luahost::report_not_found(L, -1, "function", 0, "TableFunction \"%s.%s\"", pszTableName,
                                  pszFuncName);
        goto Exit0;
    }
    if (bWithSelf)
        lua_insert(L, -2); // the table becomes the first argument: self
    else
        lua_remove(L, -2);
    nArgs = sc._PushList(pszFormat, vlArgs);
    if (nArgs < 0)
        return lua_remove(L, nTop + 1), 0; // function, self and what the list pushed stay
    // With self and two listed arguments the call takes 3.
    return call_with_handler(sc, nResults, nArgs + bWithSelf, nTop + 1);

Exit0:
    lua_settop(L, nTop);
    return 0;
}

int XLuaScript::DoCall(int nResults, int nArgs)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::DoCall"), 0;

    // The function lies below its arguments, so the stack must hold at least nArgs + 1 values:
    // with 3 values nArgs may be 2 at most.
    if (nArgs < 0 || nArgs >= lua_gettop(m_pLuaState))
        return FailedCheck("nArgs >= 0 && nArgs < lua_gettop(m_pLuaState)", LUAHOST_SRC_SCRIPT,
                           __LINE__, "XLuaScript::DoCall"),
               0;

    // Counted from the top: 2 arguments put the function at -3. The report below shows this index,
    // as there is no name to give.
    int nFunc = -(nArgs + 1);
    if (!lua_isfunction(m_pLuaState, nFunc))
    {
        luahost::report_not_found(m_pLuaState, nFunc, "function", 0, "function (%d)", nFunc);
        // Removes the value that was no function along with its arguments; what lay below them
        // stays.
        lua_pop(m_pLuaState, nArgs + 1);
        return 0;
    }
    return _DoCall(nResults, nArgs);
}

int XLuaScript::Execute(int nResults, const char* pszFormat, ...)
{
    lua_State* L = m_pLuaState;
    if (!L)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::Execute"), 0;
    if (!pszFormat)
        return FailedCheck("pszFormat", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::Execute"), 0;
    // The function has to be on top before the arguments go on, so a caller must not push any
    // itself.
    if (!lua_isfunction(L, -1))
        return FailedCheck("lua_isfunction(m_pLuaState, -1)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::Execute"),
               0;

    // A contained error leaves the stack without the function, as a failed call does.
    int nTop = lua_gettop(L) - 1;
    int nRet = 0;
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::Execute", nTop, 0,
                    nRet = _Execute(nResults, 0, pszFormat, vlArgs));
    va_end(vlArgs);
    return nRet;
}

// With bWithSelf set, self must already lie directly above the function. It is not part of the
// list, so the count grows by one.
int XLuaScript::_Execute(int nResults, int bWithSelf, const char* pszFormat, va_list vlArgs)
{
    int nArgs = _PushList(pszFormat, vlArgs);
    // Nothing is popped here, so the function is still on the stack after a failed list;
    // SafeCallEnd can clear it.
    if (nArgs < 0)
        return 0;
    return _DoCall(nResults, bWithSelf ? nArgs + 1 : nArgs);
}

int XLuaScript::SafeCallBegin(int& nTopIndex)
{
    // Without a state nTopIndex is left unset, so look at the return value before using it.
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::SafeCallBegin"),
               0;
    nTopIndex = lua_gettop(m_pLuaState);
    return 1;
}

int XLuaScript::SafeCallEnd(int nTopIndex)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::SafeCallEnd"),
               0;
    // Drops everything above the saved height. Had the stack sunk below that height, lua_settop
    // would fill it up with nils instead.
    lua_settop(m_pLuaState, nTopIndex);
    return 1;
}
