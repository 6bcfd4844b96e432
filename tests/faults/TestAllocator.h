// The Lua allocator of fault-injection builds (LUAHOST_FAULT_INJECTION): Init opens its states on
// it, and tests tell it when to start refusing memory. Not part of the public interface; the
// library is built with it only for the fault tests.
#pragma once

#include <lua.hpp>

#include "Platform.h"

// Opens a state on the test allocator, with the same panic function as luaL_newstate, except
// that a panic aborts: an error that escaped every protected call is a crash the tests must see.
lua_State* LuaTestNewState();

// From now on the calling thread's states get nAllowed more blocks (or growths of a block), and
// the requests after those are refused: all of them when bPersistent is nonzero, else only the
// first. A negative nAllowed refuses nothing. Freeing and shrinking always succeed, as Lua
// requires. The setting is per thread, so states on other threads are not disturbed.
LUAHOST_API void LuaTestFailAllocations(long nAllowed, int bPersistent);

// The number of requests refused on the calling thread since the last LuaTestFailAllocations.
LUAHOST_API long LuaTestRefusedAllocations();
