// Which boxes and which descriptors count as a class's own, and where a derived class finds
// what it inherits. Every class test and every inherited lookup of the binding goes through
// these functions, so that a class that extends another is taught to them in one place.
#pragma once

#include <stdint.h>

#include <string>

#include "LuaClass.h"
#include "Script.h"

// A class bound without KLunaBase (LuaClass.h), as one state knows it: made by the state's first
// LuaClass<T> and freed when the state closes. Its boxes hold a T that no KLunaBase pointer may
// ever reach: the record tells them apart from the boxes of classes deriving from KLunaBase.
struct KLuaClassRecord : KLunaBase::KLunaClass
{
    luahost::detail::class_type Type;
    // The object as an object of pBase, when the class names a base.
    void* (*pfnToBase)(void* pvObject);
    std::string strName;
};

// 1 when pClass is a KLuaClassRecord.   [-0, +0, -]
int LunaIsForeignClass(const KLunaBase::KLunaClass* pClass);
// A new record for a class named pszName, or null when memory ran out. Free it with
// LunaFreeForeignClass.
KLuaClassRecord* LunaNewForeignClass(const char* pszName, const luahost::detail::class_type& type);
void LunaFreeForeignClass(void* pvRecord);
// pvObject, an object of the foreign class pClass, as an object of pTo when pTo is pClass or one
// of its bases; else null.   [-0, +0, -]
void* LunaCastForeign(const KLunaBase::KLunaClass* pClass, void* pvObject,
                      const KLunaBase::KLunaClass* pTo);
// The same for the base whose type tag is pvType.   [-0, +0, -]
void* LunaCastForeignToType(const KLunaBase::KLunaClass* pClass, void* pvObject,
                            const void* pvType);

// 1 when a box made for pBoxClass may be used where pClass is expected: pBoxClass is pClass or
// a class derived from it.   [-0, +0, -]
int LunaClassAccepts(const KLunaBase::KLunaClass* pClass, const KLunaBase::KLunaClass* pBoxClass);

// pvData as one of pClass's own descriptors (never the end marker), else null. Inline: every
// member access and method call tests the descriptor its class table or closure gave.
//   [-0, +0, -]
inline const KLunaBase::KLuaData* LunaOwnDescriptor(const KLunaBase::KLunaClass* pClass,
                                                    const void* pvData)
{
    // Compared as numbers: the address may point anywhere, and it is only read once it is
    // known to be one of the array's entries. One below the array wraps to a large offset.
    uintptr_t uOffset =
        reinterpret_cast<uintptr_t>(pvData) - reinterpret_cast<uintptr_t>(pClass->pLuaData);
    if (uOffset % sizeof(KLunaBase::KLuaData) != 0 ||
        uOffset / sizeof(KLunaBase::KLuaData) >= static_cast<uintptr_t>(pClass->nDataCount))
        return NULL;
    return static_cast<const KLunaBase::KLuaData*>(pvData);
}

// pvData as a descriptor when it is the address of one of the descriptors (never the end
// marker) of pClass or of one of its bases, else null; *ppOwner, when given, becomes the class
// that lists it. pvData is not read: any address may be tested.   [-0, +0, -]
const KLunaBase::KLuaData* LunaClassDescriptor(const KLunaBase::KLunaClass* pClass,
                                               const void* pvData,
                                               const KLunaBase::KLunaClass** ppOwner = NULL);
// The same, the class's own descriptors tested inline first.   [-0, +0, -]
inline const KLunaBase::KLuaData* LunaFindDescriptor(const KLunaBase::KLunaClass* pClass,
                                                     const void* pvData)
{
    const KLunaBase::KLuaData* pLuaData = LunaOwnDescriptor(pClass, pvData);
    if (pLuaData || !pClass->pBase)
        return pLuaData;
    return LunaClassDescriptor(pClass->pBase, pvData);
}

// Replaces the nil on top by the value under the key at the absolute index nKey in the class
// tables of pClass's bases, nearest first, so that a derived class answers its bases' members,
// methods and script functions. The lookups are not raw. A base whose global is not a table has
// nothing to give, and the search goes on past it.   [-1, +1, e]
void LunaPushInheritedMember(lua_State* L, const KLunaBase::KLunaClass* pClass, int nKey);

// Fills the class metatable on top. "__index" and "__newindex" keep the class name as a Lua
// string in their first upvalue (reading the global of that name then hashes nothing) and the
// class's options in their second (0: none; set_class_options changes them). "__gc" is the same
// for every class: the box itself says what it holds.   [-0, +0, m]
void LunaFillClassMetatable(lua_State* L, int nClassTable, const char* pszClassName,
                            lua_CFunction pfnToString, lua_CFunction pfnIndex,
                            lua_CFunction pfnNewIndex);

// Pushes the info table "GetDataInfo" gives for the member pLuaData of the class pszOwner.
//   [-0, +1, m]
void LunaPushDataInfo(lua_State* L, const char* pszOwner, const KLunaBase::KLuaData* pLuaData);
