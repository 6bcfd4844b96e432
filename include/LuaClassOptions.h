// The vocabulary of bound classes: class options, the operators a class can bind, and the
// declarations LUAHOST_CLASS and LUAHOST_ENUM make (LuaClass.h).
#pragma once

#include <type_traits>

namespace luahost
{
// Per class and state (set_class_options, the builder's steps):
//   script_fields       scripts may store fields in the class's objects (obj.mood = 'calm'):
//                       kept per object and state, collected with the box, gone once the host
//                       destroys the object; names the class has stay refused. A key the
//                       object has neither as a member nor as a field reads as nil.
//   quiet_probes        a read of a key the class does not have gives nil without a report.
//   script_metamethods  the metamethods scripts put in the class table (K.__tostring,
//                       K.__add, K.__eq, K.__lt, K.__le, K.__concat, K.__len, K.__call,
//                       K.__unm, K.__sub, K.__mul, K.__div, K.__mod, K.__pow) are called; the
//                       ones bound from C++ answer where the class table has none.
enum class_option : unsigned int
{
    script_fields = 1u,
    quiet_probes = 2u,
    script_metamethods = 4u,
};

// The C++ operators a class can bind (Operator<op>): +, -, *, /, unary -, ==, <, <=.
enum class op
{
    add,
    sub,
    mul,
    div,
    unm,
    eq,
    lt,
    le,
};

// True for a class declared with LUAHOST_CLASS.
template <typename T> struct is_bound_class : std::false_type
{
};

// One named value of an enumeration declared with LUAHOST_ENUM.
template <typename E> struct enum_entry
{
    const char* name;
    E value;
};
// The names of an enumeration; LUAHOST_ENUM gives declared, name and values.
template <typename E> struct enum_names
{
    static constexpr bool declared = false;
};
} // namespace luahost
