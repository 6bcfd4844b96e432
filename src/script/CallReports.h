// The report of a call whose path holds no function: what the log gets, and what
// LuaGetLastError then says.
#pragma once

#include <lua.hpp>

namespace luahost
{
// The value at index value is what the label names (label_format and its arguments: GlobalFunction
// "Config.speed") and it is no `expected` (a "function", a "table"). Logs "[script]<label> not
// found!" as a report about the script (say_what: "[script]<label> is a number, not a
// function!" for a value other than nil, without a traceback when no script runs) and keeps
// "<label> not found!" or "<label> is a number, not a function!" as the state's last error.
//   [-0, +0, -]
void report_not_found(lua_State* L, int value, const char* expected, int say_what,
                      const char* label_format, ...) __attribute__((format(printf, 5, 6)));
} // namespace luahost
