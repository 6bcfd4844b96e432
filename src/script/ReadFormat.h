// What a read format asks of the stack, worked out once for formats that are read many times
// (the parameter formats of checked functions).
#pragma once

#include <lua.hpp>

#include "ScriptFormat.h"

// The most letters a pre-read format holds; longer formats take the general test.
const int KD_N_PLAIN_TYPES_MAX = 8;

// For a format of plain letters only ('d', 'u', 'n', 's', 'f'; no 'o', no '[', nothing else):
// the count of letters, with the Lua type each requires stored in pcTypes. -1 for any other
// format, and for one longer than nMax. Values from index 1 on pass such a format exactly when
// there are at least that many and each has its type; values beyond them do not matter.
int PlainFormatTypes(const char* pszFormat, signed char* pcTypes, int nMax);

namespace luahost
{
// The parameter test of the format text, when it holds plain letters only, for a caller that
// made room for KD_N_PLAIN_TYPES_MAX values above the top: a position past the arguments reads
// as LUA_TNONE, which no plain letter accepts, so the count needs no test of its own. 1 when the
// values from index on pass; 0 when one fails its type, as CheckList gives, whatever letters
// come after it; -1, having stored nothing, at the first letter of any other kind or the one
// past KD_N_PLAIN_TYPES_MAX (the caller then asks CheckList).   [-0, +0, -]
inline int test_plain_format(lua_State* L, int index, const char* text)
{
    for (int i = 0; text[i]; i++)
    {
        format::letter_code code = format::code_of(text[i]);
        if (!format::is_plain_read(code) || i == KD_N_PLAIN_TYPES_MAX)
            return -1;
        if (lua_type(L, index + i) != format::letters[code].cLuaType)
            return 0;
    }
    return 1;
}
} // namespace luahost
