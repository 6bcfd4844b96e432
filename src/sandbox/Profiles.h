// Opening a state's libraries by profile, and the pieces of the library's own that profiles and
// budgets put in place of standard functions.
#pragma once

#include <lua.hpp>

// Opens the libraries of the profile at index 1 (a light userdata: KLuaProfile*), takes out
// what an untrusted profile removes and bounds the pattern functions. Run protected.
int OpenProfileLibraries(lua_State* L);

// Replaces the pattern functions of the "string" table on top with bounded ones.   [-0, +0, m]
void BoundPatternFunctions(lua_State* L);

// Counts each resume of the "coroutine" table on top (resume, and calls of wrapped
// coroutines) as a level of the call-depth limit, where Lua itself does not.   [-0, +0, m]
void BoundCoroutineNesting(lua_State* L);

// Pushes the traceback function the library keeps for its own reports when scripts do not see
// the debug library, or when a budget ran out; 1 when pushed, else 0.   [-0, +(1|0), -]
int PushLibraryTraceback(lua_State* L);

namespace luahost
{
// Calls upvalue 1 with the arguments as one level of the call-depth limit. The upvalue is an
// ordinary Lua value: whatever a script puts there is only called.
int counted_call(lua_State* L);
// Replaces the function pszName of the table on top by a counted_call closure of it; nothing
// when the field holds no function.   [-0, +0, m]
void count_calls_of(lua_State* L, const char* pszName);
// Counts the calls of the standard functions that call back into Lua where Lua does not count
// them itself (LuaJIT); the state's libraries are open.   [-0, +0, m]
void count_calling_functions(lua_State* L);
// Puts the library's table.sort (a level of the call depth, its comparisons charged) and
// collectgarbage (its collections run in charged steps under a budget; bUntrusted: without the
// options that stop the collector) in place of Lua's, charges string.format's work on PUC Lua,
// and keeps the functions that charge_library_work replaces.   [-0, +0, m]
void bound_library_work(lua_State* L, int bUntrusted);
// Replaces the standard functions whose work in one call scripts control (string.rep, sub,
// upper, lower, reverse, table.concat, insert, maxn, os.date, tonumber; on PUC Lua also
// table.remove, foreach, foreachi, load and loadstring) by ones that charge it, where the
// profile's functions are still in place.
//   [-0, +0, m]
void charge_library_work(lua_State* L);
} // namespace luahost

// xpcall whose message handler is not run for an exhausted budget: the handler would run with
// the budget's hook off. Stored as the global "xpcall" by profiles and by budgets.
int BudgetedXpcall(lua_State* L);
