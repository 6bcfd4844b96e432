// The end of every native call the library dispatches (checked natives, bound methods, typed
// natives): a yield the native asked for is made here, once its body has returned.
#pragma once

#include <lua.hpp>

// nResults when no yield was asked for; else lua_yield's result with the top nResults values
// yielded, to be returned at once by the C function Lua called. On the main thread the request
// is refused (RefuseRequestF) and the call gives no results.   [-0, +0, e]
int LuaFinishNative(lua_State* L, int nResults);
