// The library's one way into XLuaScript's private part: the helpers of its operations that no
// host calls, and the fields the layers around the script object keep in it. Each helper is
// defined beside the operation it serves.
#pragma once

#include <stdarg.h>

#include "Script.h"

namespace luahost
{
namespace detail
{
struct script_access
{
    // The bodies of CallGlobalFunctionV and CallTableFunctionV, run guarded (script/Calls.cpp).
    // with_self 0: the table is not passed (CallTableFunctionDotV).
    static int call_global(XLuaScript& sc, const char* pszFuncName, int nResults,
                           const char* pszFormat, va_list vlArgs);
    static int call_table(XLuaScript& sc, const char* pszTableName, const char* pszFuncName,
                          int nResults, const char* pszFormat, va_list vlArgs, int bWithSelf);
    // Copies the nCount values from index n of pSource onto sc's stack, guarded
    // (script/CopyStack.cpp).
    static int copy_stack_guarded(XLuaScript& sc, lua_State* pSource, int n, int nCount);
    // Pushes _LuaError, the message handler of protected calls: the one the state keeps in its
    // registry since Init, so that a call allocates no new function (script/ErrorOutput.cpp).
    //   [-0, +1, m]
    static void push_error_handler(XLuaScript& sc);
    // The protected call of _DoCall with the handler already in place at nHandler (an absolute
    // index below the function): calls, removes the handler, logs a failure. 1 with nResults
    // results where the handler was; 0 with nothing of the call left.   [-(nArgs+2), +nResults, m]
    static int call_with_handler(XLuaScript& sc, int nResults, int nArgs, int nHandler);
    // Pushes value[pszKey] for the value at nIndex as an ordinary (non-raw) read finds it. An
    // error raised by a metamethod, or by indexing a value that cannot be indexed, is logged as
    // a script error and nil is pushed instead. 1; 0 when the read raised
    // (script/FieldLookup.cpp).   [-0, +1, m]
    static int get_field(XLuaScript& sc, int nIndex, const char* pszKey);
    // The body of GetGlobalF (script/GlobalPath.cpp).
    static int get_global_path(XLuaScript& sc, const char* pszFullName);

    // A native call body: runs with the script's operations on the calling thread's stack.
    typedef int (*native_call)(XLuaScript* pScript, void* pvCall);
    // Runs pfnCall(&sc, pvCall) with sc's state switched to L, the thread that made the call,
    // and switched back afterwards, also when pfnCall raises a Lua error (which then
    // propagates). A call from the own thread runs directly. Returns pfnCall's result count
    // (core/NativeCall.cpp).
    static int call_on_thread(XLuaScript& sc, lua_State* L, native_call pfnCall, void* pvCall);

    // What the host set with luahost::set_log_user.
    static void*& log_user(XLuaScript& sc) { return sc.m_pvLogUser; }
};
} // namespace detail
} // namespace luahost
