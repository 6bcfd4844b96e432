// Tracebacks of threads other than the running one, for the failures of coroutines the host
// resumed.
#pragma once

#include <lua.hpp>

// A Lua C function of (thread, message): the message with a traceback of the thread (a
// coroutine that failed: its stack still holds the frames of the error), made as every
// report's traceback is: the debug library's, or the library's own copy where scripts have
// none. The message alone when there is no traceback function.   [-2, +1, e]
int LuaThreadTraceback(lua_State* L);
