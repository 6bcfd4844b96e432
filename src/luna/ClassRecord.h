// Which boxes and which descriptors count as a class's own. Every class test of the binding
// goes through these two functions, so that a class that extends another is taught to them in
// one place.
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
