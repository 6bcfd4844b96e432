// Script functions as std::function, and std::function as Lua functions (included by
// LuaTyped.h).
//
// A std::function<R(A...)> parameter (or call result, or element) takes a Lua function and
// holds a handle on it (XLuaRef), shared by its copies. Calling it from C++ is a typed call of
// that function, run as every host entry is (the error guard, the budgets, the memory cap's
// recovery): its arguments cross through their traits, its result is read as R (a std::tuple
// as several results, void as none). A call that fails (the script raised, the result is no R,
// the state closed) is logged, as for LuaCall, and gives R() (an empty std::optional, 0, ""):
// take std::optional<T> results to tell a failure from a value.
//
// Pushed (a native's result, a call's argument), an empty std::function is nil, one made from
// a Lua function of the same state is that function again, and any other becomes a typed native
// of its own that calls it (named "callback" in reports).
#pragma once

#include <memory>

#include "LuaTyped.h"

namespace LuaTypedDetail
{
// A callback's call and what it gives: R, none for void, several results for a std::tuple.
template <typename R> struct KCallbackCall
{
    static_assert(std::is_default_constructible<R>::value,
                  "a callback's failure gives R(): its result type must be default-constructible");
    static constexpr bool bMapped = KLuaTrait<R>::bMapped;
    static constexpr bool bHoldsView = KHoldsView<R>::value;
    template <typename... A> static R Call(const XLuaRef& ref, const A&... args)
    {
        std::optional<R> result =
            RunTypedCall<R>(nullptr, nullptr, &ref, nullptr, "callback", args...);
        return result ? std::move(*result) : R();
    }
};
template <> struct KCallbackCall<void>
{
    static constexpr bool bMapped = true;
    static constexpr bool bHoldsView = false;
    template <typename... A> static void Call(const XLuaRef& ref, const A&... args)
    {
        RunTypedCall<>(nullptr, nullptr, &ref, nullptr, "callback", args...);
    }
};
template <typename... T> struct KCallbackCall<std::tuple<T...>>
{
    static constexpr bool bMapped = (KLuaTrait<T>::bMapped && ...);
    static constexpr bool bHoldsView = (KHoldsView<T>::value || ...);
    template <typename... A> static std::tuple<T...> Call(const XLuaRef& ref, const A&... args)
    {
        std::optional<std::tuple<T...>> result =
            RunTypedCall<T...>(nullptr, nullptr, &ref, nullptr, "callback", args...);
        return result ? std::move(*result) : std::tuple<T...>();
    }
};

// The callable of a std::function read from a Lua function: a share of one handle on it.
template <typename R, typename... A> struct KScriptFunction
{
    std::shared_ptr<const XLuaRef> pFunction;
    R operator()(A... args) const { return KCallbackCall<R>::Call(*pFunction, args...); }
};
} // namespace LuaTypedDetail

template <typename R, typename... A> struct KLuaTrait<std::function<R(A...)>>
{
    typedef std::function<R(A...)> TFunction;
    typedef LuaTypedDetail::KScriptFunction<R, A...> TScript;
    static constexpr bool bMapped = LuaTypedDetail::KCallbackCall<R>::bMapped &&
                                    (KLuaTrait<typename std::decay<A>::type>::bMapped && ...);
    static const char* Name() { return "function"; }
    static void Push(lua_State* L, const TFunction& f)
    {
        if (!f)
            return lua_pushnil(L);
        const TScript* pScript = f.template target<TScript>();
        if (pScript && pScript->pFunction->BelongsTo(L))
        {
            pScript->pFunction->Push(L);
            return;
        }
        if (!LuaTypedDetail::PushNative<1>(L, TFunction(f), nullptr, '.', "callback"))
            lua_pushnil(L);
    }
    static bool Test(lua_State* L, int n) { return lua_type(L, n) == LUA_TFUNCTION; }
    // The handle is taken before anything else is made: its registry slot is the step that can
    // run out of memory.
    static TFunction Read(lua_State* L, int n)
    {
        static_assert(!LuaTypedDetail::KCallbackCall<R>::bHoldsView,
                      "a callback's text result outlives the call's stack: return std::string");
        XLuaRef ref(L, n);
        std::shared_ptr<const XLuaRef> pRef = std::make_shared<const XLuaRef>(std::move(ref));
        return TFunction(TScript{std::move(pRef)});
    }
};
