// The internals of class binding without KLunaBase: the library's side, the traits of owned
// and shared objects, constructors, operators and member accessors. Included by LuaClass.h.
#pragma once

#include <stddef.h>

#include <array>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "LuaMembersDetail.h"
#include "LuaTypedDetail.h"
#include "LuaClassOptions.h"

namespace luahost
{
namespace detail
{
// What the library keeps of a C++ type bound without KLunaBase: its tag (one per type, the
// address of type_tag<T>::tag), its size and its destructor.
struct class_type
{
    const void* type_tag;
    size_t size;
    void (*destroy)(void* object);
};
template <typename T> struct type_tag
{
    static char tag;
};
template <typename T> char type_tag<T>::tag = 0;

// ---- Support in the library ------------------------------------------------------------------

// Runs job(L, context) on sc's state as a host entry, with the error guard: 1 when it returned
// nonzero; 0 after a failed check (no state) or a logged error. The stack is as on entry.
//   [-0, +0, -] called by the host; [-0, +0, e] from inside a native
LUAHOST_API int run_registration(XLuaScript& sc, int (*job)(lua_State* L, void* context),
                                 void* context, const char* what);
// Registers a class without KLunaBase under name (or reopens the one type already has in L's
// state under that name): its class table, metatable and record. 1; 0 after a report (the name
// is taken, or type has another name there) or a failed check.   [-0, +0, m]
LUAHOST_API int register_foreign_class(lua_State* L, const char* name, const class_type& type);
// The record of the class with type_tag in L's state; null, after the report naming it
// cpp_name, when it has none.   [-0, +0, m]
LUAHOST_API const KLunaBase::KLunaClass* find_class(lua_State* L, const void* type_tag,
                                                    const char* cpp_name);
// Makes the class of base_tag the base of the class of type_tag in L's state; to_base turns an
// object of the class into its base part. 1; 0 after a failed check.   [-0, +0, m]
LUAHOST_API int set_foreign_base(lua_State* L, const void* type_tag, const void* base_tag,
                                 void* (*to_base)(void* object), const char* cpp_name,
                                 const char* cpp_base_name);
// The object of the box at n as the type type_tag names (a class without KLunaBase, or one of
// its bases), or null.   [-0, +0, -]
LUAHOST_API void* object_of_type(lua_State* L, int n, const void* type_tag);
// Copies the share of its object the box at n keeps into *held. 1; 0 for a box that keeps none
// and for any other value.   [-0, +0, -]
LUAHOST_API int held_share(lua_State* L, int n, std::shared_ptr<void>* held);
// Pushes a box of klass for an object the caller constructs at the place returned; null with
// nothing pushed after the report when klass is not registered in L. The box yields nothing
// until activate_object_box.   [-0, +(1|0), m]
LUAHOST_API void* new_object_box(lua_State* L, const KLunaBase::KLunaClass* klass, size_t size);
// Makes the box on top yield the object now constructed at object.   [-0, +0, m]
LUAHOST_API void activate_object_box(lua_State* L, void* object);
// How the library takes its share of an object given as a std::shared_ptr or std::unique_ptr:
// fills *held from source (the caller's pointer) and returns 1, or returns 0 (out of memory)
// with source as it was. It is called only once no Lua error can come any more: a share held
// across a Lua error would be lost, and its object with it.
typedef int (*share_function)(void* source, std::shared_ptr<void>* held);
// Gives the box by pointer at n a share of its object, unless it keeps one already. 1; 0 when
// the box cannot keep one (after a failed check).   [-0, +0, -]
LUAHOST_API int hold_box(lua_State* L, int n, share_function share, void* source);
// Pushes the box of an object of klass (without KLunaBase) keeping a share of it: the box the
// state has for it already, or a new one. 1; 0 with nothing pushed after a report.
//   [-0, +(1|0), m]
LUAHOST_API int push_held_box(lua_State* L, const KLunaBase::KLunaClass* klass, void* object,
                              share_function share, void* source);
// Pushes the class table of the class class_name, registered in L (a raw read). 1; 0 with
// nothing pushed after a failed check naming what.   [-0, +(1|0), -]
LUAHOST_API int push_class_table(lua_State* L, const char* class_name, const char* what);
// Stores the function on top (popped) as key in the class table of the class class_name,
// registered in L. A static function (is_static: a C closure whose first upvalue is free) is
// marked as one: reading it through an object is refused. 1; 0 after a failed check naming
// what.   [-1, +0, m]
LUAHOST_API int store_class_function(lua_State* L, const char* class_name, const char* key,
                                     int is_static, const char* what);
// Stores the function on top as the metamethod event of the class class_name in L (pops it).
// Only the metamethods class_option names can be stored. 1; 0 after a failed check.
//   [-1, +0, m]
LUAHOST_API int store_metamethod(lua_State* L, const char* class_name, const char* event,
                                 const char* what);
// Sets the options (class_option bits) of the class class_name in L. 1; 0 after a failed
// check.   [-0, +0, m]
LUAHOST_API int set_class_options(lua_State* L, const char* class_name, unsigned int options);
// Makes the read-only table of an enumeration: the global (or dotted path) name, mapping each of
// the count names to its value. 1; 0 after a failed check.   [-0, +0, m]
LUAHOST_API int register_enum(lua_State* L, const char* name, const char* const* names,
                              const lua_Number* values, size_t count);
// The refusal of a constructor's argument: "[script] error param when call function K.new:
// argument #n, <expected> expected, got <type>", explain telling why.   [-0, +0, e]
LUAHOST_API int refuse_constructor_argument(lua_State* L, const char* class_name, int position,
                                            LuaTypedDetail::TExplain explain);

// A member of a class without KLunaBase, as the builder hands it to the library: the
// descriptor GetDataInfo shows (pfnGet and pfnSet only tell whether scripts may read and write)
// and the functions that read and write the member of an object through the accessor bytes
// stored with it. store returns 1 when stored, 0 when the member cannot hold the value.
struct member_node
{
    KLunaBase::KLuaData data;
    int (*push)(lua_State* L, void* object, const void* accessor);             // [-0, +1, m]
    int (*store)(lua_State* L, int index, void* object, const void* accessor); // [-0, +0, m]
    const char* expected; // the type a refused write names, or null
};
// Stores the member node, with accessor_size bytes of accessor, as name in the class table of
// the class of type_tag. 1; 0 after a failed check.   [-0, +0, m]
LUAHOST_API int add_member(lua_State* L, const void* type_tag, const char* cpp_name,
                           const member_node& node, const void* accessor, size_t accessor_size);

// ---- Bound types ---------------------------------------------------------------------------

template <typename T>
constexpr bool is_luna = std::is_base_of<KLunaBase, T>::value && !std::is_same<T, KLunaBase>::value;
template <typename T> constexpr bool is_foreign = is_bound_class<T>::value;
template <typename T> constexpr bool is_object = is_luna<T> || is_foreign<T>;

template <typename T> const char* class_name()
{
    if constexpr (is_luna<T>)
        return T::ms_pszLunaClassName;
    else
        return is_bound_class<T>::name;
}

// The object of class T (or of a class derived from it) in the box at n, or null.
//   [-0, +0, -]
template <typename T> T* object_at(lua_State* L, int n)
{
    if constexpr (is_luna<T>)
        return static_cast<T*>(LuaTypedDetail::BoxObjectOf(L, n, &T::ms_LunaClass));
    else
        return static_cast<T*>(object_of_type(L, n, &type_tag<T>::tag));
}

// The class of T in L's state; null after the report when it is not registered there.
//   [-0, +0, m]
template <typename T> const KLunaBase::KLunaClass* class_of(lua_State* L)
{
    if constexpr (is_luna<T>)
        return &T::ms_LunaClass;
    else
        return find_class(L, &type_tag<T>::tag, class_name<T>());
}

template <typename T> void destroy_object(void* object)
{
    static_cast<T*>(object)->~T();
}

template <typename T> class_type class_type_of()
{
    class_type type = {&type_tag<T>::tag, sizeof(T), &destroy_object<T>};
    return type;
}

template <typename T> constexpr bool check_boxable()
{
    static_assert(alignof(T) <= alignof(LunaDetail::KUserdataAlignment),
                  "a bound object lives in a box: its class needs no more alignment than a double");
    return true;
}

inline void copy_message(char* buffer, size_t size, const char* text)
{
    LuaTypedDetail::CopyWhat(buffer, size, text);
}

// Pushes a box holding a copy of value; nil when the class is not registered in L (reported).
// A copy constructor that throws is raised as a Lua error with its message.   [-0, +1, e]
template <typename T> void push_copy(lua_State* L, const T& value)
{
    static_assert(std::is_copy_constructible<T>::value && check_boxable<T>(),
                  "a bound object crosses by value as a copy: its class needs a copy constructor");
    const KLunaBase::KLunaClass* klass = class_of<T>(L);
    void* place = klass ? new_object_box(L, klass, sizeof(T)) : nullptr;
    if (!place)
    {
        lua_pushnil(L);
        return;
    }
    char what[256];
    try
    {
        new (place) T(value);
        activate_object_box(L, place);
        return;
    }
    catch (const std::exception& e)
    {
        copy_message(what, sizeof(what), e.what());
    }
    catch (...)
    {
        if (!std::current_exception())
            throw;
        copy_message(what, sizeof(what), "unknown C++ exception");
    }
    // The box never yielded an object: it goes as it is.
    lua_pop(L, 1);
    LuaTypedDetail::RefuseException(L, what);
}

// The shares of a std::shared_ptr<T> (a copy never throws) and of a std::unique_ptr<T, D> (its
// object, taken over: the share's control block can run out of memory).
template <typename T> int share_shared(void* source, std::shared_ptr<void>* held) noexcept
{
    typedef typename std::remove_cv<T>::type U;
    *held = std::const_pointer_cast<U>(*static_cast<const std::shared_ptr<T>*>(source));
    return 1;
}
template <typename T, typename D>
int share_unique(void* source, std::shared_ptr<void>* held) noexcept
{
    try
    {
        *held = std::shared_ptr<T>(std::move(*static_cast<std::unique_ptr<T, D>*>(source)));
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

// Pushes the box of object (a std::shared_ptr or std::unique_ptr, which share takes its share
// from); nil for an empty pointer, and (after a report or a failed check) when the class is not
// registered or the state cannot keep a share. A std::unique_ptr that gave no share still owns
// its object.   [-0, +1, m]
template <typename T, typename P> void push_held(lua_State* L, P& object, share_function share)
{
    typedef typename std::remove_cv<T>::type U;
    if (!object)
        return lua_pushnil(L);
    // A std::shared_ptr is only read; a std::unique_ptr gives its object up.
    void* source = const_cast<void*>(static_cast<const void*>(&object));
    if constexpr (is_luna<U>)
    {
        // The object's own class pushes it, by pointer: the same box as every push by pointer.
        if (!object->PushToLua(L))
            return lua_pushnil(L);
        if (!hold_box(L, -1, share, source))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    }
    else
    {
        const KLunaBase::KLunaClass* klass = class_of<U>(L);
        void* raw = const_cast<void*>(static_cast<const void*>(object.get()));
        if (!klass || !push_held_box(L, klass, raw, share, source))
            lua_pushnil(L);
    }
}

// The trait of a bound object by value.
template <typename T> struct object_trait
{
    static constexpr bool bMapped = true;
    static const char* Name() { return class_name<T>(); }
    static void Push(lua_State* L, const T& value) { push_copy<T>(L, value); }
    static bool Test(lua_State* L, int n) { return object_at<T>(L, n) != nullptr; }
    // The object in its box: a const T& parameter reads it in place, a T parameter copies it.
    static T& Read(lua_State* L, int n) { return *object_at<T>(L, n); }
};

template <typename P> struct foreign_pointer : std::false_type
{
};
template <typename T>
struct foreign_pointer<T*>
    : std::integral_constant<bool, is_bound_class<typename std::remove_cv<T>::type>::value>
{
};

// The report name of a shared object: "shared K".
template <typename T> const char* shared_name()
{
    static const std::string name = std::string("shared ") + class_name<T>();
    return name.c_str();
}

// The enumeration trait LUAHOST_ENUM gives: a number that is one of the declared values.
template <typename E> struct enum_trait
{
    typedef typename std::underlying_type<E>::type TInt;
    static constexpr bool bMapped = true;
    static const char* Name() { return enum_names<E>::name; }
    static void Push(lua_State* L, E value)
    {
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<TInt>(value)));
    }
    static bool Test(lua_State* L, int n)
    {
        if (lua_type(L, n) != LUA_TNUMBER)
            return false;
        lua_Number d = lua_tonumber(L, n);
        for (const enum_entry<E>& entry : enum_names<E>::values)
            if (static_cast<lua_Number>(static_cast<TInt>(entry.value)) == d)
                return true;
        return false;
    }
    static E Read(lua_State* L, int n)
    {
        return static_cast<E>(static_cast<TInt>(lua_tonumber(L, n)));
    }
};

// The name a refused write of a typed member of type T names: a declared enumeration's, else
// none (the report then names only the value's type).
template <typename T> constexpr const char* expected_name()
{
    typedef typename std::remove_cv<typename std::remove_reference<T>::type>::type D;
    if constexpr (std::is_enum<D>::value && enum_names<D>::declared)
        return enum_names<D>::name;
    else
        return nullptr;
}
template <auto getter, auto setter> constexpr const char* property_expected_name()
{
    if constexpr (!LunaDetail::IsNoAccessor<getter>())
        return expected_name<typename LuaTypedDetail::KAccessor<getter>::TResult>();
    else
        return expected_name<typename LuaTypedDetail::KAccessor<setter>::TArg>();
}
} // namespace detail
} // namespace luahost

// ---- Traits of owned and shared objects ------------------------------------------------------

// A bound object by value: pushed as a copy the box owns; as a parameter the object in a box of
// its class (or of a class derived from it).
template <typename T>
struct KLuaTrait<T, typename std::enable_if<luahost::detail::is_object<T>>::type>
    : luahost::detail::object_trait<T>
{
};

// A raw pointer to an object of a class without KLunaBase: a parameter reads the object in its
// box; it is never pushed.
template <typename P>
struct KLuaTrait<P, typename std::enable_if<luahost::detail::foreign_pointer<P>::value>::type>
{
    typedef typename std::remove_cv<typename std::remove_pointer<P>::type>::type TClass;
    static constexpr bool bMapped = true;
    static const char* Name() { return luahost::detail::class_name<TClass>(); }
    template <typename Q = P> static void Push(lua_State*, Q)
    {
        static_assert(sizeof(Q) == 0,
                      "a raw pointer to an object of a class bound without KLunaBase cannot go to "
                      "scripts: the library cannot see when the object is destroyed, and a script "
                      "would reach it afterwards. Pass it by value (the box owns a copy), as "
                      "std::unique_ptr (the box takes it over) or as std::shared_ptr (the box "
                      "keeps a share), or derive the class from KLunaBase");
    }
    static bool Test(lua_State* L, int n)
    {
        return luahost::detail::object_at<TClass>(L, n) != nullptr;
    }
    static P Read(lua_State* L, int n) { return luahost::detail::object_at<TClass>(L, n); }
};

// A std::unique_ptr result: the box takes the object over and destroys it when it is collected
// or the state closes (at once, when it cannot be pushed). It travels alone, not inside a tuple,
// and is no parameter.
template <typename T, typename D>
struct KLuaTrait<std::unique_ptr<T, D>,
                 typename std::enable_if<luahost::detail::is_object<T>>::type>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return luahost::detail::class_name<T>(); }
    static void Push(lua_State* L, std::unique_ptr<T, D>& object)
    {
        luahost::detail::push_held<T>(L, object, &luahost::detail::share_unique<T, D>);
    }
    template <typename Q = T> static bool Test(lua_State*, int)
    {
        static_assert(sizeof(Q) == 0, "a std::unique_ptr parameter would take the object out of "
                                      "its box: take T*, const T& or std::shared_ptr<T>");
        return false;
    }
    template <typename Q = T> static std::unique_ptr<T, D> Read(lua_State*, int)
    {
        static_assert(sizeof(Q) == 0, "a std::unique_ptr parameter would take the object out of "
                                      "its box: take T*, const T& or std::shared_ptr<T>");
        return nullptr;
    }
};

// A std::shared_ptr: the box keeps one share; as a parameter, a box that keeps a share (made
// from a std::shared_ptr or a std::unique_ptr) of an object of the class or of a derived one.
template <typename T>
struct KLuaTrait<
    std::shared_ptr<T>,
    typename std::enable_if<luahost::detail::is_object<typename std::remove_cv<T>::type>>::type>
{
    typedef typename std::remove_cv<T>::type TClass;
    static constexpr bool bMapped = true;
    static const char* Name() { return luahost::detail::shared_name<TClass>(); }
    static void Push(lua_State* L, const std::shared_ptr<T>& object)
    {
        luahost::detail::push_held<T>(L, object, &luahost::detail::share_shared<T>);
    }
    static bool Test(lua_State* L, int n)
    {
        std::shared_ptr<void> held;
        return luahost::detail::object_at<TClass>(L, n) && luahost::detail::held_share(L, n, &held);
    }
    static std::shared_ptr<T> Read(lua_State* L, int n)
    {
        std::shared_ptr<void> held;
        luahost::detail::held_share(L, n, &held);
        return std::shared_ptr<T>(held, luahost::detail::object_at<TClass>(L, n));
    }
};

namespace luahost
{
namespace detail
{
// ---- Constructors ------------------------------------------------------------------------------

// K.new(...): the arguments are tested against A..., then a box of T is made and T is
// constructed in it from them. An exception of the constructor is raised as a Lua error with its
// message (the box is never used).
template <typename T, typename... A> struct constructor
{
    static_assert((LuaTypedDetail::CheckParam<A>() && ...), "unmapped constructor parameters");
    static_assert(std::is_constructible<T, decltype(LuaTypedDetail::GetArg<A>(nullptr, nullptr,
                                                                              0))...>::value &&
                      check_boxable<T>(),
                  "the class has no constructor taking these parameters");

    template <size_t... I> static int run(lua_State* L, XLuaScript* sc, std::index_sequence<I...>)
    {
        constexpr std::array<int, sizeof...(A)> positions = LuaTypedDetail::Positions<A...>(1);
        (void)positions; // unused without parameters
        (void)sc;
        LuaTypedDetail::TExplain explain = nullptr;
        int bad = LuaTypedDetail::FirstMisfit<A...>(L, positions, &explain,
                                                    std::index_sequence_for<A...>());
        const KLunaBase::KLunaClass* klass = class_of<T>(L);
        if (!klass)
            return 0;
        if (bad)
            return refuse_constructor_argument(L, klass->pszName, bad, explain);
        // The box is made before the arguments: nothing with a destructor lives while it is.
        void* place = new_object_box(L, klass, sizeof(T));
        if (!place)
            return 0;
        new (place) T(LuaTypedDetail::GetArg<A>(L, sc, positions[I])...);
        activate_object_box(L, place);
        return 1;
    }
    static int body(lua_State* L, XLuaScript* sc, void*)
    {
        return run(L, sc, std::index_sequence_for<A...>());
    }
    static constexpr bool needs_script = ((!LuaTypedDetail::KParam<A>::bSlot) || ...);
    static int thunk(lua_State* L)
    {
        return luahost::detail::DispatchNative(
            L, &body, nullptr,
            needs_script ? luahost::detail::KE_NATIVE_SWITCH | luahost::detail::KE_NATIVE_ROOM : 0);
    }
};

// The name the class of T has in L's state (a registered class), for the owner part of the
// names of its functions.
template <typename T> const char* registered_name(lua_State* L)
{
    const KLunaBase::KLunaClass* klass = class_of<T>(L);
    return klass ? klass->pszName : nullptr;
}

// Runs fn(L) as a registration (run_registration).
template <typename F> int run_job(XLuaScript& sc, const char* what, F& fn)
{
    return run_registration(
        sc, [](lua_State* L, void* context) -> int { return (*static_cast<F*>(context))(L); }, &fn,
        what);
}

// Stores the function on top (popped) in the class table of T under key (store_class_function).
//   [-1, +0, m]
template <typename T>
int store_in_class_table(lua_State* L, const char* key, int is_static, const char* what)
{
    const char* name = registered_name<T>(L);
    if (!name)
        return lua_pop(L, 1), 0;
    return store_class_function(L, name, key, is_static, what);
}

// ---- Operators ---------------------------------------------------------------------------------

constexpr const char* event_of(op o)
{
    switch (o)
    {
    case op::add: return "__add";
    case op::sub: return "__sub";
    case op::mul: return "__mul";
    case op::div: return "__div";
    case op::unm: return "__unm";
    case op::eq: return "__eq";
    case op::lt: return "__lt";
    default: return "__le";
    }
}

// The C++ operator o of T (with a right operand of type R) as a typed function.
template <typename T, op o, typename R> auto operator_function()
{
    if constexpr (o == op::add)
        return [](const T& a, const R& b) { return a + b; };
    else if constexpr (o == op::sub)
        return [](const T& a, const R& b) { return a - b; };
    else if constexpr (o == op::mul)
        return [](const T& a, const R& b) { return a * b; };
    else if constexpr (o == op::div)
        return [](const T& a, const R& b) { return a / b; };
    else if constexpr (o == op::unm)
        return [](const T& a) { return -a; };
    else if constexpr (o == op::eq)
        return [](const T& a, const R& b) { return static_cast<bool>(a == b); };
    else if constexpr (o == op::lt)
        return [](const T& a, const R& b) { return static_cast<bool>(a < b); };
    else
        return [](const T& a, const R& b) { return static_cast<bool>(a <= b); };
}

// ---- Members of classes without KLunaBase ------------------------------------------------------

template <typename M> struct data_member;
template <typename C, typename V> struct data_member<V C::*>
{
    typedef C owner;
    typedef typename std::remove_cv<V>::type value;
    static constexpr bool writable = !std::is_const<V>::value;
};

template <typename T, typename M>
int push_data_member(lua_State* L, void* object, const void* accessor)
{
    M member;
    memcpy(&member, accessor, sizeof(member));
    KLuaTrait<typename data_member<M>::value>::Push(L, static_cast<T*>(object)->*member);
    return 1;
}

template <typename T, typename M>
int store_data_member(lua_State* L, int index, void* object, const void* accessor)
{
    typedef typename data_member<M>::value V;
    if (!KLuaTrait<V>::Test(L, index))
        return 0;
    M member;
    memcpy(&member, accessor, sizeof(member));
    static_cast<T*>(object)->*member = KLuaTrait<V>::Read(L, index);
    return 1;
}

template <typename G, typename S> struct accessors
{
    G getter;
    S setter;
};

template <typename T, typename G, typename S>
int push_property(lua_State* L, void* object, const void* accessor)
{
    accessors<G, S> pair;
    memcpy(&pair, accessor, sizeof(pair));
    typedef typename LunaDetail::KMember<G>::TResult R;
    typedef typename std::decay<R>::type V;
    T* self = static_cast<T*>(object);
    if constexpr (std::is_reference<R>::value || std::is_trivially_destructible<V>::value)
    {
        KLuaTrait<V>::Push(L, (self->*pair.getter)());
        return 1;
    }
    else
    {
        // The value owns memory: it is pushed protected and destroyed before an error of that
        // push goes on.
        int pushed = -1;
        {
            V value = (self->*pair.getter)();
            LuaTypedDetail::KPushJob job = {&LuaTypedDetail::PushJobValue<V>, &value};
            pushed = LuaTypedDetail::RunPushJob(L, job);
        }
        if (pushed < 0)
            return lua_error(L);
        return 1;
    }
}

template <typename T, typename G, typename S>
int store_property(lua_State* L, int index, void* object, const void* accessor)
{
    accessors<G, S> pair;
    memcpy(&pair, accessor, sizeof(pair));
    typedef typename LunaDetail::KMember<S>::TArg V;
    if (!KLuaTrait<V>::Test(L, index))
        return 0;
    (static_cast<T*>(object)->*pair.setter)(KLuaTrait<V>::Read(L, index));
    return 1;
}

inline KLunaBase::KLuaData member_data(int kind, const char* desc, bool readable, bool writable)
{
    KLunaBase::KLuaData data = {};
    data.nType = kind;
    data.pszDesc = desc;
    data.pfnGet = readable ? &LuaTypedDetail::TypedMemberReads : nullptr;
    data.pfnSet = writable ? &LuaTypedDetail::TypedMemberWrites : nullptr;
    return data;
}

} // namespace detail
} // namespace luahost
