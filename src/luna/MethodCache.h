// What a box keeps in its own table: the method closures (reading a method from a box makes its
// closure once, and every later read of that method from the same box gives that closure
// again) and the fields scripts give the object of a class that takes them.
#pragma once

#include "Script.h"

// Pushes the closure of pfnDispatcher, the dispatcher of pClass, for the method pLuaData (of
// pClass or one of its bases) of pObject, the object of the box at the absolute index nBox, whose
// block is pvBox: the closure an earlier read made, or a new one, which the box then keeps. The
// closure's upvalues are the object, the descriptor and the box. The box's environment stays
// beneath it: the "__index" that asks returns the top value alone, so nothing is taken away.
//   [-0, +2, m]
void LunaPushMethodClosure(lua_State* L, int nBox, void* pvBox, KLunaBase* pObject,
                           const KLunaBase::KLunaClass* pClass, const KLunaBase::KLuaData* pLuaData,
                           lua_CFunction pfnDispatcher);

// The functions below take nBox, the absolute index of a box the library made: one of its
// header bytes says whether the box has a table of its own.
// Pushes the script field named by the string at the absolute index nKey of the box at nBox,
// or nil.   [-0, +1, -]
void LunaPushScriptField(lua_State* L, int nBox, int nKey);
// Stores the value at nValue (nil drops the field) as the script field named by the string at
// nKey of the box at nBox. Absolute indices.   [-0, +0, m]
void LunaSetScriptField(lua_State* L, int nBox, int nKey, int nValue);
// Drops every field (and kept closure) of the box at nBox, whose object is gone.   [-0, +0, -]
void LunaDropScriptFields(lua_State* L, int nBox);
