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

namespace LuaTypedDetail
{
// A data member pointer: its class and its type.
template <typename M> struct KDataMember;
template <typename C, typename T> struct KDataMember<T C::*>
{
    typedef C TClass;
    typedef T TValue;
};

// The member kind GetDataInfo shows for a value of type T.
template <typename T> constexpr int MemberKindOf()
{
    typedef typename std::remove_cv<typename std::remove_reference<T>::type>::type D;
    if constexpr (std::is_same<D, bool>::value)
        return KLunaBase::KE_LUNA_BOOL;
    else if constexpr (std::is_enum<D>::value)
        return KLunaBase::KE_LUNA_ENUM;
    else if constexpr (std::is_floating_point<D>::value)
        return KLunaBase::KE_LUNA_NUMBER;
    else if constexpr (std::is_integral<D>::value && sizeof(D) > 4)
        return KLunaBase::KE_LUNA_INT64;
    else if constexpr (std::is_integral<D>::value && std::is_unsigned<D>::value)
        return KLunaBase::KE_LUNA_DWORD;
    else if constexpr (std::is_integral<D>::value)
        return KLunaBase::KE_LUNA_INTEGER;
    else if constexpr (std::is_same<D, std::string>::value ||
                       std::is_same<D, std::string_view>::value ||
                       std::is_same<D, const char*>::value || std::is_same<D, char*>::value)
        return KLunaBase::KE_LUNA_STRING;
    else
        // A bound object, or a type of the host's own with a trait.
        return KLunaBase::KE_LUNA_CLASS;
}

// A text that Lua owns lives only during the write: a member that kept it would dangle.
template <typename T> constexpr bool IsBorrowedText()
{
    typedef typename std::remove_cv<T>::type D;
    return std::is_pointer<D>::value || std::is_same<D, std::string_view>::value;
}

// What pfnGet and pfnSet hold for a typed member: only that it can be read or written.
inline KLunaBase::KLuaValue TypedMemberReads(KLunaBase*)
{
    KLunaBase::KLuaValue value = {0, nullptr};
    return value;
}
inline void TypedMemberWrites(KLunaBase*, KLunaBase::KLuaValue) {}

template <typename C> C* MemberSelf(KLunaBase* pObject)
{
    static_assert(std::is_base_of<KLunaBase, C>::value,
                  "a member of a bound class derives from KLunaBase");
    return static_cast<C*>(pObject);
}

// ---- Data members ----------------------------------------------------------------------------

template <auto pm> constexpr bool CheckDataMember()
{
    typedef typename KDataMember<decltype(pm)>::TValue T;
    static_assert(!std::is_function<T>::value,
                  "LUNA_MEMBER takes a data member; use LUNA_PROPERTY for member functions");
    CheckMapped<typename std::remove_cv<T>::type>();
    return true;
}

template <auto pm> int PushDataMember(lua_State* L, KLunaBase* pObject)
{
    typedef KDataMember<decltype(pm)> M;
    typedef typename std::remove_cv<typename M::TValue>::type T;
    // The value is read in place: nothing is made that a memory error could jump over.
    KLuaTrait<T>::Push(L, MemberSelf<typename M::TClass>(pObject)->*pm);
    return 1;
}

template <auto pm> int StoreDataMember(lua_State* L, int nIndex, KLunaBase* pObject)
{
    typedef KDataMember<decltype(pm)> M;
    typedef typename M::TValue T;
    if (!KLuaTrait<T>::Test(L, nIndex))
        return 0;
    MemberSelf<typename M::TClass>(pObject)->*pm = KLuaTrait<T>::Read(L, nIndex);
    return 1;
}

// A writable data member's store; a const member has none.
template <auto pm> constexpr KLunaBase::TLunaStore DataMemberStore()
{
    typedef typename KDataMember<decltype(pm)>::TValue T;
    if constexpr (std::is_const<T>::value)
        return nullptr;
    else
    {
        static_assert(!IsBorrowedText<T>(),
                      "a text data member that scripts write is a std::string: a pointer would "
                      "keep a text Lua owns; bind it with LUNA_MEMBER_READONLY");
        return &StoreDataMember<pm>;
    }
}
template <auto pm> constexpr KLunaBase::TLunaSet DataMemberWrites()
{
    if constexpr (std::is_const<typename KDataMember<decltype(pm)>::TValue>::value)
        return nullptr;
    else
        return &TypedMemberWrites;
}

// ---- Properties ------------------------------------------------------------------------------

template <auto pfn> struct KAccessor
{
    typedef LunaDetail::KMember<decltype(pfn)> TMember;
    typedef typename TMember::TClass TClass;
    typedef typename TMember::TResult TResult;
    typedef typename TMember::TArg TArg;
};

template <auto pfnGet> int PushProperty(lua_State* L, KLunaBase* pObject)
{
    typedef KAccessor<pfnGet> A;
    static_assert(A::TMember::nArgs == 0 && !std::is_void<typename A::TResult>::value,
                  "a getter takes nothing and returns the value");
    typedef typename std::decay<typename A::TResult>::type T;
    CheckMapped<T>();
    typename A::TClass* pSelf = MemberSelf<typename A::TClass>(pObject);
    if constexpr (std::is_reference<typename A::TResult>::value ||
                  std::is_trivially_destructible<T>::value)
    {
        // A reference or a value that owns nothing: a memory error of the push has nothing to
        // jump over.
        KLuaTrait<T>::Push(L, (pSelf->*pfnGet)());
        return 1;
    }
    else
    {
        // The value owns memory (a std::string): pushed protected and destroyed before an
        // error of that push goes on, as typed natives' results are.
        PreparePushJob(L);
        int nPushed = -1;
        {
            T value = (pSelf->*pfnGet)();
            KPushJob job = {&PushJobValue<T>, &value};
            nPushed = RunPushJob(L, job);
        }
        if (nPushed < 0)
            return lua_error(L);
        return 1;
    }
}

template <auto pfnSet> int StoreProperty(lua_State* L, int nIndex, KLunaBase* pObject)
{
    typedef KAccessor<pfnSet> A;
    static_assert(A::TMember::nArgs == 1, "a setter takes one value");
    typedef typename A::TArg T;
    CheckMapped<T>();
    if (!KLuaTrait<T>::Test(L, nIndex))
        return 0;
    (MemberSelf<typename A::TClass>(pObject)->*pfnSet)(KLuaTrait<T>::Read(L, nIndex));
    return 1;
}

template <auto pfnGet> constexpr KLunaBase::TLunaPush PropertyPush()
{
    if constexpr (LunaDetail::IsNoAccessor<pfnGet>())
        return nullptr;
    else
        return &PushProperty<pfnGet>;
}
template <auto pfnSet> constexpr KLunaBase::TLunaStore PropertyStore()
{
    if constexpr (LunaDetail::IsNoAccessor<pfnSet>())
        return nullptr;
    else
        return &StoreProperty<pfnSet>;
}
template <auto pfnGet> constexpr KLunaBase::TLunaGet PropertyReads()
{
    if constexpr (LunaDetail::IsNoAccessor<pfnGet>())
        return nullptr;
    else
        return &TypedMemberReads;
}
template <auto pfnSet> constexpr KLunaBase::TLunaSet PropertyWrites()
{
    if constexpr (LunaDetail::IsNoAccessor<pfnSet>())
        return nullptr;
    else
        return &TypedMemberWrites;
}

// A write-only property still needs a push in the descriptor for its writes to take the
// typed path; it is never called, since pfnGet stays null.
inline int PushNothing(lua_State* L, KLunaBase*)
{
    lua_pushnil(L);
    return 1;
}

template <auto pfnGet, auto pfnSet> constexpr int PropertyKind()
{
    static_assert(!LunaDetail::IsNoAccessor<pfnGet>() || !LunaDetail::IsNoAccessor<pfnSet>(),
                  "a property has a getter, a setter or both");
    if constexpr (!LunaDetail::IsNoAccessor<pfnGet>())
        return MemberKindOf<typename KAccessor<pfnGet>::TResult>();
    else
        return MemberKindOf<typename KAccessor<pfnSet>::TArg>();
}
template <auto pfnGet, auto pfnSet> constexpr KLunaBase::TLunaPush PropertyPushEntry()
{
    if constexpr (LunaDetail::IsNoAccessor<pfnGet>())
        return &PushNothing;
    else
        return PropertyPush<pfnGet>();
}
} // namespace LuaTypedDetail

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
