// Typed members of bound classes: data members bound by pointer to member, and properties made
// of a getter and a setter with ordinary C++ types. Their values cross through KLuaTrait<T>
// (LuaTraits.h), as the typed layer's arguments and results do; they go in the descriptor list
// between LUNA_CLASS_BEGIN and LUNA_CLASS_END beside the LUNA_DATA_* and LUNA_FUNC entries.
//
//     LUNA_MEMBER("speed", "metres per second", &KUnit::m_dSpeed)      read and write
//     LUNA_MEMBER_READONLY("id", "unit id", &KUnit::m_nId)             read only
//     LUNA_PROPERTY("name", "display name", &KUnit::GetName, &KUnit::SetName)
//     LUNA_PROPERTY("level", "current level", &KUnit::GetLevel, NULL)  read only
//
// Types: any with a trait; integers of every width (64-bit ones exact within 2^53), float and
// double, bool, enumerations, std::string, and for reading const char* and std::string_view; a
// const data member is read-only. A write is tested as a typed parameter is: the value must be of
// the member's Lua type (a string is no number, a number is no string), within the range of an
// integer member (fractions truncate toward zero); anything else is refused with the report
// "[LUNA]<K>:name Error value refused: <type>!" (for an enumeration declared with LUAHOST_ENUM,
// "... refused: <type>, <enumeration> expected!") and the member keeps its value. GetDataInfo
// gives "Type" Integer, Dword (unsigned up to 32 bits), Int64, Number, Bool, Enum or String
// (Class for bound objects and types of the host's own that have a trait).
// An exception thrown by a getter or setter (or by a std::string running out of memory)
// becomes a Lua error with what() as its message, as for every accessor.
#pragma once

#include "LuaTyped.h"
#include "LuaMembersDetail.h"

// A data member bound by pointer to member: read and write (read only when it is const).
#define LUNA_MEMBER(name, desc, member)                                                            \
    {name,                                                                                         \
     LuaTypedDetail::CheckDataMember<member>()                                                     \
         ? LuaTypedDetail::MemberKindOf<LuaTypedDetail::KDataMember<decltype(member)>::TValue>()   \
         : 0,                                                                                      \
     desc,                                                                                         \
     LuaTypedDetail::DataMemberWrites<member>(),                                                   \
     &LuaTypedDetail::TypedMemberReads,                                                            \
     NULL,                                                                                         \
     luahost::detail::expected_name<LuaTypedDetail::KDataMember<decltype(member)>::TValue>(),      \
     NULL,                                                                                         \
     NULL,                                                                                         \
     &LuaTypedDetail::PushDataMember<member>,                                                      \
     LuaTypedDetail::DataMemberStore<member>()},
// A data member scripts read but never write.
#define LUNA_MEMBER_READONLY(name, desc, member)                                                   \
    {name,                                                                                         \
     LuaTypedDetail::CheckDataMember<member>()                                                     \
         ? LuaTypedDetail::MemberKindOf<LuaTypedDetail::KDataMember<decltype(member)>::TValue>()   \
         : 0,                                                                                      \
     desc,                                                                                         \
     NULL,                                                                                         \
     &LuaTypedDetail::TypedMemberReads,                                                            \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     &LuaTypedDetail::PushDataMember<member>,                                                      \
     NULL},
// A member read through a getter and written through a setter, member functions of the class
// with any mapped types (const or not); either may be NULL: without a setter the member is
// read only.
#define LUNA_PROPERTY(name, desc, getter, setter)                                                  \
    {name,                                                                                         \
     LuaTypedDetail::PropertyKind<getter, setter>(),                                               \
     desc,                                                                                         \
     LuaTypedDetail::PropertyWrites<setter>(),                                                     \
     LuaTypedDetail::PropertyReads<getter>(),                                                      \
     NULL,                                                                                         \
     luahost::detail::property_expected_name<getter, setter>(),                                    \
     NULL,                                                                                         \
     NULL,                                                                                         \
     LuaTypedDetail::PropertyPushEntry<getter, setter>(),                                          \
     LuaTypedDetail::PropertyStore<setter>()},

// Class binding beyond the descriptor lists: constructors, operators, enumerations, the builder.
#include "LuaClass.h"
