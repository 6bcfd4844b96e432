// luahost: the letters of the push and read formats, in one table. The script host's readers and
// pushers and the typed layer's compile-time check of format literals all look letters up here,
// so a letter means the same thing to each of them. Hosts do not need this header to write
// formats; it is the library's own description of them.
#pragma once

#include <lua.hpp>

namespace luahost
{
namespace format
{
// What a letter does, one code per letter or mark; stray is every character outside both sets.
// Inside a brace group the terminator is a stray character: the group fails there.
enum letter_code : unsigned char
{
    stray,
    nil,              // "N"
    any,              // "?", read only
    integer,          // "d"
    unsigned_integer, // "u"
    number,           // "n"
    text,             // "s"
    cfunction,        // "f"
    object,           // "o"
    copy,             // "v", push only
    open,             // "{"
    close,            // "}"
    vector,           // "*", push only
    optional,         // "[", read only
    end,              // "]", read only
    terminator,       // the zero that ends a format
};

// What a value handed to a letter is, as the letter sees it after the variadic promotions: the
// argument a push takes, the element type of a vector item, the pointer a read stores through.
// no_arg for a letter that takes nothing, not_here for a letter the side does not know.
enum arg_kind : signed char
{
    not_here = -2,
    no_arg = -1,
    arg_other = 0,
    arg_int,    // int and what promotes to it
    arg_uint,   // unsigned int
    arg_double, // double, float
    arg_text,   // const char*, char*, a string literal, nullptr
    arg_cfunc,  // lua_CFunction
    arg_object, // a pointer to a bound class
    vec_int,    // const std::vector<int>*
    vec_uint,   // const std::vector<unsigned int>*
    vec_double,
    vec_text,
    vec_cfunc,
    ptr_int, // int*
    ptr_uint,
    ptr_double,
    ptr_text,
    ptr_cfunc,
    ptr_object,
};

struct letter
{
    char cLetter;
    letter_code eCode;
    signed char cLuaType; // the lua_type a read requires; LUA_TNONE when any value passes
    arg_kind ePush;       // the argument a push takes
    arg_kind eVector;     // the vector a push takes after "*"
    arg_kind eRead;       // the pointer a read stores through
};

// One row per code, in the order of letter_code.
inline constexpr letter letters[] = {
    {'\0', stray, LUA_TNONE, not_here, not_here, not_here},
    {'N', nil, LUA_TNIL, no_arg, not_here, no_arg},
    {'?', any, LUA_TNONE, not_here, not_here, no_arg},
    {'d', integer, LUA_TNUMBER, arg_int, vec_int, ptr_int},
    {'u', unsigned_integer, LUA_TNUMBER, arg_uint, vec_uint, ptr_uint},
    {'n', number, LUA_TNUMBER, arg_double, vec_double, ptr_double},
    {'s', text, LUA_TSTRING, arg_text, vec_text, ptr_text},
    {'f', cfunction, LUA_TFUNCTION, arg_cfunc, vec_cfunc, ptr_cfunc},
    {'o', object, LUA_TUSERDATA, arg_object, not_here, ptr_object},
    {'v', copy, LUA_TNONE, arg_int, vec_int, not_here},
    {'{', open, LUA_TTABLE, no_arg, not_here, no_arg},
    {'}', close, LUA_TNONE, no_arg, not_here, no_arg},
    {'*', vector, LUA_TNONE, not_here, not_here, not_here},
    {'[', optional, LUA_TNONE, not_here, not_here, no_arg},
    {']', end, LUA_TNONE, not_here, not_here, no_arg},
    {'\0', terminator, LUA_TNONE, not_here, not_here, not_here},
};

constexpr bool rows_in_code_order()
{
    int nRow = 0;
    for (const letter& row : letters)
    {
        if (row.eCode != nRow++)
            return false;
    }
    return true;
}
static_assert(rows_in_code_order(), "the letter table is indexed by code");

struct code_table
{
    letter_code aCodes[256];
};

constexpr code_table make_code_table()
{
    code_table table{};
    for (const letter& row : letters)
    {
        if (row.eCode != stray)
            table.aCodes[static_cast<unsigned char>(row.cLetter)] = row.eCode;
    }
    return table;
}

// The code of every character, indexed by its byte: one load per letter at run time.
inline constexpr code_table codes = make_code_table();

constexpr letter_code code_of(char c)
{
    return codes.aCodes[static_cast<unsigned char>(c)];
}

constexpr const letter& letter_of(char c)
{
    return letters[code_of(c)];
}

// A plain read letter tests one type and stores one value: "d", "u", "n", "s", "f".
constexpr bool is_plain_read(letter_code eCode)
{
    return eCode >= integer && eCode <= cfunction;
}
} // namespace format
} // namespace luahost
