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
#include "LuaContainersDetail.h"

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

template <typename A, typename B>
struct KLuaTrait<std::pair<A, B>> : LuaTypedDetail::KLuaFixedTrait<std::pair<A, B>, A, B>
{
};
template <typename... T>
struct KLuaTrait<std::tuple<T...>> : LuaTypedDetail::KLuaFixedTrait<std::tuple<T...>, T...>
{
};
