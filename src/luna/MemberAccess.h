// The steps of a member read or write that every bound class shares, whether it derives from
// KLunaBase or not: the class table's value under the key, functions read through objects, and
// what a key the class does not have gives (a report, a script field, or a quiet nil).
#pragma once

#include <stdint.h>

#include "Script.h"

// Takes the key at index 2 (a number turns into its text in place: obj[1] is the member named
// "1") and pushes the class table and the class table's value under the key. The get is not
// raw, and the class table has no type test: a metatable on it takes part in the lookup. 1; 0
// after the report when the key is neither string nor number.   [-0, +(2|0), e]
int LunaPushClassMember(lua_State* L, const char* pszClassName);
// The key at index 2 as text, once LunaPushClassMember took it: the reports' name of the member.
//   [-0, +0, -]
inline const char* LunaKeyText(lua_State* L)
{
    return lua_tolstring(L, 2, NULL);
}

// The report for a box that yields no object: one whose object the host destroyed names the
// member (and drops the fields scripts gave the object); anything else is no self.
//   [-0, +0, e]
void LunaReportNoSelf(lua_State* L, int bDestroyed, const char* pszClassName, const char* pszKey,
                      const char* pszNoSelf);

// A function the class table holds under the key, on top, read through the box at index 1. A
// C function (a native, a closure of Lua's own libraries) stays as it is, a Lua function with an
// upvalue receives the box as its first, and a static function of the class is refused. 1 with
// the result on top; 0 after the report.   [-0, +0, e]
int LunaIndexFunction(lua_State* L, const char* pszClassName, const char* pszKey);

// The value on top, the class table's under the key, is no member: a script field of the box at
// index 1 when the class takes them, a quiet nil when probes are quiet, else the report. 1 with
// the result on top; 0 after the report.   [-0, +0, e]
int LunaIndexMissing(lua_State* L, const char* pszClassName, const char* pszKey);

// The write of the value at index 3 under the key at index 2 names no member (the class table's
// value is on top): stored as a script field of the box at index 1 when the class takes them and
// the key is not the class's, else reported. pvObject is the box's object, null when it has none
// (bDestroyed: the host destroyed it).   [-0, +0, e]
void LunaNewIndexMissing(lua_State* L, const char* pszClassName, const char* pszKey,
                         const void* pvObject, int bDestroyed);

// The class_option bits of the class whose "__index" or "__newindex" closure runs (its second
// upvalue), with the binding's own: LUNA_OPTION_STATICS once the class has a static function.
//   [-0, +0, -]
inline unsigned int LunaOptionsOf(const void* pvValue)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(pvValue));
}
inline void* LunaOptionsValue(unsigned int uOptions)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(uOptions));
}
inline unsigned int LunaClassOptions(lua_State* L)
{
    return LunaOptionsOf(lua_touserdata(L, lua_upvalueindex(2)));
}
const unsigned int LUNA_OPTION_STATICS = 0x10000u;
// Adds uBits to the options of the class pszClassName in L. 1; 0 when it is not registered.
//   [-0, +0, -]
int LunaAddClassOptions(lua_State* L, const char* pszClassName, unsigned int uBits);
// 1 when a read of a missing key of a class with these options gives nil quietly.
//   [-0, +0, -]
int LunaProbesQuiet(lua_State* L, unsigned int uOptions);
// 1 when the function at nIndex is a static function of a class.   [-0, +0, -]
int LunaIsStaticFunction(lua_State* L, int nIndex);
