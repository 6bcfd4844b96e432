// Overload sets: several callables under one name (included by LuaTyped.h).
//
//   LuaRegisterFunction(sc, "Spawn", LuaOverload([](int nX, int nY) { ... },
//                                                [](const std::string& strName) { ... }));
//   LuaRegisterMethod<KUnit>(sc, "Hit", LuaOverload(&KUnit::Hit, &KUnit::HitWith));
//
// A call runs the first candidate, in the order given, whose parameters all pass their tests
// and which leaves no argument over (a candidate with two parameters does not take three
// arguments; a std::optional parameter may be missing). When none fits the call is refused like
// a native's arguments, with a report naming the arguments and every candidate:
// "[script] error param when call function Spawn: no overload takes (number, string);
// candidates are Spawn(integer, integer), Spawn(string)".
//
// The choosing is open to other bindings of the library (constructors of bound classes):
// FirstFitting picks among parameter lists, DescribeCandidates writes their signatures and
// RefuseOverload reports.
#pragma once

#include <algorithm>

#include "LuaTyped.h"

namespace LuaTypedDetail
{
template <typename... F> struct KOverloadSet
{
    std::tuple<F...> fns;
};

// How many stack positions a parameter list takes.
template <typename... A> constexpr int SlotCount(std::tuple<A...>*)
{
    return (0 + ... + (KParam<A>::bSlot ? 1 : 0));
}

template <typename... A, size_t... I>
bool ArgumentsFitAt(lua_State* L, int nFirst, std::index_sequence<I...> seq)
{
    if (lua_gettop(L) - nFirst + 1 > SlotCount(static_cast<std::tuple<A...>*>(nullptr)))
        return false;
    std::array<int, sizeof...(A)> aPos = Positions<A...>(nFirst);
    TExplain pfnExplain = nullptr;
    return FirstMisfit<A...>(L, aPos, &pfnExplain, seq) == 0;
}
// 1 when the arguments from nFirst on fit the parameter list A...: every test passes and no
// argument is left over.   [-0, +0, -]
template <typename... A> bool ArgumentsFit(lua_State* L, int nFirst, std::tuple<A...>*)
{
    return ArgumentsFitAt<A...>(L, nFirst, std::index_sequence_for<A...>());
}

// The index of the first parameter list (each a std::tuple of parameter types) that the
// arguments from nFirst on fit, or -1.   [-0, +0, -]
template <typename... TArgs> int FirstFitting(lua_State* L, int nFirst)
{
    int nIndex = 0;
    int nFound = -1;
    (void)((ArgumentsFit(L, nFirst, static_cast<TArgs*>(nullptr)) ? ((nFound = nIndex), false)
                                                                  : (++nIndex, true)) &&
           ...);
    return nFound;
}

// Appends pszText to the text in psz (of uSize bytes), cut to fit.
inline void AppendText(char* psz, size_t uSize, const char* pszText)
{
    size_t uUsed = strlen(psz);
    if (uUsed + 1 < uSize)
        snprintf(psz + uUsed, uSize - uUsed, "%s", pszText);
}

template <typename A> void AppendParam(char* psz, size_t uSize, int& nSlot, int nSkip)
{
    if constexpr (KParam<A>::bSlot)
    {
        if (nSlot++ < nSkip)
            return;
        if (nSlot - 1 > nSkip)
            AppendText(psz, uSize, ", ");
        AppendText(psz, uSize, KLuaTrait<typename KParam<A>::T>::Name());
    }
    else
    {
        (void)psz, (void)uSize, (void)nSlot, (void)nSkip;
    }
}
// Appends "Name(integer, string)" for the parameter list A..., its first nSkip positions (an
// object a method is called on) left out.
template <typename... A>
void AppendSignature(char* psz, size_t uSize, const char* pszName, int nSkip, std::tuple<A...>*)
{
    int nSlot = 0;
    AppendText(psz, uSize, pszName);
    AppendText(psz, uSize, "(");
    (AppendParam<A>(psz, uSize, nSlot, nSkip), ...);
    AppendText(psz, uSize, ")");
}
// Writes the signatures of the parameter lists TArgs..., separated by ", ", into psz.
template <typename... TArgs>
void DescribeCandidates(char* psz, size_t uSize, const char* pszName, int nSkip)
{
    psz[0] = '\0';
    int nIndex = 0;
    ((AppendText(psz, uSize, nIndex++ ? ", " : ""),
      AppendSignature(psz, uSize, pszName, nSkip, static_cast<TArgs*>(nullptr))),
     ...);
}

// An overload set as a native: the candidates' checks and needs together, and the choice.
template <typename... F> struct KNativeKind<KOverloadSet<F...>>
{
    static_assert(sizeof...(F) > 0, "an overload set has candidates");
    static constexpr bool Check() { return (KNativeKind<F>::Check() && ...); }
    static constexpr bool bNeedsScript = (KNativeKind<F>::bNeedsScript || ...);
    static constexpr int nResults = std::max({KNativeKind<F>::nResults...});
    static constexpr bool bOwnsResult = (KNativeKind<F>::bOwnsResult || ...);
    static constexpr bool bObjectFirst = (KNativeKind<F>::bObjectFirst && ...);

    // The picked candidate's arguments passed their tests while it was picked: they are read
    // from the stack.
    template <typename G> static int CallPicked(lua_State* L, XLuaScript* psc, G& fn)
    {
        typedef typename KNativeKind<G>::TArgs TArgs;
        typename KArgSlots<TArgs>::TRead slots;
        return CallNative<typename KNativeKind<G>::TResult>(
            L, psc, fn, static_cast<TArgs*>(nullptr), slots,
            std::make_index_sequence<std::tuple_size<TArgs>::value>());
    }
    template <size_t... I>
    static int RunPicked(lua_State* L, XLuaScript* psc, KOverloadSet<F...>& set, int nPick,
                         std::index_sequence<I...>)
    {
        int nPushed = 0;
        (void)((static_cast<int>(I) == nPick
                    ? ((nPushed = CallPicked(L, psc, std::get<I>(set.fns))), false)
                    : true) &&
               ...);
        return nPushed;
    }
    static int Refuse(lua_State* L, const char* pszName)
    {
        char szCandidates[512];
        DescribeCandidates<typename KNativeKind<F>::TArgs...>(
            szCandidates, sizeof(szCandidates), pszName, strchr(pszName, ':') ? 1 : 0);
        return RefuseOverload(L, pszName, 1, szCandidates);
    }
    static int Run(lua_State* L, XLuaScript* psc, KOverloadSet<F...>& set, const char* pszName)
    {
        int nPick = FirstFitting<typename KNativeKind<F>::TArgs...>(L, 1);
        if (nPick < 0)
            return Refuse(L, pszName);
        return RunPicked(L, psc, set, nPick, std::index_sequence_for<F...>());
    }
};
} // namespace LuaTypedDetail

// An overload set of the callables fns (functions, lambdas, member functions), for
// LuaRegisterFunction, LuaRegisterTableFunction and LuaRegisterMethod. The callables are
// copied or moved into the set.
template <typename... F>
LuaTypedDetail::KOverloadSet<typename std::decay<F>::type...> LuaOverload(F&&... fns)
{
    return {std::tuple<typename std::decay<F>::type...>(std::forward<F>(fns)...)};
}

namespace luahost
{
template <typename... F> auto Overload(F&&... fns)
{
    return LuaOverload(std::forward<F>(fns)...);
}
template <typename... F> auto overload(F&&... fns)
{
    return LuaOverload(std::forward<F>(fns)...);
}
} // namespace luahost
