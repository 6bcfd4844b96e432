// The internals of object binding: member-pointer plumbing the LUNA_* macros use.
// Included by LunaBinding.h.
#pragma once

#include <stdarg.h>

#include <stddef.h>

#include <map>
#include <new>
#include <string>
#include <typeinfo>
#include <type_traits>
#include <vector>

#include <lua.hpp>

#include "Platform.h"
#include "ScriptHost.h"

namespace LunaDetail
{
// The parameter type of a one-parameter function, without const and reference.
template <typename... A> struct KFirstArg
{
    typedef void T;
};
template <typename A0, typename... A> struct KFirstArg<A0, A...>
{
    typedef typename std::remove_cv<typename std::remove_reference<A0>::type>::type T;
};

// What a member-function pointer calls: its class, result and parameters.
template <typename C, typename R, typename... A> struct KMemberBase
{
    typedef C TClass;
    typedef R TResult;
    typedef typename KFirstArg<A...>::T TArg;
    static const int nArgs = sizeof...(A);
};
template <typename T> struct KMember;
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...)> : KMemberBase<C, R, A...>
{
};
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...) const> : KMemberBase<C, R, A...>
{
};
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...) noexcept> : KMemberBase<C, R, A...>
{
};
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...) const noexcept> : KMemberBase<C, R, A...>
{
};

// NULL, 0 and nullptr given for an accessor: the member has no such accessor.
template <auto pfn> constexpr bool IsNoAccessor()
{
    return std::is_integral<decltype(pfn)>::value || std::is_null_pointer<decltype(pfn)>::value;
}

// The alignment lua_newuserdata gives its blocks; a copy inside a box gets no more.
union KUserdataAlignment
{
    double d;
    void* p;
    long l;
};

template <typename T> constexpr bool IsIntegerLike()
{
    return std::is_same<T, int>::value || std::is_same<T, unsigned int>::value ||
           std::is_same<T, bool>::value;
}
} // namespace LunaDetail
