// The internals of the container traits: walking, testing and explaining tables. Included
// by LuaContainers.h.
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
