// luahost's typed layer: calls, natives and methods with ordinary C++ types, checked by the
// compiler, on top of XLuaScript. Hosts that use only the format strings do not include it.
//
//   LuaCall<R...>(script, "path", args...)      call a script function by global name or
//                                                dotted path ("a.b.c", method path "a.b:c")
//   LuaCall<R...>(group, "file.lua", "path", args...)   ... of a group file's environment
//   LuaRegisterFunction(script, "Name", fn)      a free function or lambda as a global
//                                                ("game.Name": in nested tables)
//   LuaRegisterTableFunction(script, "T", "Name", fn)   ... in a global table ("a.b": nested)
//   LuaRegisterMethod<K>(script, "Name", &K::Fn)  a member function as a method of bound K
//   LuaOverload(f, g, ...)                       several callables under one name
//                                                (LuaOverloads.h)
//   LuaGet<T>(script, "a.b.c"), LuaSet(script, "a.b.c", value)   typed values at paths
//   XLuaRef                                      a handle that keeps a Lua value alive;
//                                                LuaMakeRef(script, value), ref.Get<T>()
//   luahost::Coroutine                           a script function the host resumes
//                                                (LuaCoroutine.h)
//   LUNA_MEMBER / LUNA_PROPERTY                  typed members of bound classes (LuaMembers.h)
//   LuaClass<K>(script), LUAHOST_ENUM, ...       constructors, operators, enumerations, static
//                                                functions, script fields, owned objects and
//                                                classes without KLunaBase (LuaClass.h)
//   XLuaScript::Yield, SetErrorPolicy            yielding natives, refusals raised (Script.h)
//   LuaCallFormat / LuaPushFormat / LuaReadFormat  the format API with LUA_FORMAT("...")
//                                                literals checked against the arguments
//
// What crosses is decided by KLuaTrait<T> (LuaTraits.h): integers of every width, floating
// point, bool (nil reads as false), const char*, std::string, std::string_view, bound objects
// by pointer, by value, as std::unique_ptr and as std::shared_ptr, declared enumerations
// (LuaClass.h), nil (KLuaNil, nullptr), value handles, std::optional of these, the standard
// containers, pairs and tuples as tables (LuaContainers.h, copies both ways), and
// std::function as script functions (LuaCallbacks.h). A type without a trait does not compile.
// Every entry into scripts the layer makes (calls, callbacks, reads and writes of paths,
// registrations, coroutine resumes) runs as a host entry: the error guard, the budgets, the
// memory cap's recovery, the last error.
//
// Nothing throws out of this layer. A call's failure is logged as CallGlobalFunction logs it
// and comes back as an empty result; LuaGetLastError and LuaGetLastTraceback tell what went
// wrong. A native whose arguments do not fit its signature is not called: the script gets no
// results and the log gets "[script] error param when call function <name>: argument #<n>,
// <type> expected, got <type>" with a traceback. An exception thrown by a native is caught at
// the boundary and raised, once its frame is left, as a Lua error with what() as its message,
// as the library does for every native, method and accessor.
//
// Lua errors jump over C++ frames. The layer keeps no object with a destructor alive across a
// step that can raise: arguments are tested before any is made, and a result that owns memory
// is pushed protected and destroyed before an out-of-memory error goes on. A native that raises
// a Lua error itself, through its lua_State* or XLuaScript& parameter, jumps over its own
// parameters: such a native takes parameters that own nothing (numbers, const char*,
// std::string_view, objects by pointer), or throws a C++ exception instead.
#pragma once

#include "LuaTypedDetail.h"

// A format literal the typed layer's format helpers check at compile time:
//     LuaCallFormat(script, "Add", 1, LUA_FORMAT("dd"), 1, 2);
#define LUA_FORMAT(text) ([]() constexpr { return text; })

// ---- Typed calls -------------------------------------------------------------------------------

// Calls the script function at pszPath (a global name, "a.b.c", or the method path "a.b:c",
// which passes a.b as self) with args, protected, and reads sizeof...(R) results through their
// traits. bool for no result types; else the value or a tuple of the values; empty (false)
// when the function is missing, raised an error or returned a value of another type: the
// failure is logged and LuaGetLastError tells it (a path that holds another value is reported
// with what it holds). The stack is as on entry.   [-0, +0, m]
template <typename... R, typename... A>
typename LuaTypedDetail::KCallResult<R...>::T LuaCall(XLuaScript& sc, const char* pszPath,
                                                      const A&... args)
{
    static_assert(LuaTypedDetail::CheckCallResults<R...>() &&
                  LuaTypedDetail::CheckCallArgs<A...>());
    return LuaTypedDetail::RunTypedCall<R...>(&sc, pszPath, nullptr, nullptr, pszPath, args...);
}

// Calls the function at pszPath ("OnStart", "tbShop.Open", "tbShop:Open") of the group file
// pszFile's environment, as LuaCall does; names the file does not define are read from the
// globals, as the file's own code reads them. A file that is not loaded is a failed call
// ("[script]script \"<file>\" not loaded!").   [-0, +0, m]
template <typename... R, typename... A>
typename LuaTypedDetail::KCallResult<R...>::T LuaCall(XLuaGroup& group, const char* pszFile,
                                                      const char* pszPath, const A&... args)
{
    static_assert(LuaTypedDetail::CheckCallResults<R...>() &&
                  LuaTypedDetail::CheckCallArgs<A...>());
    return LuaTypedDetail::RunTypedCall<R...>(group.GetScript(), pszPath, nullptr, pszFile, pszPath,
                                              args...);
}

// Calls the function at pszPath inside the value scope holds (a table, a file's environment
// from LuaGetScriptEnv, a bound object: "Open" or the method path "tbShop:Open"), as LuaCall
// does.   [-0, +0, m]
template <typename... R, typename... A>
typename LuaTypedDetail::KCallResult<R...>::T LuaCall(const XLuaRef& scope, const char* pszPath,
                                                      const A&... args)
{
    static_assert(LuaTypedDetail::CheckCallResults<R...>() &&
                  LuaTypedDetail::CheckCallArgs<A...>());
    return LuaTypedDetail::RunTypedCall<R...>(nullptr, pszPath, &scope, nullptr, pszPath, args...);
}

// The message of the last failed typed call on sc's state ("" before any), and the traceback
// that came with it ("" when there was none). A call of a path that holds no function, typed
// or through CallGlobalFunction, CallTableFunction(Dot) or DoCall, says what the path held:
// "GlobalFunction \"Config.speed\" is a number, not a function!". The texts live until the
// next failure.   [-0, +0, -]
LUAHOST_API const char* LuaGetLastError(XLuaScript& sc);
LUAHOST_API const char* LuaGetLastTraceback(XLuaScript& sc);

template <typename... R, typename... A> auto XLuaRef::Call(const A&... args) const
{
    static_assert(LuaTypedDetail::CheckCallResults<R...>() &&
                  LuaTypedDetail::CheckCallArgs<A...>());
    return LuaTypedDetail::RunTypedCall<R...>(nullptr, nullptr, this, nullptr, "handle", args...);
}

// A handle on the value at pszPath (a global name or "a.b.c"); empty, after a report, when the
// path does not lead to a value.   [-0, +0, m]
LUAHOST_API XLuaRef LuaGetRef(XLuaScript& sc, const char* pszPath);

// ---- Typed values ------------------------------------------------------------------------------

// The value at pszPath (a global name or "a.b.c", read as scripts read it: metamethods take
// part) as a T; empty after a report when a table on the way is missing ("[script]key \"b\"
// not found when get \"a.b.c\"!"), a metamethod raised, or the value is no T ("[script] value
// of a.b.c: integer expected, got string"). Nil reads as an empty std::optional<T>, or false
// for bool. A container is a copy of the table. Runs as a host entry, like LuaCall.
//   [-0, +0, -] ([-0, +0, m] from inside a native)
template <typename T> std::optional<T> LuaGet(XLuaScript& sc, const char* pszPath)
{
    static_assert(LuaTypedDetail::CheckCallResult<T>());
    std::optional<T> value;
    LuaTypedDetail::KValueJob job = {pszPath, nullptr, nullptr, &LuaTypedDetail::ReadResults<T>,
                                     &value};
    LuaTypedDetail::RunGet(sc, job);
    return value;
}

// Stores value at pszPath (a global name or "a.b.c"), as a script assignment does: __newindex
// takes part, and the tables on the way must exist (none is made). A container is stored as a
// new table. 1 when stored; 0 after a report. Runs as a host entry, like LuaCall.
//   [-0, +0, -] ([-0, +0, m] from inside a native)
template <typename T> int LuaSet(XLuaScript& sc, const char* pszPath, const T& value)
{
    static_assert(LuaTypedDetail::CheckCallArgs<T>());
    const T* pValue = &value;
    std::tuple<const T*> valuePointer(pValue);
    LuaTypedDetail::KValueJob job = {pszPath, &LuaTypedDetail::PushArgs<T>, &valuePointer, nullptr,
                                     nullptr};
    return LuaTypedDetail::RunSet(sc, job);
}

// A handle on a new Lua value made from value (a container becomes a new table, a bound object
// its box); empty after a report when memory ran out.   [-0, +0, -]
template <typename T> XLuaRef LuaMakeRef(XLuaScript& sc, const T& value)
{
    static_assert(LuaTypedDetail::CheckCallArgs<T>());
    std::tuple<const T*> valuePointer(&value);
    return LuaTypedDetail::MakeRef(sc, &LuaTypedDetail::PushArgs<T>, &valuePointer);
}

template <typename T> std::optional<T> XLuaRef::Get() const
{
    static_assert(LuaTypedDetail::CheckCallResult<T>());
    std::optional<T> value;
    LuaTypedDetail::ReadRef(*this, &LuaTypedDetail::ReadResults<T>, &value);
    return value;
}

// A handle on the environment of the group file pszFile (see XLuaGroup::GetScriptEnv): the
// table its globals live in, for LuaCall(handle, "OnStart"), handle.Get<T>() or pushing. Empty
// after a report ("[script]script \"<file>\" not loaded!") when the file is not loaded.
//   [-0, +0, -]
LUAHOST_API XLuaRef LuaGetScriptEnv(XLuaGroup& group, const char* pszFile);

// ---- Typed natives -------------------------------------------------------------------------

// Stores fn (a function, function pointer, lambda, captures included, or an overload set of
// LuaOverload) as the global pszName; a dotted name ("game.Version") stores it in nested
// tables, made where missing. Its parameters are read through their traits from stack position
// 1 on; XLuaScript&, XLuaScript* and lua_State* parameters are filled in by the library and
// take no position. Its result is pushed (a std::tuple as several values). The callable lives
// in the state and is destroyed when the function is collected or the state closes. 1 when
// stored; 0 after a report. Runs as a host entry: a metamethod that raises is contained.
//   [-0, +0, -] ([-0, +0, e] from inside a native)
template <typename F> int LuaRegisterFunction(XLuaScript& sc, const char* pszName, F&& fn)
{
    if (!sc.GetLuaState())
        return LUAHOST_FAILED_CHECK(sc.GetLuaState()), 0;
    LuaTypedDetail::KRegisterJob job = {nullptr, pszName, nullptr, "LuaRegisterFunction",
                                        nullptr, nullptr};
    return LuaTypedDetail::RegisterNative<1>(sc, job, std::forward<F>(fn));
}

// Stores fn as pszTable.pszName; the table is created when the global is no table, as
// RegisterTableFunctions does, and a dotted pszTable ("game.world") names nested tables, each
// made where missing (the format API's RegisterTableFunctions takes the name as one global).
//   [-0, +0, -] ([-0, +0, e] from inside a native)
template <typename F>
int LuaRegisterTableFunction(XLuaScript& sc, const char* pszTable, const char* pszName, F&& fn)
{
    if (!sc.GetLuaState())
        return LUAHOST_FAILED_CHECK(sc.GetLuaState()), 0;
    LuaTypedDetail::KRegisterJob job = {pszTable, pszName, nullptr, "LuaRegisterTableFunction",
                                        nullptr,  nullptr};
    return LuaTypedDetail::RegisterNative<1>(sc, job, std::forward<F>(fn));
}

// Stores fn as the method pszName of the bound class K, registered before in sc's state: a
// member function of K (or a callable whose first parameter is K*, or an overload set of them),
// called as obj:Name(...). Argument 1 must be a box of K; the rest are read as for
// LuaRegisterFunction. 0 after a failed check when K is not registered.
//   [-0, +0, -] ([-0, +0, e] from inside a native)
template <typename K, typename F> int LuaRegisterMethod(XLuaScript& sc, const char* pszName, F&& fn)
{
    static_assert(LuaTypedDetail::KNativeKind<typename std::decay<F>::type>::bObjectFirst,
                  "a method takes its object first");
    if (!sc.GetLuaState())
        return LUAHOST_FAILED_CHECK(sc.GetLuaState()), 0;
    LuaTypedDetail::KRegisterJob job = {
        nullptr, pszName, K::ms_pszLunaClassName, "LuaRegisterMethod", nullptr, nullptr};
    // The callable's box is upvalue 2. Reading a method through an object stores that object's
    // box in upvalue 1 of any function with upvalues; the method never reads it, it takes its
    // object from argument 1, so the store cannot replace the callable.
    return LuaTypedDetail::RegisterNative<2>(sc, job, std::forward<F>(fn));
}

// ---- The format API with checked literals -------------------------------------------------

// CallGlobalFunction with a LUA_FORMAT literal checked against the arguments.
//   [-0, +nResults, m]
template <typename FMT, typename... A>
int LuaCallFormat(XLuaScript& sc, const char* pszFuncName, int nResults, FMT fmt, A... args)
{
    static_assert(LuaTypedDetail::FormatMatches(fmt(), false, LuaTypedDetail::FormatArgs<A...>()),
                  "the push format does not match the argument types");
    return sc.CallGlobalFunction(pszFuncName, nResults, fmt(), args...);
}

// PushList with a checked LUA_FORMAT literal.   [-0, +n, m]
template <typename FMT, typename... A> int LuaPushFormat(XLuaScript& sc, FMT fmt, A... args)
{
    static_assert(LuaTypedDetail::FormatMatches(fmt(), false, LuaTypedDetail::FormatArgs<A...>()),
                  "the push format does not match the argument types");
    return sc.PushList(fmt(), args...);
}

// ReadList with a checked LUA_FORMAT literal: every read letter needs a pointer to its type.
//   [-0, +0, -]
template <typename FMT, typename... A>
int LuaReadFormat(XLuaScript& sc, int nIndex, FMT fmt, A... args)
{
    static_assert(LuaTypedDetail::FormatMatches(fmt(), true, LuaTypedDetail::FormatArgs<A...>()),
                  "the read format does not match the argument types");
    return sc.ReadList(nIndex, fmt(), args...);
}

#include "LuaCallbacks.h"
#include "LuaOverloads.h"
#include "LuaCoroutine.h"
#include "LuaMembers.h"

// The names of the typed layer in namespace luahost, beside their Lua-prefixed spellings.
namespace luahost
{
template <typename T> std::optional<T> Get(XLuaScript& sc, const char* pszPath)
{
    return LuaGet<T>(sc, pszPath);
}
template <typename T> int Set(XLuaScript& sc, const char* pszPath, const T& value)
{
    return LuaSet(sc, pszPath, value);
}
template <typename T> XLuaRef MakeRef(XLuaScript& sc, const T& value)
{
    return LuaMakeRef(sc, value);
}
inline XLuaRef GetScriptEnv(XLuaGroup& group, const char* pszFile)
{
    return LuaGetScriptEnv(group, pszFile);
}
} // namespace luahost
