// What a host written against the plain Lua C API uses, for the baseline side of the benchmarks.
#pragma once

#include <lua.hpp>

// The message handler a plain host writes: the error with a traceback.
inline int PlainTraceback(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, -1, "traceback");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// A native function that checks its two numbers the plain way.
inline int PlainAdd(lua_State* L)
{
    lua_Number dA = luaL_checknumber(L, 1);
    lua_Number dB = luaL_checknumber(L, 2);
    lua_pushnumber(L, dA + dB);
    return 1;
}
