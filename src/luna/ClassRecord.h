// Which boxes and which descriptors count as a class's own, and where a derived class finds
// what it inherits. Every class test and every inherited lookup of the binding goes through
// these functions, so that a class that extends another is taught to them in one place.
#pragma once

#include "Script.h"

// 1 when a box made for pBoxClass may be used where pClass is expected: pBoxClass is pClass or
// a class derived from it.   [-0, +0, -]
int LunaClassAccepts(const KLunaBase::KLunaClass* pClass, const KLunaBase::KLunaClass* pBoxClass);

// pvData as a descriptor when it is the address of one of the descriptors (never the end
// marker) of pClass or of one of its bases, else null; *ppOwner, when given, becomes the class
// that lists it. pvData is not read: any address may be tested.   [-0, +0, -]
const KLunaBase::KLuaData* LunaClassDescriptor(const KLunaBase::KLunaClass* pClass,
                                               const void* pvData,
                                               const KLunaBase::KLunaClass** ppOwner = NULL);

// Replaces the nil on top by the value under the key at the absolute index nKey in the class
// tables of pClass's bases, nearest first, so that a derived class answers its bases' members,
// methods and script functions. The lookups are not raw. A base whose global is not a table has
// nothing to give, and the search goes on past it.   [-1, +1, e]
void LunaPushInheritedMember(lua_State* L, const KLunaBase::KLunaClass* pClass, int nKey);
