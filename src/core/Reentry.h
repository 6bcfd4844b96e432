// Whether a script of a state runs: operations that close or replace the state must not run
// then, since the running code and every frame below it live in that state.
#pragma once

#include <lua.hpp>

// 1 when a function runs on L: a script, a finaliser, a native or a method called from one.
// L is the thread the caller works on (during a native call from a coroutine, that coroutine).
//   [-0, +0, -]
inline int ScriptIsRunning(lua_State* L)
{
    lua_Debug ar;
    return lua_getstack(L, 0, &ar) != 0;
}
