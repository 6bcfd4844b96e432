// Tracebacks of threads other than the running one, for the failures of coroutines the host
// resumed.
#pragma once

#include <lua.hpp>

// Replaces the error message on top with the message and a traceback of the thread at nThread
// (a coroutine that failed: its stack still holds the frames of the error), made as every
// report's traceback is: the debug library's, or the library's own copy where scripts have none.
// On any failure the message stays as it is.   [-1, +1, m]
void AddThreadTraceback(lua_State* L, int nThread);
