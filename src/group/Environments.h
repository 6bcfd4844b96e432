// Per-file environments: the globals that hold them and the metamethods that make them see
// the global table.
#pragma once

#include <lua.hpp>

// Pushes the name of the environment global of a script id, "_FILE_<id>": a load that reads
// and writes the global makes the name once.   [-0, +1, m]
void PushEnvName(lua_State* L, unsigned long dwScriptID);
// Pushes the environment global of a script id ("_FILE_<id>"), read raw: the global table's
// metamethods never see the group's bookkeeping.   [-0, +1, m]
void GetEnvGlobal(lua_State* L, unsigned long dwScriptID);
// Stores the top value, raw, as the environment global of a script id and pops it.
//   [-1, +0, m]
void SetEnvGlobal(lua_State* L, unsigned long dwScriptID);

// "__index" of every environment: a name the file did not define is read from the global
// table (not raw); keys without a text form read as nil. One result.
int LuaEnvIndex(lua_State* L);
// "__newindex" of every environment: "me", "him" and "it" go raw to the global table,
// everything else raw into the environment. No results.
int LuaEnvNewIndex(lua_State* L);
