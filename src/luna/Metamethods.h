// The metamethods of bound classes beyond member access: those bound from C++ (operators,
// "__tostring", "__call", ...) and, for a class that takes them, those scripts put in the class
// table.
#pragma once

#include "Script.h"

// Installs (bOn) or takes away, in the class metatable on top, the forwarders that call the
// class table's metamethods: a forwarder calls the class table's function for its event and
// falls back to what the metatable held before it (a metamethod bound from C++, the class's own
// "__tostring") or to what Lua does without one.   [-0, +0, m]
void LunaSetScriptMetamethods(lua_State* L, const char* pszClassName, int bOn);
