// Standard containers as Lua tables, both ways, through KLuaTrait (LuaTraits.h). Every crossing
// is a copy: a container pushed becomes a new table, and a table read becomes a new container;
// neither side sees later changes of the other.
//
//   std::vector, std::deque, std::list   a sequence {v1, v2, ...}: keys 1 to #t (other keys are
//                                         not read)
//   std::array<T, N>                     the same, with exactly N values
//   std::map, std::unordered_map         {[k] = v, ...}: every key and value of the table
//   std::set, std::unordered_set         {[k] = true, ...}: the elements are the keys
//   std::pair, std::tuple                {first, second, ...} (a std::tuple a native returns is
//                                         several results, not a table)
//
// Elements cross through their own traits, so containers nest (a vector of maps of strings to
// pairs). A table is read only when every element fits: the test walks the whole table, raw
// (no metamethod runs), and a refusal names the first element that does not fit, by its key.
#pragma once

#include <array>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "LuaTraits.h"

namespace LuaTypedDetail
{
// Room for one level of a container walk: its key and value.
inline bool RoomForLevel(lua_State* L)
{
    return lua_checkstack(L, 3) != 0;
}

// The first key from 1 to uLen whose value does not fit TElem (0: all fit). The table is at the
// absolute index n.   [-0, +0, -]
template <typename TElem> size_t SequenceMisfit(lua_State* L, int n, size_t uLen)
{
    for (size_t i = 1; i <= uLen; i++)
    {
        lua_rawgeti(L, n, static_cast<int>(i));
        bool bFits = KLuaTrait<TElem>::Test(L, -1);
        lua_pop(L, 1);
        if (!bFits)
            return i;
    }
    return 0;
}

// Explains the misfit at key i of the table at the absolute index n.   [-0, +0, -]
template <typename TElem> void ExplainElement(lua_State* L, int n, size_t i, KMismatch& m)
{
    lua_pushnumber(L, static_cast<lua_Number>(i));
    AppendMismatchKey(m, L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, n, static_cast<int>(i));
    ExplainMismatch<TElem>(L, -1, m);
    lua_pop(L, 1);
}

// A sequence container: vector, deque, list.
template <typename C> struct KLuaSequenceTrait
{
    typedef typename C::value_type TElem;
    static constexpr bool bMapped = KLuaTrait<TElem>::bMapped;
    static const char* Name() { return "table"; }
    static void Push(lua_State* L, const C& c)
    {
        luaL_checkstack(L, 3, "containers nested too deep");
        lua_createtable(L, static_cast<int>(c.size()), 0);
        int i = 0;
        for (const auto& e : c)
        {
            KLuaTrait<TElem>::Push(L, e);
            lua_rawseti(L, -2, ++i);
        }
    }
    static bool Test(lua_State* L, int n)
    {
        n = AbsIndex(L, n);
        return lua_type(L, n) == LUA_TTABLE && RoomForLevel(L) &&
               SequenceMisfit<TElem>(L, n, lua_objlen(L, n)) == 0;
    }
    static void Explain(lua_State* L, int n, KMismatch& m)
    {
        n = AbsIndex(L, n);
        if (lua_type(L, n) != LUA_TTABLE || !RoomForLevel(L))
            return SetMismatch(m, Name(), TypeNameAt(L, n));
        ExplainElement<TElem>(L, n, SequenceMisfit<TElem>(L, n, lua_objlen(L, n)), m);
    }
    static C Read(lua_State* L, int n)
    {
        n = AbsIndex(L, n);
        size_t uLen = lua_objlen(L, n);
        C c;
        if constexpr (std::is_same<C, std::vector<TElem>>::value)
            c.reserve(uLen);
        for (size_t i = 1; i <= uLen; i++)
        {
            lua_rawgeti(L, n, static_cast<int>(i));
            TElem e = KLuaTrait<TElem>::Read(L, -1);
            lua_pop(L, 1);
            c.push_back(std::move(e));
        }
        return c;
    }
};
} // namespace LuaTypedDetail

template <typename T, typename A>
struct KLuaTrait<std::vector<T, A>> : LuaTypedDetail::KLuaSequenceTrait<std::vector<T, A>>
{
};
template <typename T, typename A>
struct KLuaTrait<std::deque<T, A>> : LuaTypedDetail::KLuaSequenceTrait<std::deque<T, A>>
{
};
template <typename T, typename A>
struct KLuaTrait<std::list<T, A>> : LuaTypedDetail::KLuaSequenceTrait<std::list<T, A>>
{
};

// A fixed number of values: a table of another length is refused.
template <typename T, size_t N> struct KLuaTrait<std::array<T, N>>
{
    static_assert(std::is_default_constructible<T>::value,
                  "a std::array element read from Lua is default-constructed first");
    static constexpr bool bMapped = KLuaTrait<T>::bMapped;
    static const char* Name() { return "table"; }
    static void Push(lua_State* L, const std::array<T, N>& a)
    {
        luaL_checkstack(L, 3, "containers nested too deep");
        lua_createtable(L, static_cast<int>(N), 0);
        for (size_t i = 0; i < N; i++)
        {
            KLuaTrait<T>::Push(L, a[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    }
    static bool Test(lua_State* L, int n)
    {
        n = LuaTypedDetail::AbsIndex(L, n);
        return lua_type(L, n) == LUA_TTABLE && lua_objlen(L, n) == N &&
               LuaTypedDetail::RoomForLevel(L) && LuaTypedDetail::SequenceMisfit<T>(L, n, N) == 0;
    }
    static void Explain(lua_State* L, int n, LuaTypedDetail::KMismatch& m)
    {
        n = LuaTypedDetail::AbsIndex(L, n);
        if (lua_type(L, n) != LUA_TTABLE || !LuaTypedDetail::RoomForLevel(L))
            return LuaTypedDetail::SetMismatch(m, Name(), LuaTypedDetail::TypeNameAt(L, n));
        if (lua_objlen(L, n) != N)
        {
            snprintf(m.szExpected, sizeof(m.szExpected), "table of %zu values", N);
            snprintf(m.szGot, sizeof(m.szGot), "table of %zu values",
                     static_cast<size_t>(lua_objlen(L, n)));
            return;
        }
        LuaTypedDetail::ExplainElement<T>(L, n, LuaTypedDetail::SequenceMisfit<T>(L, n, N), m);
    }
    static std::array<T, N> Read(lua_State* L, int n)
    {
        n = LuaTypedDetail::AbsIndex(L, n);
        std::array<T, N> a{};
        for (size_t i = 0; i < N; i++)
        {
            lua_rawgeti(L, n, static_cast<int>(i + 1));
            T e = KLuaTrait<T>::Read(L, -1);
            lua_pop(L, 1);
            a[i] = std::move(e);
        }
        return a;
    }
};

namespace LuaTypedDetail
{
// What a keyed walk found wrong: nothing, a key or a value.
enum KE_KEYED_MISFIT
{
    KE_FITS = 0,
    KE_BAD_KEY = 1,
    KE_BAD_VALUE = 2,
};

// The values of a set's table: true, and nothing else.
struct KSetMark
{
};
} // namespace LuaTypedDetail

template <> struct KLuaTrait<LuaTypedDetail::KSetMark>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "true"; }
    static void Push(lua_State* L, LuaTypedDetail::KSetMark) { lua_pushboolean(L, 1); }
    static bool Test(lua_State* L, int n)
    {
        return lua_type(L, n) == LUA_TBOOLEAN && lua_toboolean(L, n);
    }
    static LuaTypedDetail::KSetMark Read(lua_State*, int) { return LuaTypedDetail::KSetMark(); }
};

namespace LuaTypedDetail
{
// Walks the table at the absolute index n, raw, until a key does not fit K or a value does not
// fit V; then the key and value stay pushed (key below value) and the misfit is returned. When
// everything fits nothing stays pushed.   [-0, +(0|2), -]
template <typename K, typename V> int KeyedMisfit(lua_State* L, int n)
{
    lua_pushnil(L);
    while (lua_next(L, n))
    {
        if (!KLuaTrait<K>::Test(L, -2))
            return KE_BAD_KEY;
        if (!KLuaTrait<V>::Test(L, -1))
            return KE_BAD_VALUE;
        lua_pop(L, 1);
    }
    return KE_FITS;
}

template <typename K, typename V> bool KeyedFits(lua_State* L, int n)
{
    n = AbsIndex(L, n);
    if (lua_type(L, n) != LUA_TTABLE || !RoomForLevel(L))
        return false;
    if (KeyedMisfit<K, V>(L, n) == KE_FITS)
        return true;
    lua_pop(L, 2);
    return false;
}

template <typename K, typename V>
void ExplainKeyed(lua_State* L, int n, const char* pszName, KMismatch& m)
{
    n = AbsIndex(L, n);
    if (lua_type(L, n) != LUA_TTABLE || !RoomForLevel(L))
        return SetMismatch(m, pszName, TypeNameAt(L, n));
    int nMisfit = KeyedMisfit<K, V>(L, n);
    if (nMisfit == KE_FITS)
        return SetMismatch(m, pszName, pszName);
    AppendMismatchKey(m, L, -2);
    if (nMisfit == KE_BAD_KEY)
    {
        snprintf(m.szExpected, sizeof(m.szExpected), "%s key", KLuaTrait<K>::Name());
        snprintf(m.szGot, sizeof(m.szGot), "%s", TypeNameAt(L, -2));
    }
    else
    {
        ExplainMismatch<V>(L, -1, m);
    }
    lua_pop(L, 2);
}

// A map: every key and value of the table.
template <typename C> struct KLuaMapTrait
{
    typedef typename C::key_type TKey;
    typedef typename C::mapped_type TValue;
    static constexpr bool bMapped = KLuaTrait<TKey>::bMapped && KLuaTrait<TValue>::bMapped;
    static const char* Name() { return "table"; }
    static void Push(lua_State* L, const C& c)
    {
        luaL_checkstack(L, 4, "containers nested too deep");
        lua_createtable(L, 0, static_cast<int>(c.size()));
        for (const auto& kv : c)
        {
            KLuaTrait<TKey>::Push(L, kv.first);
            KLuaTrait<TValue>::Push(L, kv.second);
            lua_rawset(L, -3);
        }
    }
    static bool Test(lua_State* L, int n) { return KeyedFits<TKey, TValue>(L, n); }
    static void Explain(lua_State* L, int n, KMismatch& m)
    {
        ExplainKeyed<TKey, TValue>(L, n, Name(), m);
    }
    // Keys that read as the same C++ key (1.5 and 1.25 as an int) keep the first one the walk
    // meets.
    static C Read(lua_State* L, int n)
    {
        n = AbsIndex(L, n);
        C c;
        lua_pushnil(L);
        while (lua_next(L, n))
        {
            TKey k = KLuaTrait<TKey>::Read(L, -2);
            TValue v = KLuaTrait<TValue>::Read(L, -1);
            lua_pop(L, 1);
            c.emplace(std::move(k), std::move(v));
        }
        return c;
    }
};

// A set: the keys of the table, each with the value true.
template <typename C> struct KLuaSetTrait
{
    typedef typename C::key_type TKey;
    static constexpr bool bMapped = KLuaTrait<TKey>::bMapped;
    static const char* Name() { return "table"; }
    static void Push(lua_State* L, const C& c)
    {
        luaL_checkstack(L, 4, "containers nested too deep");
        lua_createtable(L, 0, static_cast<int>(c.size()));
        for (const auto& k : c)
        {
            KLuaTrait<TKey>::Push(L, k);
            lua_pushboolean(L, 1);
            lua_rawset(L, -3);
        }
    }
    static bool Test(lua_State* L, int n) { return KeyedFits<TKey, KSetMark>(L, n); }
    static void Explain(lua_State* L, int n, KMismatch& m)
    {
        ExplainKeyed<TKey, KSetMark>(L, n, Name(), m);
    }
    static C Read(lua_State* L, int n)
    {
        n = AbsIndex(L, n);
        C c;
        lua_pushnil(L);
        while (lua_next(L, n))
        {
            TKey k = KLuaTrait<TKey>::Read(L, -2);
            lua_pop(L, 1);
            c.insert(std::move(k));
        }
        return c;
    }
};
} // namespace LuaTypedDetail

template <typename K, typename V, typename P, typename A>
struct KLuaTrait<std::map<K, V, P, A>> : LuaTypedDetail::KLuaMapTrait<std::map<K, V, P, A>>
{
};
template <typename K, typename V, typename H, typename E, typename A>
struct KLuaTrait<std::unordered_map<K, V, H, E, A>>
    : LuaTypedDetail::KLuaMapTrait<std::unordered_map<K, V, H, E, A>>
{
};
template <typename K, typename P, typename A>
struct KLuaTrait<std::set<K, P, A>> : LuaTypedDetail::KLuaSetTrait<std::set<K, P, A>>
{
};
template <typename K, typename H, typename E, typename A>
struct KLuaTrait<std::unordered_set<K, H, E, A>>
    : LuaTypedDetail::KLuaSetTrait<std::unordered_set<K, H, E, A>>
{
};

namespace LuaTypedDetail
{
// A pair or tuple as the table {v1, v2, ...}; T is the std::tuple of the element types, P the
// C++ type itself.
template <typename P, typename... T> struct KLuaFixedTrait
{
    static constexpr bool bMapped = (KLuaTrait<typename std::decay<T>::type>::bMapped && ...);
    static const char* Name() { return "table"; }
    template <size_t... I> static void PushAt(lua_State* L, const P& p, std::index_sequence<I...>)
    {
        (void)L;
        ((KLuaTrait<typename std::decay<T>::type>::Push(L, std::get<I>(p)),
          lua_rawseti(L, -2, static_cast<int>(I + 1))),
         ...);
    }
    static void Push(lua_State* L, const P& p)
    {
        luaL_checkstack(L, 3, "containers nested too deep");
        lua_createtable(L, static_cast<int>(sizeof...(T)), 0);
        PushAt(L, p, std::index_sequence_for<T...>());
    }
    // The first position whose value does not fit (0: all fit).
    template <size_t... I> static size_t MisfitAt(lua_State* L, int n, std::index_sequence<I...>)
    {
        size_t uBad = 0;
        (void)((lua_rawgeti(L, n, static_cast<int>(I + 1)),
                KLuaTrait<typename std::decay<T>::type>::Test(L, -1)
                    ? (lua_pop(L, 1), true)
                    : (lua_pop(L, 1), (uBad = I + 1), false)) &&
               ...);
        return uBad;
    }
    static bool Test(lua_State* L, int n)
    {
        n = AbsIndex(L, n);
        return lua_type(L, n) == LUA_TTABLE && RoomForLevel(L) &&
               MisfitAt(L, n, std::index_sequence_for<T...>()) == 0;
    }
    template <size_t... I>
    static void ExplainAt(lua_State* L, int n, size_t uBad, KMismatch& m, std::index_sequence<I...>)
    {
        (void)((I + 1 == uBad ? (ExplainElement<typename std::decay<T>::type>(L, n, uBad, m), false)
                              : true) &&
               ...);
    }
    static void Explain(lua_State* L, int n, KMismatch& m)
    {
        n = AbsIndex(L, n);
        if (lua_type(L, n) != LUA_TTABLE || !RoomForLevel(L))
            return SetMismatch(m, Name(), TypeNameAt(L, n));
        ExplainAt(L, n, MisfitAt(L, n, std::index_sequence_for<T...>()), m,
                  std::index_sequence_for<T...>());
    }
    template <typename E> static E ReadElement(lua_State* L, int n, int i)
    {
        lua_rawgeti(L, n, i);
        E e = KLuaTrait<E>::Read(L, -1);
        lua_pop(L, 1);
        return e;
    }
    template <size_t... I> static P ReadAt(lua_State* L, int n, std::index_sequence<I...>)
    {
        (void)L;
        (void)n;
        // Braces: the elements are read in order.
        return P{ReadElement<typename std::decay<T>::type>(L, n, static_cast<int>(I + 1))...};
    }
    static P Read(lua_State* L, int n)
    {
        return ReadAt(L, AbsIndex(L, n), std::index_sequence_for<T...>());
    }
};
} // namespace LuaTypedDetail

template <typename A, typename B>
struct KLuaTrait<std::pair<A, B>> : LuaTypedDetail::KLuaFixedTrait<std::pair<A, B>, A, B>
{
};
template <typename... T>
struct KLuaTrait<std::tuple<T...>> : LuaTypedDetail::KLuaFixedTrait<std::tuple<T...>, T...>
{
};
