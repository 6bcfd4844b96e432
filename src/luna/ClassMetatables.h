// The set of class metatables registered in a state. A userdata is an object box only when its
// metatable is in this set, so userdata made by other code is never decoded as a box.
#pragma once

#include <lua.hpp>

// Marks the table at nIndex as a class metatable of L.   [-0, +0, m]
void LunaAddClassMetatable(lua_State* L, int nIndex);

// 1 when the value at nIndex is a full userdata whose metatable is a class metatable of L.
//   [-0, +0, -]
int LunaIsObjectBox(lua_State* L, int nIndex);
