// The binding's answer to a request of a script that it refuses (arguments that fail a check,
// a member that cannot be read or written, a method called the wrong way): what the owning
// script object's error policy says.
#pragma once

#include "Script.h"

// Logs the report with a traceback as OutPutErrMsgF does and returns 0, the script's result
// count; under KE_LUA_ERRORS_RAISE raises the report's text (without its final line feed) as a
// Lua error instead. A state the library did not open always logs.   [-0, +0, e]
int RefuseRequestF(lua_State* L, const char* pszFormat, ...);
// The same for a value the script passed that the binding refuses (an argument, a member's new
// value): the logged report is of the kind refused_argument.   [-0, +0, e]
int RefuseArgumentF(lua_State* L, const char* pszFormat, ...);
// 1 when refusals on L's state raise.   [-0, +0, -]
int RefusalsRaise(lua_State* L);
