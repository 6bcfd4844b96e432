// The internals of the traits: the checks and reports every trait shares. Included by
// LuaTraits.h.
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

#include "Script.h"

// The trait of a C++ type (LuaTraits.h).
template <typename T, typename Enable = void> struct KLuaTrait;

namespace LuaTypedDetail
{
template <typename T> constexpr void CheckMapped()
{
    static_assert(KLuaTrait<T>::bMapped,
                  "this C++ type has no Lua mapping: pass a mapped type or specialise KLuaTrait");
}

// 2^digits of T: the numbers that truncate into T lie below it (and, signed, from its
// negation on; unsigned, above -1).
template <typename T> constexpr double DigitsBound()
{
    return 2.0 * static_cast<double>(uint64_t(1) << (std::numeric_limits<T>::digits - 1));
}

// The type name of the value at n, for reports ("no value" for a missing argument).
inline const char* TypeNameAt(lua_State* L, int n)
{
    return lua_typename(L, lua_type(L, n));
}

// n as an index that stays valid while values are pushed above it.
inline int AbsIndex(lua_State* L, int n)
{
    return n > 0 || n <= LUA_REGISTRYINDEX ? n : lua_gettop(L) + n + 1;
}

// Why a value failed its trait's test, for reports: where inside it the first part that does
// not fit lies ("[3]", "[\"hp\"]", "[2][1]"; empty for the value itself), what was expected
// there and what was found. Texts are cut to their buffers.
struct KMismatch
{
    char szWhere[96];
    char szExpected[64];
    char szGot[64];
};

inline void SetMismatch(KMismatch& m, const char* pszExpected, const char* pszGot)
{
    snprintf(m.szExpected, sizeof(m.szExpected), "%s", pszExpected);
    snprintf(m.szGot, sizeof(m.szGot), "%s", pszGot);
}

// Appends the key at nKey to the place of m: [3], ["hp"] (long strings cut), [true], [table].
inline void AppendMismatchKey(KMismatch& m, lua_State* L, int nKey)
{
    size_t uUsed = strlen(m.szWhere);
    char* pszEnd = m.szWhere + uUsed;
    size_t uRoom = sizeof(m.szWhere) - uUsed;
    switch (lua_type(L, nKey))
    {
    case LUA_TNUMBER: snprintf(pszEnd, uRoom, "[%.14g]", lua_tonumber(L, nKey)); break;
    case LUA_TSTRING:
    {
        size_t uLen = 0;
        const char* psz = lua_tolstring(L, nKey, &uLen);
        snprintf(pszEnd, uRoom, uLen > 24 ? "[\"%.24s...\"]" : "[\"%s\"]", psz);
        break;
    }
    case LUA_TBOOLEAN:
        snprintf(pszEnd, uRoom, "[%s]", lua_toboolean(L, nKey) ? "true" : "false");
        break;
    default: snprintf(pszEnd, uRoom, "[%s]", TypeNameAt(L, nKey)); break;
    }
}

template <typename T, typename = void> struct KExplains : std::false_type
{
};
template <typename T>
struct KExplains<T, std::void_t<decltype(&KLuaTrait<T>::Explain)>> : std::true_type
{
};

// Fills m for the value at n, which failed KLuaTrait<T>::Test.   [-0, +0, -]
template <typename T> void ExplainMismatch(lua_State* L, int n, KMismatch& m)
{
    if constexpr (KExplains<T>::value)
        KLuaTrait<T>::Explain(L, n, m);
    else
        SetMismatch(m, KLuaTrait<T>::Name(), TypeNameAt(L, n));
}
} // namespace LuaTypedDetail
