// Bound classes as scripts expect them: constructors (K.new(...)), operators and other
// metamethods, enumerations (EColor.Red), static functions (K.Count()), fields scripts add to
// objects, quiet probes, objects that Lua owns or shares (by value, std::unique_ptr,
// std::shared_ptr), and classes that do not derive from KLunaBase, bound with a builder.
//
//     LUAHOST_CLASS(KVec)                    a class without KLunaBase, for the typed layer
//     LUAHOST_ENUM(EColor, {"Red", EColor::Red}, {"Blue", EColor::Blue})
//
//     luahost::register_enum<EColor>(script);                  EColor.Red, read only
//     LuaClass<KVec>(script, "KVec")                           the builder (luahost::class_builder)
//         .Constructor<double, double>()                       KVec.new(1, 2)
//         .Member("x", &KVec::x)                               v.x, v.x = 3
//         .Property("len", &KVec::Length)                      read only
//         .Method("Scale", &KVec::Scale)                       v:Scale(2)
//         .StaticFunction("Zero", &KVec::Zero)                 KVec.Zero(), not v.Zero
//         .Operator<luahost::op::add>()                        v + w, through KVec's operator+
//         .MetaFunction("__concat", fn)                        any metamethod as a typed function
//         .ToString(fn)                                        tostring(v)
//         .ScriptFields();                                     v.mood = 'calm' is kept with v
//
// For a class deriving from KLunaBase, LuaClass<K>(script) registers it when it is not yet and
// adds the same things; its members stay in its LUNA_CLASS_BEGIN list and its base is named by
// LUNA_CLASS_END_BASE. Every step returns the builder; a step that fails is logged (a failed
// check, or the report of a class registered twice) and the later steps do nothing.
//
// Objects. A bound class K crosses by value (a copy the box owns, destroyed when the box is
// collected or the state closes), as std::unique_ptr<K> (the box takes the object over and
// destroys it with itself) and as std::shared_ptr<K> (the box keeps one share). Parameters take
// K* and const K& (the object in the box, for the length of the call), K (a copy), and
// std::shared_ptr<K> (boxes that keep a share: those made from a std::unique_ptr or a
// std::shared_ptr). Pushing the same object again gives the same box, as for boxes by pointer.
// A class deriving from KLunaBase also goes by pointer, with the destroyed-object rule
// (Script.h); a class without KLunaBase cannot: the library would not see the object's end.
//
// Each state knows a class without KLunaBase under the name its first LuaClass<T> gave; a later
// LuaClass<T> in the same state with the same name adds to it. Reports name the class as
// LUAHOST_CLASS wrote it.
#pragma once

#include <stddef.h>

#include <array>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "LuaTyped.h"
#include "LuaClassOptions.h"
#include "LuaClassDetail.h"

// Declares T, a class bound without KLunaBase (with luahost::class_builder), to the typed layer,
// at global scope before T crosses: T, std::unique_ptr<T> and std::shared_ptr<T> then reach
// scripts as boxes, and T* and const T& parameters read the object in its box.
#define LUAHOST_CLASS(T)                                                                           \
    template <> struct luahost::is_bound_class<T> : std::true_type                                 \
    {                                                                                              \
        static constexpr const char* name = #T;                                                    \
    }

// Declares an enumeration with its names, at global scope before it crosses:
//     LUAHOST_ENUM(EColor, {"Red", EColor::Red}, {"Green", EColor::Green});
// register_enum<EColor>(script) then gives scripts the read-only table EColor; parameters and
// typed members of type EColor take exactly these values and refuse others with a report naming
// EColor.
#define LUAHOST_ENUM(E, ...)                                                                       \
    template <> struct luahost::enum_names<E>                                                      \
    {                                                                                              \
        static constexpr bool declared = true;                                                     \
        static constexpr const char* name = #E;                                                    \
        static constexpr luahost::enum_entry<E> values[] = {__VA_ARGS__};                          \
    };                                                                                             \
    template <> struct KLuaTrait<E> : luahost::detail::enum_trait<E>                               \
    {                                                                                              \
    }

namespace luahost
{
namespace detail
{
// ---- The builder -------------------------------------------------------------------------------

// Binds T in sc's state step by step (see the top of this header). Every step, the constructors
// included, runs as a host entry and leaves the stack as it found it: [-0, +0, -] called by the
// host, [-0, +0, e] from inside a native. A step that fails logs why; ok() then stays 0 and the
// later steps do nothing.
template <typename T> class class_builder
{
public:
    static_assert(is_object<T>, "a class bound with the builder is declared with LUAHOST_CLASS(T) "
                                "at global scope, or derives from KLunaBase");

    // A class without KLunaBase, known to scripts as name.
    class_builder(XLuaScript& sc, const char* name) : script_(&sc), ok_(0), options_(0)
    {
        static_assert(is_foreign<T>, "a class deriving from KLunaBase is named by "
                                     "LUNA_DECLARE_CLASS: use LuaClass<K>(script)");
        class_type type = class_type_of<T>();
        auto job = [&](lua_State* L) { return register_foreign_class(L, name, type); };
        ok_ = run_job(sc, "luahost::class_builder", job);
    }
    // A class deriving from KLunaBase: registered in the state unless it is already.
    explicit class_builder(XLuaScript& sc) : script_(&sc), ok_(0), options_(0)
    {
        static_assert(is_luna<T>, "a class without KLunaBase is given its name: "
                                  "LuaClass<T>(script, \"Name\")");
        auto job = [](lua_State* L)
        {
            lua_getfield(L, LUA_REGISTRYINDEX, T::ms_pszLunaClassName);
            int registered = lua_istable(L, -1);
            lua_pop(L, 1);
            return registered || T::Register(L);
        };
        ok_ = run_job(sc, "luahost::class_builder", job);
    }

    // 1 while every step succeeded.
    int ok() const { return ok_; }

    // A data member: read and write (read only when it is const). Its values cross through its
    // trait; a write the member cannot hold is refused with a report and changes nothing.
    template <typename M>
    class_builder& member(const char* name, M T::*pointer, const char* desc = nullptr)
    {
        return add_data_member<true>(name, pointer, desc);
    }
    template <typename M>
    class_builder& member_readonly(const char* name, M T::*pointer, const char* desc = nullptr)
    {
        return add_data_member<false>(name, pointer, desc);
    }
    // A member read through getter and written through setter, member functions of T.
    template <typename G, typename S>
    class_builder& property(const char* name, G getter, S setter, const char* desc = nullptr)
    {
        static_assert(is_foreign<T>, "the members of a class deriving from KLunaBase are listed "
                                     "between LUNA_CLASS_BEGIN and LUNA_CLASS_END");
        typedef typename LunaDetail::KMember<G>::TResult R;
        typedef typename std::decay<R>::type V;
        static_assert(LunaDetail::KMember<G>::nArgs == 0 && !std::is_void<R>::value,
                      "a getter takes nothing and returns the value");
        static_assert(LunaDetail::KMember<S>::nArgs == 1, "a setter takes one value");
        LuaTypedDetail::CheckMapped<V>();
        LuaTypedDetail::CheckMapped<typename LunaDetail::KMember<S>::TArg>();
        member_node node = {member_data(LuaTypedDetail::MemberKindOf<R>(), desc, true, true),
                            &push_property<T, G, S>, &store_property<T, G, S>, expected_name<V>()};
        accessors<G, S> pair = {getter, setter};
        return add_node(name, node, &pair, sizeof(pair), !std::is_trivially_destructible<V>::value);
    }
    // A read-only property.
    template <typename G> class_builder& property(const char* name, G getter)
    {
        static_assert(is_foreign<T>, "the members of a class deriving from KLunaBase are listed "
                                     "between LUNA_CLASS_BEGIN and LUNA_CLASS_END");
        typedef typename LunaDetail::KMember<G>::TResult R;
        typedef typename std::decay<R>::type V;
        static_assert(LunaDetail::KMember<G>::nArgs == 0 && !std::is_void<R>::value,
                      "a getter takes nothing and returns the value");
        LuaTypedDetail::CheckMapped<V>();
        member_node node = {member_data(LuaTypedDetail::MemberKindOf<R>(), nullptr, true, false),
                            &push_property<T, G, G>, nullptr, expected_name<V>()};
        accessors<G, G> pair = {getter, getter};
        return add_node(name, node, &pair, sizeof(pair), !std::is_trivially_destructible<V>::value);
    }
    // A method, called as obj:Name(...): a member function of T, or a callable whose first
    // parameter is a T* (or a pointer to a base of T).
    template <typename F> class_builder& method(const char* name, F&& fn)
    {
        typedef typename LuaTypedDetail::KSignatureOf<typename std::decay<F>::type>::TArgs TArgs;
        static_assert(std::tuple_size<TArgs>::value > 0 &&
                          takes_self<typename std::tuple_element<0, TArgs>::type>(),
                      "a method takes its object first: a T*, or a const T& (or a pointer or "
                      "const reference to a bound base of T)");
        return add_function<2>(name, ':', std::forward<F>(fn), false,
                               "luahost::class_builder::method");
    }
    // A function of the class itself, K.Name(...): reachable through the class table only.
    template <typename F> class_builder& static_function(const char* name, F&& fn)
    {
        return add_function<2>(name, '.', std::forward<F>(fn), true,
                               "luahost::class_builder::static_function");
    }
    // K.new(...) with parameters A...: a box owned by Lua holding a T made from them. A later
    // constructor replaces an earlier one.
    template <typename... A> class_builder& constructor()
    {
        if (!ok_)
            return *this;
        auto job = [](lua_State* L)
        {
            lua_pushnil(L);
            lua_pushcclosure(L, &detail::constructor<T, A...>::thunk, 1);
            return store_in_class_table<T>(L, "new", 1, "luahost::class_builder::constructor");
        };
        ok_ = run_job(*script_, "luahost::class_builder::constructor", job);
        return *this;
    }
    // Names B, bound before in the state, as the base of T: boxes of T answer B's members and
    // methods and pass where a B is expected.
    template <typename B> class_builder& base()
    {
        static_assert(is_foreign<T> && is_foreign<B> && std::is_base_of<B, T>::value &&
                          !std::is_same<B, T>::value,
                      "base<B>() names a base of the class that is bound with the builder too; "
                      "a class deriving from KLunaBase names its base with LUNA_CLASS_END_BASE");
        if (!ok_)
            return *this;
        auto job = [](lua_State* L)
        {
            return set_foreign_base(L, &type_tag<T>::tag, &type_tag<B>::tag, &to_base<B>,
                                    class_name<T>(), class_name<B>());
        };
        ok_ = run_job(*script_, "luahost::class_builder::base", job);
        return *this;
    }
    // The C++ operator o of T, with a right operand of type R (T by default; unary minus has
    // none): v + w calls T's operator+.
    template <op o, typename R = T> class_builder& bind_operator()
    {
        return meta_function(event_of(o), operator_function<T, o, R>());
    }
    // Any of the metamethods class_option lists, as a typed function: its parameters are
    // tested as a native's are ("__concat" gets both operands, "__len" and "__unm" the object
    // twice, "__call" the object and the call's arguments).
    template <typename F> class_builder& meta_function(const char* event, F&& fn)
    {
        if (!ok_)
            return *this;
        const char* what = "luahost::class_builder::meta_function";
        auto job = [&](lua_State* L)
        {
            const char* owner = registered_name<T>(L);
            if (!owner || !LuaTypedDetail::PushNative<1>(L, std::forward<F>(fn), owner, '.', event))
                return 0;
            return store_metamethod(L, owner, event, what);
        };
        ok_ = run_job(*script_, what, job);
        return *this;
    }
    // tostring(obj): fn takes the object and returns its text.
    template <typename F> class_builder& to_string(F&& fn)
    {
        return meta_function("__tostring", std::forward<F>(fn));
    }
    // Adds class_option bits to the class's options in the state.
    class_builder& options(unsigned int bits)
    {
        if (!ok_)
            return *this;
        options_ |= bits;
        unsigned int all = options_;
        auto job = [all](lua_State* L)
        {
            const char* owner = registered_name<T>(L);
            return owner && set_class_options(L, owner, all);
        };
        ok_ = run_job(*script_, "luahost::class_builder::options", job);
        return *this;
    }
    class_builder& script_fields() { return options(luahost::script_fields); }
    class_builder& quiet_probes() { return options(luahost::quiet_probes); }
    class_builder& script_metamethods() { return options(luahost::script_metamethods); }

private:
    // 1 when a parameter of type A reads an object of T: T itself or one of its bound bases, by
    // pointer or by const reference.
    template <typename A> static constexpr bool takes_self()
    {
        typedef typename LuaTypedDetail::KParam<A>::T P;
        typedef typename std::remove_cv<typename std::remove_pointer<P>::type>::type C;
        return is_object<C> && std::is_base_of<C, T>::value;
    }

    template <typename B> static void* to_base(void* object)
    {
        return static_cast<B*>(static_cast<T*>(object));
    }

    // A data member, written by scripts when requested and it is not const.
    template <bool requested, typename M>
    class_builder& add_data_member(const char* name, M T::*pointer, const char* desc)
    {
        static_assert(is_foreign<T>, "the members of a class deriving from KLunaBase are listed "
                                     "between LUNA_CLASS_BEGIN and LUNA_CLASS_END");
        typedef M T::*P;
        typedef typename data_member<P>::value V;
        static_assert(!std::is_function<M>::value,
                      "member() takes a data member; use property() for member functions");
        LuaTypedDetail::CheckMapped<V>();
        constexpr bool writable = requested && data_member<P>::writable;
        static_assert(!writable || !LuaTypedDetail::IsBorrowedText<V>(),
                      "a text data member that scripts write is a std::string: a pointer would "
                      "keep a text Lua owns; bind it with member_readonly");
        int (*store)(lua_State*, int, void*, const void*) = nullptr;
        if constexpr (writable)
            store = &store_data_member<T, P>;
        member_node node = {member_data(LuaTypedDetail::MemberKindOf<V>(), desc, true, writable),
                            &push_data_member<T, P>, store, expected_name<V>()};
        return add_node(name, node, &pointer, sizeof(pointer), false);
    }

    class_builder& add_node(const char* name, const member_node& node, const void* accessor,
                            size_t size, bool pushes_protected)
    {
        if (!ok_)
            return *this;
        member_node named = node;
        named.data.pszName = name;
        auto job = [&](lua_State* L)
        {
            if (pushes_protected)
                LuaTypedDetail::PreparePushJob(L);
            return add_member(L, &type_tag<T>::tag, class_name<T>(), named, accessor, size);
        };
        ok_ = run_job(*script_, "luahost::class_builder::member", job);
        return *this;
    }

    template <int box, typename F>
    class_builder& add_function(const char* name, char join, F&& fn, bool is_static,
                                const char* what)
    {
        if (!ok_)
            return *this;
        auto job = [&](lua_State* L)
        {
            const char* owner = registered_name<T>(L);
            if (!owner ||
                !LuaTypedDetail::PushNative<box>(L, std::forward<F>(fn), owner, join, name))
                return 0;
            return store_in_class_table<T>(L, name, is_static, what);
        };
        ok_ = run_job(*script_, what, job);
        return *this;
    }

    XLuaScript* script_;
    int ok_;
    unsigned int options_;
};
} // namespace detail

using detail::class_builder;

// K.new(A...) for the bound class K, registered in sc's state (or a class without KLunaBase
// bound there with the builder). 1; 0 after a failed check.   [-0, +0, -]
template <typename K, typename... A> int register_constructor(XLuaScript& sc)
{
    auto job = [](lua_State* L)
    {
        lua_pushnil(L);
        lua_pushcclosure(L, &detail::constructor<K, A...>::thunk, 1);
        return detail::store_in_class_table<K>(L, "new", 1, "luahost::register_constructor");
    };
    return detail::run_job(sc, "luahost::register_constructor", job);
}

// K.name(...), a function of the class itself: through the class table only; read through an
// object it is refused with a report.   [-0, +0, -]
template <typename K, typename F>
int register_static_function(XLuaScript& sc, const char* name, F&& fn)
{
    const char* what = "luahost::register_static_function";
    auto job = [&](lua_State* L)
    {
        const char* owner = detail::registered_name<K>(L);
        if (!owner || !LuaTypedDetail::PushNative<2>(L, std::forward<F>(fn), owner, '.', name))
            return 0;
        return detail::store_in_class_table<K>(L, name, 1, what);
    };
    return detail::run_job(sc, what, job);
}

// The metamethod event of K as the typed function fn (see class_builder::meta_function).
//   [-0, +0, -]
template <typename K, typename F>
int register_meta_function(XLuaScript& sc, const char* event, F&& fn)
{
    const char* what = "luahost::register_meta_function";
    auto job = [&](lua_State* L)
    {
        const char* owner = detail::registered_name<K>(L);
        if (!owner || !LuaTypedDetail::PushNative<1>(L, std::forward<F>(fn), owner, '.', event))
            return 0;
        return detail::store_metamethod(L, owner, event, what);
    };
    return detail::run_job(sc, what, job);
}

// K's C++ operator o with a right operand of type R.   [-0, +0, -]
template <typename K, op o, typename R = K> int register_operator(XLuaScript& sc)
{
    return register_meta_function<K>(sc, detail::event_of(o), detail::operator_function<K, o, R>());
}

// Replaces K's class_option bits in sc's state.   [-0, +0, -]
template <typename K> int set_class_options(XLuaScript& sc, unsigned int options)
{
    auto job = [options](lua_State* L)
    {
        const char* owner = detail::registered_name<K>(L);
        return owner && detail::set_class_options(L, owner, options);
    };
    return detail::run_job(sc, "luahost::set_class_options", job);
}

// Quiet probes for every class of sc's state: a read of a key a class does not have gives nil
// without a report. Kept until the state closes; Init starts without.   [-0, +0, -]
LUAHOST_API int set_quiet_probes(XLuaScript& sc, bool quiet);

// The read-only table of the enumeration E (declared with LUAHOST_ENUM) as the global of its
// name, or as name (a global or a dotted path: "KNpc.EMood").   [-0, +0, -]
template <typename E> int register_enum(XLuaScript& sc, const char* name = nullptr)
{
    static_assert(enum_names<E>::declared, "declare the enumeration with LUAHOST_ENUM first");
    constexpr size_t count = sizeof(enum_names<E>::values) / sizeof(enum_names<E>::values[0]);
    const char* names[count];
    lua_Number values[count];
    for (size_t i = 0; i < count; i++)
    {
        names[i] = enum_names<E>::values[i].name;
        values[i] = static_cast<lua_Number>(
            static_cast<typename std::underlying_type<E>::type>(enum_names<E>::values[i].value));
    }
    const char* path = name ? name : enum_names<E>::name;
    auto job = [&](lua_State* L) { return detail::register_enum(L, path, names, values, count); };
    return detail::run_job(sc, "luahost::register_enum", job);
}
} // namespace luahost

// ---- The same in the library's older spelling ----------------------------------------------

// K.new(...) with parameters A...: luahost::register_constructor.   [-0, +0, -]
template <typename K, typename... A> int LuaRegisterConstructor(XLuaScript& sc)
{
    return luahost::register_constructor<K, A...>(sc);
}

// The builder with the steps named as the rest of the binding names things: Member,
// MemberReadOnly, Property, Method, StaticFunction, Constructor, Base, Operator, MetaFunction,
// ToString, Options, ScriptFields, QuietProbes and ScriptMetamethods, each as its
// luahost::class_builder step.   [-0, +0, -]
template <typename T> class LuaClass : public luahost::class_builder<T>
{
    typedef luahost::class_builder<T> TBuilder;

public:
    LuaClass(XLuaScript& sc, const char* pszName) : TBuilder(sc, pszName) {}
    explicit LuaClass(XLuaScript& sc) : TBuilder(sc) {}

    template <typename M>
    LuaClass& Member(const char* pszName, M T::*pm, const char* pszDesc = nullptr)
    {
        return Step(TBuilder::member(pszName, pm, pszDesc));
    }
    template <typename M>
    LuaClass& MemberReadOnly(const char* pszName, M T::*pm, const char* pszDesc = nullptr)
    {
        return Step(TBuilder::member_readonly(pszName, pm, pszDesc));
    }
    template <typename G, typename S>
    LuaClass& Property(const char* pszName, G getter, S setter, const char* pszDesc = nullptr)
    {
        return Step(TBuilder::property(pszName, getter, setter, pszDesc));
    }
    template <typename G> LuaClass& Property(const char* pszName, G getter)
    {
        return Step(TBuilder::property(pszName, getter));
    }
    template <typename F> LuaClass& Method(const char* pszName, F&& fn)
    {
        return Step(TBuilder::method(pszName, std::forward<F>(fn)));
    }
    template <typename F> LuaClass& StaticFunction(const char* pszName, F&& fn)
    {
        return Step(TBuilder::static_function(pszName, std::forward<F>(fn)));
    }
    template <typename... A> LuaClass& Constructor()
    {
        return Step(TBuilder::template constructor<A...>());
    }
    template <typename B> LuaClass& Base() { return Step(TBuilder::template base<B>()); }
    template <luahost::op o, typename R = T> LuaClass& Operator()
    {
        return Step(TBuilder::template bind_operator<o, R>());
    }
    template <typename F> LuaClass& MetaFunction(const char* pszEvent, F&& fn)
    {
        return Step(TBuilder::meta_function(pszEvent, std::forward<F>(fn)));
    }
    template <typename F> LuaClass& ToString(F&& fn)
    {
        return Step(TBuilder::to_string(std::forward<F>(fn)));
    }
    LuaClass& Options(unsigned int uOptions) { return Step(TBuilder::options(uOptions)); }
    LuaClass& ScriptFields() { return Step(TBuilder::script_fields()); }
    LuaClass& QuietProbes() { return Step(TBuilder::quiet_probes()); }
    LuaClass& ScriptMetamethods() { return Step(TBuilder::script_metamethods()); }

private:
    LuaClass& Step(TBuilder&) { return *this; }
};
