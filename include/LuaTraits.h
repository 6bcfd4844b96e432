// The typed layer's one place per C++ type: how a value of that type is pushed, tested and
// read. Typed calls (arguments and results), typed natives (parameters and results) and bound
// members all go through KLuaTrait<T>; adding a type means adding one specialisation.
//
// A trait gives:
//   static constexpr bool bMapped = true;
//   static const char* Name();                 the type as reports name it ("number", ...)
//   static void Push(lua_State* L, const T&);  [-0, +1, m]
//   static bool Test(lua_State* L, int n);     the value at n can be read as T   [-0, +0, -]
//   static T Read(lua_State* L, int n);        after Test passed   [-0, +0, -]
// and, for a value that has parts (a table read as a container), optionally
//   static void Explain(lua_State* L, int n, LuaTypedDetail::KMismatch& m);
//                                              after Test failed: where and why   [-0, +0, -]
// Test never converts: a string is no number and a number is no string, so Read does not raise
// (only a handle's read, XLuaRef or std::function, takes a registry slot, which can run out of
// memory); what else it allocates is C++ memory (a std::string, a container), which throws.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "LuaTraitsDetail.h"
#include "Script.h"

class XLuaRef;

// The Lua nil as a C++ value: pushes nil; as a parameter it accepts nil or a missing argument.
struct KLuaNil
{
};
constexpr KLuaNil LuaNil{};

// A type without a mapping: using it where a value crosses to or from Lua does not compile
// (see LuaTypedDetail::CheckMapped).
template <typename T, typename Enable> struct KLuaTrait
{
    static constexpr bool bMapped = false;
};

// Integers of every width (bool excepted). A number reads when it truncates into the range of
// T; 64-bit values are exact within 2^53, as every integer a double holds.
template <typename T>
struct KLuaTrait<
    T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value>::type>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "integer"; }
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static bool Test(lua_State* L, int n)
    {
        if (lua_type(L, n) != LUA_TNUMBER)
            return false;
        lua_Number d = lua_tonumber(L, n);
        // Compared as truncation sees it: -0.5 reads as 0; NaN fails every comparison.
        const double dBound = LuaTypedDetail::DigitsBound<T>();
        if constexpr (std::is_signed<T>::value)
            // -dBound - 1 rounds to -dBound for 64 bits: the second test keeps -2^63 itself.
            return (d > -dBound - 1.0 || d == -dBound) && d < dBound;
        else
            return d > -1.0 && d < dBound;
    }
    static T Read(lua_State* L, int n) { return static_cast<T>(lua_tonumber(L, n)); }
};

// Enumerations travel as their underlying integer.
template <typename T> struct KLuaTrait<T, typename std::enable_if<std::is_enum<T>::value>::type>
{
    typedef typename std::underlying_type<T>::type TInt;
    static constexpr bool bMapped = true;
    static const char* Name() { return "integer"; }
    static void Push(lua_State* L, T v) { KLuaTrait<TInt>::Push(L, static_cast<TInt>(v)); }
    static bool Test(lua_State* L, int n) { return KLuaTrait<TInt>::Test(L, n); }
    static T Read(lua_State* L, int n) { return static_cast<T>(KLuaTrait<TInt>::Read(L, n)); }
};

template <typename T>
struct KLuaTrait<T, typename std::enable_if<std::is_floating_point<T>::value>::type>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "number"; }
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static bool Test(lua_State* L, int n) { return lua_type(L, n) == LUA_TNUMBER; }
    static T Read(lua_State* L, int n) { return static_cast<T>(lua_tonumber(L, n)); }
};

// true and false, and nil (or a missing value) as false, as scripts commonly return nil for no;
// 0 and "" are refused rather than guessed at.
template <> struct KLuaTrait<bool>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "boolean"; }
    static void Push(lua_State* L, bool b) { lua_pushboolean(L, b ? 1 : 0); }
    static bool Test(lua_State* L, int n)
    {
        return lua_type(L, n) == LUA_TBOOLEAN || lua_isnoneornil(L, n);
    }
    static bool Read(lua_State* L, int n) { return lua_toboolean(L, n) != 0; }
};

// A text read from the stack lives as long as the value stays there: for the length of a
// native call, or until a typed call's results are dropped (copy it into a std::string there).
template <> struct KLuaTrait<const char*>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "string"; }
    static void Push(lua_State* L, const char* psz)
    {
        if (psz)
            lua_pushstring(L, psz);
        else
            lua_pushnil(L);
    }
    static bool Test(lua_State* L, int n) { return lua_type(L, n) == LUA_TSTRING; }
    static const char* Read(lua_State* L, int n) { return lua_tostring(L, n); }
};
template <> struct KLuaTrait<char*> : KLuaTrait<const char*>
{
};

// Strings keep their zero bytes both ways.
template <> struct KLuaTrait<std::string>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "string"; }
    static void Push(lua_State* L, const std::string& str)
    {
        lua_pushlstring(L, str.data(), str.size());
    }
    static bool Test(lua_State* L, int n) { return lua_type(L, n) == LUA_TSTRING; }
    static std::string Read(lua_State* L, int n)
    {
        size_t uLen = 0;
        const char* psz = lua_tolstring(L, n, &uLen);
        return std::string(psz, uLen);
    }
};

template <> struct KLuaTrait<std::string_view>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "string"; }
    static void Push(lua_State* L, std::string_view sv)
    {
        lua_pushlstring(L, sv.data(), sv.size());
    }
    static bool Test(lua_State* L, int n) { return lua_type(L, n) == LUA_TSTRING; }
    static std::string_view Read(lua_State* L, int n)
    {
        size_t uLen = 0;
        const char* psz = lua_tolstring(L, n, &uLen);
        return std::string_view(psz, uLen);
    }
};

template <> struct KLuaTrait<KLuaNil>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "nil"; }
    static void Push(lua_State* L, KLuaNil) { lua_pushnil(L); }
    static bool Test(lua_State* L, int n) { return lua_isnoneornil(L, n); }
    static KLuaNil Read(lua_State*, int) { return KLuaNil(); }
};
template <> struct KLuaTrait<std::nullptr_t>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "nil"; }
    static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
    static bool Test(lua_State* L, int n) { return lua_isnoneornil(L, n); }
    static std::nullptr_t Read(lua_State*, int) { return nullptr; }
};

namespace LuaTypedDetail
{
// The object of the box at n when the box was made for pClass or a class derived from it (and
// its object still exists), else null.   [-0, +0, -]
LUAHOST_API KLunaBase* BoxObjectOf(lua_State* L, int n, const KLunaBase::KLunaClass* pClass);

template <typename T> struct KIsBoundPointer : std::false_type
{
};
template <typename K>
struct KIsBoundPointer<K*>
    : std::integral_constant<bool,
                             std::is_base_of<KLunaBase, typename std::remove_cv<K>::type>::value>
{
};
} // namespace LuaTypedDetail

// A bound object by pointer, as its class's box (PushToLua); a null pointer pushes nil. As a
// parameter it takes a box of that class or of a class derived from it (LUNA_CLASS_END_BASE);
// nil is refused (use std::optional<K*>).
template <typename P>
struct KLuaTrait<P, typename std::enable_if<LuaTypedDetail::KIsBoundPointer<P>::value>::type>
{
    typedef typename std::remove_cv<typename std::remove_pointer<P>::type>::type TClass;
    static constexpr bool bMapped = true;
    static const char* Name() { return TClass::ms_pszLunaClassName; }
    static void Push(lua_State* L, P p)
    {
        if (!p || !p->PushToLua(L))
            lua_pushnil(L);
    }
    static bool Test(lua_State* L, int n)
    {
        return LuaTypedDetail::BoxObjectOf(L, n, &TClass::ms_LunaClass) != nullptr;
    }
    static P Read(lua_State* L, int n)
    {
        return static_cast<P>(LuaTypedDetail::BoxObjectOf(L, n, &TClass::ms_LunaClass));
    }
    // The test and the read in one proof of the box.
    static bool Take(lua_State* L, int n, P& p)
    {
        p = Read(L, n);
        return p != nullptr;
    }
};

// Optional values: nil and a missing argument read as empty; an empty one pushes nil.
template <typename T> struct KLuaTrait<std::optional<T>>
{
    static constexpr bool bMapped = KLuaTrait<T>::bMapped;
    static const char* Name() { return KLuaTrait<T>::Name(); }
    static void Push(lua_State* L, const std::optional<T>& opt)
    {
        if (opt)
            KLuaTrait<T>::Push(L, *opt);
        else
            lua_pushnil(L);
    }
    static bool Test(lua_State* L, int n)
    {
        return lua_isnoneornil(L, n) || KLuaTrait<T>::Test(L, n);
    }
    static std::optional<T> Read(lua_State* L, int n)
    {
        if (lua_isnoneornil(L, n))
            return std::nullopt;
        return KLuaTrait<T>::Read(L, n);
    }
    static void Explain(lua_State* L, int n, LuaTypedDetail::KMismatch& m)
    {
        LuaTypedDetail::ExplainMismatch<T>(L, n, m);
    }
};
