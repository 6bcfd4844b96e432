// The method closures a box keeps: reading a method from a box makes its closure once, and
// every later read of that method from the same box gives that closure again.
#pragma once

#include "Script.h"

// Pushes the closure of pfnDispatcher for the method pLuaData of pObject, the object of the box
// at the absolute index nBox: the closure an earlier read made, or a new one, which the box then
// keeps. The closure's upvalues are the object, the descriptor and the box.   [-0, +1, m]
void LunaPushMethodClosure(lua_State* L, int nBox, KLunaBase* pObject,
                           const KLunaBase::KLuaData* pLuaData, lua_CFunction pfnDispatcher);
