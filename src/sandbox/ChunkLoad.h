// Compiling chunks for scripts: precompiled chunks refused in states for untrusted scripts, and
// the parse fed in pieces whose bytes are charged to the running entry's budget.
#pragma once

#include <stddef.h>

#include <lua.hpp>

namespace luahost
{
// What every refusal of a precompiled chunk says: Lua 5.1's loader is not safe against hostile
// bytes.
inline constexpr const char* binary_chunk_refused = "attempt to load a binary chunk";

// Anchors the refusal's message in the registry of a state for untrusted scripts.
//   [-0, +0, m]
void keep_refusal_message(lua_State* L);

// 1 when L's state was opened for untrusted scripts, which get no precompiled chunk from any
// source.   [-0, +0, -]
int refuses_binary_chunks(lua_State* L);

// Compiles uSize bytes as luaL_loadbuffer does, with the refusal and the charging above.
// Returns lua_load's status, with the chunk or the error message pushed.   [-0, +1, m]
int load_chunk(lua_State* L, const char* pcChunk, size_t uSize, const char* pszName);

// load(reader [, chunkname]) and loadstring(text [, chunkname]) with the refusal and the
// charging; load's reader calls back into Lua, so each load is a level of the call depth.
int charged_load(lua_State* L);
int charged_loadstring(lua_State* L);
} // namespace luahost
