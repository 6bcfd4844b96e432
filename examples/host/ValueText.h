// Lua value text for printing: what `luahost dump` and `luahost run` show of a value.
#pragma once

#include <string>

#include <lua.hpp>

// The value at nIndex as Lua source text: tables with sorted keys, nested tables indented by
// two spaces per level, strings quoted with every byte that is not printable escaped.
//   [-0, +0, m]
std::string ValueText(lua_State* L, int nIndex);
