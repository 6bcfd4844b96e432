// Log lines about a state: each names its kind and the script and group it belongs to.
#pragma once

#include <stdarg.h>

#include <lua.hpp>

#include "platform/LogLine.h"
#include "core/StateBlock.h"

namespace luahost
{
// The script host and group of a state the library opened; nobody for any other state or null.
//   [-0, +0, -]
log_owner owner_of(lua_State* L);
// A group and its script host, whether or not it has a state.   [-0, +0, -]
log_owner owner_of(XLuaGroup& group);

// Writes a line about L's state (L may be null: the line then has no owner).   [-0, +0, -]
void log_on(lua_State* L, log_kind kind, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// What stopped a script whose protected call ended with status: a spent budget, the memory
// cap, or an error of its own. Read before the host entry is left: leaving the outermost one
// forgets the budget and the cap.   [-0, +0, -]
log_kind stop_kind(const KStateBlock* block, int status);
// The same for an error an operation contained, whose message is on top of L's stack.
//   [-0, +0, -]
log_kind contained_kind(lua_State* L);

// OutPutErrMsgV with a kind: formats with Lua's formatter, adds a traceback of the script
// position and logs at level 0. Without traceback when only_in_script is set and no function
// runs (a report about the host's own call has no script position). 1 when written.
//   [-0, +0, -]
int report_v(lua_State* L, log_kind kind, int only_in_script, const char* format, va_list args);
int report(lua_State* L, log_kind kind, const char* format, ...);
} // namespace luahost
