// The internals of typed members: the descriptor entries LUNA_MEMBER and LUNA_PROPERTY
// expand to. Included by LuaMembers.h.
#pragma once

#include "LuaTypedDetail.h"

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
