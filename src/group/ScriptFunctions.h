// The group's script-side functions: the bodies of the globals Require, DoScript, Import,
// FreeScript and Log. None raises a Lua error of its own; failures are failed-check lines.
#pragma once

#include <lua.hpp>

int LuaInclude(lua_State* L);    // Require(path): loads the file unless it is loaded
int LuaDoScript(lua_State* L);   // DoScript(path): loads or runs the file again
int LuaImport(lua_State* L);     // Import(path): the file's environment, loading it first
int LuaFreeScript(lua_State* L); // FreeScript(path): drops the file's environment
int LuaLog(lua_State* L);        // Log(...): the arguments joined by tabs, at level 3
