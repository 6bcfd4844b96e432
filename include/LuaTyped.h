// luahost's typed layer: calls, natives and methods with ordinary C++ types, checked by the
// compiler, on top of XLuaScript. Hosts that use only the format strings do not include it.
//
//   LuaCall<R...>(script, "path", args...)      call a script function by global name or
//                                                dotted path ("a.b.c", method path "a.b:c")
//   LuaRegisterFunction(script, "Name", fn)      a free function or lambda as a global
//   LuaRegisterTableFunction(script, "T", "Name", fn)   ... in a global table
//   LuaRegisterMethod<K>(script, "Name", &K::Fn)  a member function as a method of bound K
//   XLuaRef                                      a handle that keeps a Lua value alive
//   LUNA_MEMBER / LUNA_PROPERTY                  typed members of bound classes (LuaMembers.h)
//   LuaClass<K>(script), LUAHOST_ENUM, ...       constructors, operators, enumerations, static
//                                                functions, script fields, owned objects and
//                                                classes without KLunaBase (LuaClass.h)
//   XLuaScript::Yield, SetErrorPolicy            yielding natives, refusals raised (Script.h)
//   LuaCallFormat / LuaPushFormat / LuaReadFormat  the format API with LUA_FORMAT("...")
//                                                literals checked against the arguments
//
// What crosses is decided by KLuaTrait<T> (LuaTraits.h): integers of every width, floating
// point, bool, const char*, std::string, std::string_view, bound objects by pointer, nil
// (KLuaNil, nullptr), value handles and std::optional of these; bound objects by value, as
// std::unique_ptr and as std::shared_ptr, and declared enumerations (LuaClass.h). A type without
// a trait does not compile.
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

#include <stdint.h>
#include <string.h>

#include <array>
#include <exception>
#include <functional>
#include <new>
#include <tuple>
#include <utility>

#include "LuaRef.h"
#include "LuaTraits.h"

namespace LuaTypedDetail
{
// ---- Support in the library -------------------------------------------------------------

// The script object that owns L's state, or null.   [-0, +0, -]
LUAHOST_API XLuaScript* ScriptOf(lua_State* L);
// The refusals of a typed native: each reports and returns the result count the script gets
// (0), or raises the report under KE_LUA_ERRORS_RAISE (RefuseCall, a broken precondition,
// always logs its failed check). RefuseException raises pszWhat, the exception's message, as
// the library's exception boundary does.   [-0, +0, e]
LUAHOST_API int RefuseArgument(lua_State* L, const char* pszName, int nPos,
                               const char* pszExpected);
LUAHOST_API int RefuseException(lua_State* L, const char* pszWhat);
LUAHOST_API int RefuseCall(lua_State* L, const char* pszCondition);

// A typed call as the entry core runs it: the function at pszPath, or the value pRef holds,
// called with nArgs arguments and nResults results. pfnPushArgs pushes the arguments
// ([-0, +nArgs, m]); pfnReadResults reads the results, from index nFirst on, into pvOut
// ([-0, +0, m]) and returns 0 when they fit, the 1-based position of the first that does not
// (with *ppszExpected the type it needed), or -1 when memory ran out.
struct KCallJob
{
    const char* pszPath;
    const XLuaRef* pRef;
    const char* pszWhat; // names the call in reports
    int nArgs;
    int nResults;
    void (*pfnPushArgs)(lua_State* L, const void* pvArgs);
    const void* pvArgs;
    int (*pfnReadResults)(lua_State* L, int nFirst, void* pvOut, const char** ppszExpected);
    void* pvOut;
};
// Runs job as a host entry (the error guard, the budgets, the memory cap's recovery, the last
// error) on psc, or for a handle on the handle's owner (psc null). 1 when the call succeeded
// and its results were read into pvOut; 0 after a report. The stack is as on entry.
//   [-0, +0, -] called by the host; [-0, +0, m] from inside a native
LUAHOST_API int RunCall(XLuaScript* psc, const KCallJob& job);

// Pushes the global table pszTable, creating it (a raw store) when the global is no table.
//   [-0, +1, e]
LUAHOST_API void PushFunctionTable(lua_State* L, const char* pszTable);
// Pushes the class table of a registered class; 0 with nothing pushed after a failed check.
//   [-0, +(1|0), e]
LUAHOST_API int PushClassTable(lua_State* L, const char* pszClassName);
// Gives the callable box on top its collector, which runs the callable's destructor.
//   [-0, +0, m]
LUAHOST_API void SetCallableCollector(lua_State* L);
// The seal a callable box carries: its own address mixed with a mark of the library. No script
// can make a userdata that carries the seal of its own address.   [-0, +0, -]
LUAHOST_API uintptr_t CallableSeal(const void* pvBox);
// A result that owns memory (a std::string, a handle) is pushed by a job run protected, so that
// running out of memory while it is pushed cannot jump over its destructor. PreparePushJob makes
// the state's pusher once, at registration; RunPushJob returns the count pushed, or -1 with the
// error value on top.   [-0, +0, m] and [-0, +(n|1), -]
struct KPushJob
{
    int (*pfnPush)(lua_State* L, void* pvValue);
    void* pvValue;
};
LUAHOST_API void PreparePushJob(lua_State* L);
LUAHOST_API int RunPushJob(lua_State* L, const KPushJob& job);

// The failed check of a registration without a state.
LUAHOST_API int RefuseNoState(const char* pszFunction);

// ---- Signatures ----------------------------------------------------------------------------

template <typename R, typename... A> struct KSig
{
    typedef R TResult;
    static constexpr size_t nArgs = sizeof...(A);
};

// A member function: the object first (how std::invoke calls it); KCallOp drops it for a
// functor's operator().
template <typename M> struct KMemberSig;
#define LUAHOST_MEMBER_SIG(QUAL)                                                                   \
    template <typename C, typename R, typename... A> struct KMemberSig<R (C::*)(A...) QUAL>        \
    {                                                                                              \
        typedef KSig<R, C*, A...> TWithSelf;                                                       \
        typedef KSig<R, A...> TCallOp;                                                             \
        typedef std::tuple<C*, A...> TArgsWithSelf;                                                \
        typedef std::tuple<A...> TArgs;                                                            \
    };
LUAHOST_MEMBER_SIG()
LUAHOST_MEMBER_SIG(const)
LUAHOST_MEMBER_SIG(noexcept)
LUAHOST_MEMBER_SIG(const noexcept)
#undef LUAHOST_MEMBER_SIG

template <typename F, typename = void> struct KSignatureOf
{
    static_assert(sizeof(F) == 0, "a native is a function, a function pointer, a member function "
                                  "pointer or a lambda with one operator()");
};
template <typename R, typename... A> struct KSignatureOf<R (*)(A...)>
{
    typedef R TResult;
    typedef std::tuple<A...> TArgs;
};
template <typename R, typename... A> struct KSignatureOf<R (*)(A...) noexcept>
{
    typedef R TResult;
    typedef std::tuple<A...> TArgs;
};
template <typename M>
struct KSignatureOf<M, typename std::enable_if<std::is_member_function_pointer<M>::value>::type>
{
    typedef typename KMemberSig<M>::TWithSelf::TResult TResult;
    typedef typename KMemberSig<M>::TArgsWithSelf TArgs;
};
template <typename F> struct KSignatureOf<F, std::void_t<decltype(&F::operator())>>
{
    typedef typename KMemberSig<decltype(&F::operator())>::TCallOp::TResult TResult;
    typedef typename KMemberSig<decltype(&F::operator())>::TArgs TArgs;
};

// ---- Parameters ----------------------------------------------------------------------------

// A parameter as declared: the script object and the state are filled in by the library and
// take no stack position; every other one reads the next position through its trait.
template <typename A> struct KParam
{
    typedef typename std::remove_cv<typename std::remove_reference<A>::type>::type T;
    static constexpr bool bScript = std::is_same<T, XLuaScript>::value;
    static constexpr bool bScriptPtr = std::is_same<T, XLuaScript*>::value;
    static constexpr bool bState = std::is_same<T, lua_State*>::value;
    static constexpr bool bSlot = !bScript && !bScriptPtr && !bState;
};

template <typename A> constexpr bool CheckParam()
{
    if constexpr (KParam<A>::bSlot)
    {
        static_assert(!std::is_lvalue_reference<A>::value ||
                          std::is_const<typename std::remove_reference<A>::type>::value,
                      "a native takes its values by value or by const reference");
        CheckMapped<typename KParam<A>::T>();
    }
    return true;
}

// The stack position of every parameter, 0 for the ones the library fills in.
template <typename... A> constexpr std::array<int, sizeof...(A)> Positions(int nFirst)
{
    std::array<int, sizeof...(A)> aPos{};
    int nNext = nFirst;
    size_t i = 0;
    ((aPos[i++] = KParam<A>::bSlot ? nNext++ : 0), ...);
    (void)nNext;
    (void)i;
    return aPos;
}

template <typename A> bool TestArg(lua_State* L, int nPos)
{
    if constexpr (KParam<A>::bSlot)
        return KLuaTrait<typename KParam<A>::T>::Test(L, nPos);
    else
        return (void)L, (void)nPos, true;
}

template <typename A> const char* ExpectedName()
{
    if constexpr (KParam<A>::bSlot)
        return KLuaTrait<typename KParam<A>::T>::Name();
    else
        return "";
}

template <typename A> decltype(auto) GetArg(lua_State* L, XLuaScript* psc, int nPos)
{
    if constexpr (KParam<A>::bScript)
        return (*psc);
    else if constexpr (KParam<A>::bScriptPtr)
        return psc;
    else if constexpr (KParam<A>::bState)
        return L;
    else
        return KLuaTrait<typename KParam<A>::T>::Read(L, nPos);
}

template <typename T> struct KIsTuple : std::false_type
{
};
template <typename... T> struct KIsTuple<std::tuple<T...>> : std::true_type
{
};

template <typename R> constexpr int ResultCount()
{
    typedef typename std::decay<R>::type T;
    if constexpr (std::is_void<R>::value)
        return 0;
    else if constexpr (KIsTuple<T>::value)
        return static_cast<int>(std::tuple_size<T>::value);
    else
        return 1;
}

template <typename... T> constexpr bool CheckTupleMapped(std::tuple<T...>*)
{
    (CheckMapped<typename std::decay<T>::type>(), ...);
    return true;
}

template <typename R> constexpr bool CheckResult()
{
    typedef typename std::decay<R>::type T;
    if constexpr (KIsTuple<T>::value)
        CheckTupleMapped(static_cast<T*>(nullptr));
    else if constexpr (!std::is_void<R>::value)
        CheckMapped<T>();
    return true;
}

// Pushes a native's result: a tuple as that many values.   [-0, +n, m]
template <typename R> int PushResult(lua_State* L, R&& r)
{
    typedef typename std::decay<R>::type T;
    if constexpr (KIsTuple<T>::value)
    {
        std::apply([L](const auto&... v)
                   { (KLuaTrait<typename std::decay<decltype(v)>::type>::Push(L, v), ...); },
                   r);
        return static_cast<int>(std::tuple_size<T>::value);
    }
    else
    {
        KLuaTrait<T>::Push(L, r);
        return 1;
    }
}

template <typename T> int PushJobValue(lua_State* L, void* pvValue)
{
    if (ResultCount<T>() > LUA_MINSTACK - 2)
        luaL_checkstack(L, ResultCount<T>(), "too many results");
    return PushResult(L, *static_cast<T*>(pvValue));
}

// ---- The callable in its box -------------------------------------------------------------

// A native's callable lives in a full userdata, an upvalue of its closure; the name is stored
// behind it for the reports. LuaJIT's debug library replaces the upvalues of C closures: a
// closure takes its upvalue as its box only when it carries the seal and its callable type's
// tag, so no other value, nor the box of a callable of another type, is ever called.
struct KCallableHead
{
    void (*pfnDestroy)(KCallableHead* pHead); // null when nothing is to be destroyed
    int bAlive;                               // 0 once the collector ran
    const char* pszName;
    uintptr_t uSeal;    // CallableSeal of the box
    const void* pvType; // KCallableType<F>::cTag of the callable
};
// One tag per callable type: a writable variable, which no linker folds with another.
template <typename F> struct KCallableType
{
    static char cTag;
};
template <typename F> char KCallableType<F>::cTag = 0;
template <typename F> struct KCallableBox : KCallableHead
{
    explicit KCallableBox(F&& f) : fn(std::move(f)) {}
    F fn;
};
// The box of callable type F at nIndex; null for any other value.
template <typename F> KCallableBox<F>* CallableBoxAt(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) != LUA_TUSERDATA || lua_objlen(L, nIndex) < sizeof(KCallableBox<F>))
        return nullptr;
    KCallableBox<F>* pBox = static_cast<KCallableBox<F>*>(lua_touserdata(L, nIndex));
    if (pBox->uSeal != CallableSeal(pBox) || pBox->pvType != &KCallableType<F>::cTag)
        return nullptr;
    return pBox;
}
template <typename F> void DestroyCallable(KCallableHead* pHead)
{
    static_cast<KCallableBox<F>*>(pHead)->~KCallableBox<F>();
}

inline void CopyWhat(char* pszBuf, size_t uSize, const char* pszWhat)
{
    strncpy(pszBuf, pszWhat ? pszWhat : "", uSize - 1);
    pszBuf[uSize - 1] = '\0';
}

// Tests every argument, then reads them, calls and pushes the results. Nothing with a
// destructor exists before the test has passed, so a refusal (which a later policy may turn into
// a raised error) leaves no C++ object behind.
template <typename F, typename R, typename... A, size_t... I>
int RunNative(lua_State* L, XLuaScript* psc, KCallableBox<F>* pBox, std::tuple<A...>*,
              std::index_sequence<I...>)
{
    constexpr std::array<int, sizeof...(A)> aPos = Positions<A...>(1);
    int nBad = 0;
    const char* pszExpected = "";
    (void)((TestArg<A>(L, aPos[I]) ||
            ((nBad = aPos[I]), (pszExpected = ExpectedName<A>()), false)) &&
           ...);
    if (nBad)
        return RefuseArgument(L, pBox->pszName, nBad, pszExpected);

    char szWhat[256];
    try
    {
        if constexpr (std::is_void<R>::value)
        {
            std::invoke(pBox->fn, GetArg<A>(L, psc, aPos[I])...);
            return 0;
        }
        else if constexpr (std::is_trivially_destructible<typename std::decay<R>::type>::value)
        {
            return PushResult(L, std::invoke(pBox->fn, GetArg<A>(L, psc, aPos[I])...));
        }
        else
        {
            // The arguments are gone once the result is made; the result is pushed protected
            // and destroyed before an error of that push goes on.
            int nPushed = -1;
            {
                typename std::decay<R>::type result =
                    std::invoke(pBox->fn, GetArg<A>(L, psc, aPos[I])...);
                KPushJob job = {&PushJobValue<typename std::decay<R>::type>, &result};
                nPushed = RunPushJob(L, job);
            }
            if (nPushed < 0)
                return lua_error(L);
            return nPushed;
        }
    }
    catch (const std::exception& e)
    {
        CopyWhat(szWhat, sizeof(szWhat), e.what());
    }
    catch (...)
    {
        // A Lua error (a C++-compatible exception on LuaJIT) goes on to its protected call.
        if (!std::current_exception())
            throw;
        CopyWhat(szWhat, sizeof(szWhat), "unknown C++ exception");
    }
    return RefuseException(L, szWhat);
}

template <typename F> struct KNative
{
    typedef typename KSignatureOf<F>::TResult TResult;
    typedef typename KSignatureOf<F>::TArgs TArgs;

    template <typename... A> static constexpr bool NeedsScript(std::tuple<A...>*)
    {
        return ((!KParam<A>::bSlot) || ...);
    }
    template <typename... A> static constexpr bool Check(std::tuple<A...>*)
    {
        return (CheckParam<A>() && ... && CheckResult<TResult>());
    }
    static constexpr bool bNeedsScript = NeedsScript(static_cast<TArgs*>(nullptr));
    static constexpr int nResults = ResultCount<TResult>();

    static int Run(lua_State* L, XLuaScript* psc, KCallableBox<F>* pBox)
    {
        return RunNative<F, TResult>(L, psc, pBox, static_cast<TArgs*>(nullptr),
                                     std::make_index_sequence<std::tuple_size<TArgs>::value>());
    }
    static int RunBody(lua_State* L, XLuaScript* psc, void* pvBox)
    {
        return Run(L, bNeedsScript ? psc : nullptr, static_cast<KCallableBox<F>*>(pvBox));
    }
    // Natives that take the script object or the state run with the object switched to the
    // calling thread and the usual stack room; so do those with many results.
    static constexpr int nNeeds =
        (bNeedsScript ? luahost::detail::KE_NATIVE_SWITCH | luahost::detail::KE_NATIVE_ROOM : 0) |
        (nResults > LUA_MINSTACK - 4 ? luahost::detail::KE_NATIVE_ROOM : 0);

    // The Lua C function of every closure of this callable type; upvalue nBox holds the box.
    template <int nBox> static int Thunk(lua_State* L)
    {
        KCallableBox<F>* pBox = CallableBoxAt<F>(L, lua_upvalueindex(nBox));
        if (!pBox || !pBox->bAlive)
            return RefuseCall(L, "pBox && pBox->bAlive");
        // A Lua C function starts with LUA_MINSTACK free slots; a native that reaches the state
        // gets the room every checked native gets.
        // From a coroutine the script object must work on the coroutine's stack, as it does
        // for checked natives; a yield the native asks for is made there, after it returned.
        return luahost::detail::DispatchNative(L, &RunBody, pBox, nNeeds);
    }
};

// Pushes a closure of the callable fn named pszName (pszOwner, cJoin, pszName when an owner is
// given: "Math.Mul", "KUnit:Add");
// nBox is the upvalue of the box, the ones below it are nil. 0 with nothing pushed, after a
// failed check, when copying the callable threw.   [-0, +(1|0), m]
template <int nBox, typename F>
int PushNative(lua_State* L, F&& fn, const char* pszOwner, char cJoin, const char* pszName)
{
    typedef typename std::decay<F>::type TFunc;
    static_assert(KNative<TFunc>::Check(static_cast<typename KNative<TFunc>::TArgs*>(nullptr)),
                  "unmapped types in the native's signature");
    static_assert(alignof(KCallableBox<TFunc>) <= alignof(double),
                  "the callable needs more alignment than a userdata gives");
    size_t uOwner = pszOwner ? strlen(pszOwner) + 1 : 0;
    size_t uName = strlen(pszName);
    for (int i = 1; i < nBox; i++)
        lua_pushnil(L);
    void* pvMem = lua_newuserdata(L, sizeof(KCallableBox<TFunc>) + uOwner + uName + 1);
    KCallableBox<TFunc>* pBox = nullptr;
    try
    {
        pBox = new (pvMem) KCallableBox<TFunc>(TFunc(std::forward<F>(fn)));
    }
    catch (...)
    {
        // The callable's copy threw: the bare userdata has no collector and goes unused.
        lua_pop(L, nBox);
        return RefuseCall(L, "bCopied");
    }
    char* pszText = reinterpret_cast<char*>(pBox + 1);
    if (pszOwner)
    {
        memcpy(pszText, pszOwner, uOwner - 1);
        pszText[uOwner - 1] = cJoin;
    }
    memcpy(pszText + uOwner, pszName, uName + 1);
    pBox->pszName = pszText;
    pBox->bAlive = 1;
    pBox->uSeal = CallableSeal(pBox);
    pBox->pvType = &KCallableType<TFunc>::cTag;
    pBox->pfnDestroy = nullptr;
    if constexpr (!std::is_trivially_destructible<TFunc>::value)
    {
        pBox->pfnDestroy = &DestroyCallable<TFunc>;
        SetCallableCollector(L);
    }
    typedef typename std::decay<typename KNative<TFunc>::TResult>::type TResult;
    if constexpr (!std::is_void<TResult>::value && !std::is_trivially_destructible<TResult>::value)
        PreparePushJob(L);
    lua_pushcclosure(L, &KNative<TFunc>::template Thunk<nBox>, nBox);
    return 1;
}

// ---- Calls ---------------------------------------------------------------------------------

// A call's result: success for no result types, else the value, or the values as a tuple.
template <typename... R> struct KCallResult
{
    typedef std::optional<std::tuple<R...>> T;
};
template <typename R> struct KCallResult<R>
{
    typedef std::optional<R> T;
};
template <> struct KCallResult<>
{
    typedef bool T;
};

// A value that points into a Lua value, alone or inside a wrapper: it would outlive the
// value once the call's stack is gone.
template <typename T> struct KHoldsView
{
    static constexpr bool value = std::is_same<T, const char*>::value ||
                                  std::is_same<T, char*>::value ||
                                  std::is_same<T, std::string_view>::value;
};
template <typename T> struct KHoldsView<std::optional<T>> : KHoldsView<T>
{
};
template <typename... T> struct KHoldsView<std::tuple<T...>>
{
    static constexpr bool value = (KHoldsView<typename std::decay<T>::type>::value || ...);
};
template <typename A, typename B> struct KHoldsView<std::pair<A, B>>
{
    static constexpr bool value = KHoldsView<A>::value || KHoldsView<B>::value;
};

template <typename R> constexpr bool CheckCallResult()
{
    CheckMapped<R>();
    static_assert(!KHoldsView<typename std::decay<R>::type>::value,
                  "a call's text result outlives the call's stack: read it as std::string");
    return true;
}

template <typename... R, size_t... I>
typename KCallResult<R...>::T MakeResultAt(lua_State* L, int nTop, std::index_sequence<I...>)
{
    if constexpr (sizeof...(R) == 1)
        return
            typename KCallResult<R...>::T(KLuaTrait<R>::Read(L, nTop + 1 + static_cast<int>(I))...);
    else
        return typename KCallResult<R...>::T(
            std::in_place, KLuaTrait<R>::Read(L, nTop + 1 + static_cast<int>(I))...);
}
template <typename... R> typename KCallResult<R...>::T MakeResult(lua_State* L, int nTop)
{
    return MakeResultAt<R...>(L, nTop, std::index_sequence_for<R...>());
}

// Reads a call's results from nFirst on into *pvOut, a KCallResult<R...>::T (KCallJob).
template <typename... R, size_t... I>
int ReadResultsAt(lua_State* L, int nFirst, void* pvOut, const char** ppszExpected,
                  std::index_sequence<I...>)
{
    typedef typename KCallResult<R...>::T TResult;
    int nBad = 0;
    (void)((KLuaTrait<R>::Test(L, nFirst + static_cast<int>(I)) ||
            ((nBad = static_cast<int>(I) + 1), (*ppszExpected = KLuaTrait<R>::Name()), false)) &&
           ...);
    if (nBad)
        return nBad;
    TResult& result = *static_cast<TResult*>(pvOut);
    if constexpr (sizeof...(R) == 0)
    {
        (void)L;
        result = true;
    }
    else
    {
        // Reading a std::string result can run out of memory: that is a failed call too.
        try
        {
            result = MakeResult<R...>(L, nFirst - 1);
        }
        catch (...)
        {
            if (!std::current_exception())
                throw;
            return -1;
        }
    }
    return 0;
}
template <typename... R>
int ReadResults(lua_State* L, int nFirst, void* pvOut, const char** ppszExpected)
{
    return ReadResultsAt<R...>(L, nFirst, pvOut, ppszExpected, std::index_sequence_for<R...>());
}

// Pushes a call's arguments, held as a tuple of pointers (KCallJob).
template <typename... A> void PushArgs(lua_State* L, const void* pvArgs)
{
    const std::tuple<const A*...>& args = *static_cast<const std::tuple<const A*...>*>(pvArgs);
    (void)L; // unused without arguments
    std::apply([L](const A*... p) { (KLuaTrait<typename std::decay<A>::type>::Push(L, *p), ...); },
               args);
}

// Runs the typed call of pszPath or pRef with args and gives its result.
template <typename... R, typename... A>
typename KCallResult<R...>::T RunTypedCall(XLuaScript* psc, const char* pszPath,
                                           const XLuaRef* pRef, const char* pszWhat,
                                           const A&... args)
{
    typename KCallResult<R...>::T result{};
    std::tuple<const A*...> argPointers(&args...);
    KCallJob job = {pszPath,
                    pRef,
                    pszWhat,
                    static_cast<int>(sizeof...(A)),
                    static_cast<int>(sizeof...(R)),
                    &PushArgs<A...>,
                    &argPointers,
                    &ReadResults<R...>,
                    &result};
    RunCall(psc, job);
    return result;
}

template <typename... R> constexpr bool CheckCallResults()
{
    (CheckCallResult<R>(), ...);
    return true;
}
template <typename... A> constexpr bool CheckCallArgs()
{
    (CheckMapped<typename std::decay<A>::type>(), ...);
    return true;
}

// ---- Literal formats -------------------------------------------------------------------------

// What a value given to a format letter is, as the letter sees it after the variadic promotions.
enum KE_FORMAT_ARG
{
    KE_ARG_OTHER,
    KE_ARG_INT,      // int and what promotes to it
    KE_ARG_UINT,     // unsigned int
    KE_ARG_DOUBLE,   // double, float
    KE_ARG_TEXT,     // const char*, char*, a string literal, nullptr
    KE_ARG_CFUNC,    // lua_CFunction
    KE_ARG_OBJECT,   // a pointer to a bound class
    KE_ARG_VEC_INT,  // const std::vector<int>*
    KE_ARG_VEC_UINT, // const std::vector<unsigned int>*
    KE_ARG_VEC_DOUBLE,
    KE_ARG_VEC_TEXT,
    KE_ARG_VEC_CFUNC,
    KE_ARG_PTR_INT, // the read letters' targets: int*, unsigned int*, ...
    KE_ARG_PTR_UINT,
    KE_ARG_PTR_DOUBLE,
    KE_ARG_PTR_TEXT,
    KE_ARG_PTR_CFUNC,
    KE_ARG_PTR_OBJECT,
};

template <typename T> constexpr int FormatArgOf()
{
    typedef typename std::decay<T>::type D;
    if constexpr (std::is_same<D, int>::value || std::is_same<D, short>::value ||
                  std::is_same<D, unsigned short>::value || std::is_same<D, char>::value ||
                  std::is_same<D, signed char>::value || std::is_same<D, unsigned char>::value)
        return KE_ARG_INT;
    else if constexpr (std::is_same<D, unsigned int>::value)
        return KE_ARG_UINT;
    else if constexpr (std::is_same<D, double>::value || std::is_same<D, float>::value)
        return KE_ARG_DOUBLE;
    else if constexpr (std::is_same<D, const char*>::value || std::is_same<D, char*>::value ||
                       std::is_same<D, std::nullptr_t>::value)
        return KE_ARG_TEXT;
    else if constexpr (std::is_same<D, lua_CFunction>::value)
        return KE_ARG_CFUNC;
    else if constexpr (KIsBoundPointer<D>::value)
        return KE_ARG_OBJECT;
    else if constexpr (std::is_same<D, const std::vector<int>*>::value ||
                       std::is_same<D, std::vector<int>*>::value)
        return KE_ARG_VEC_INT;
    else if constexpr (std::is_same<D, const std::vector<unsigned int>*>::value ||
                       std::is_same<D, std::vector<unsigned int>*>::value)
        return KE_ARG_VEC_UINT;
    else if constexpr (std::is_same<D, const std::vector<double>*>::value ||
                       std::is_same<D, std::vector<double>*>::value)
        return KE_ARG_VEC_DOUBLE;
    else if constexpr (std::is_same<D, const std::vector<const char*>*>::value ||
                       std::is_same<D, std::vector<const char*>*>::value)
        return KE_ARG_VEC_TEXT;
    else if constexpr (std::is_same<D, const std::vector<lua_CFunction>*>::value ||
                       std::is_same<D, std::vector<lua_CFunction>*>::value)
        return KE_ARG_VEC_CFUNC;
    else if constexpr (std::is_same<D, int*>::value)
        return KE_ARG_PTR_INT;
    else if constexpr (std::is_same<D, unsigned int*>::value)
        return KE_ARG_PTR_UINT;
    else if constexpr (std::is_same<D, double*>::value)
        return KE_ARG_PTR_DOUBLE;
    else if constexpr (std::is_same<D, const char**>::value)
        return KE_ARG_PTR_TEXT;
    else if constexpr (std::is_same<D, lua_CFunction*>::value)
        return KE_ARG_PTR_CFUNC;
    else if constexpr (std::is_same<D, KLunaBase**>::value)
        return KE_ARG_PTR_OBJECT;
    else
        return KE_ARG_OTHER;
}

// The argument kind a push letter takes; -1 for a letter that takes none, -2 for no push letter.
constexpr int PushLetterArg(char c)
{
    switch (c)
    {
    case 'N':
    case '{':
    case '}': return -1;
    case 'd':
    case 'v': return KE_ARG_INT;
    case 'u': return KE_ARG_UINT;
    case 'n': return KE_ARG_DOUBLE;
    case 's': return KE_ARG_TEXT;
    case 'f': return KE_ARG_CFUNC;
    case 'o': return KE_ARG_OBJECT;
    default: return -2;
    }
}
constexpr int VectorLetterArg(char c)
{
    switch (c)
    {
    case 'd':
    case 'v': return KE_ARG_VEC_INT;
    case 'u': return KE_ARG_VEC_UINT;
    case 'n': return KE_ARG_VEC_DOUBLE;
    case 's': return KE_ARG_VEC_TEXT;
    case 'f': return KE_ARG_VEC_CFUNC;
    default: return -2;
    }
}
constexpr int ReadLetterArg(char c)
{
    switch (c)
    {
    case 'N':
    case '?':
    case '{':
    case '}':
    case '[':
    case ']': return -1;
    case 'd': return KE_ARG_PTR_INT;
    case 'u': return KE_ARG_PTR_UINT;
    case 'n': return KE_ARG_PTR_DOUBLE;
    case 's': return KE_ARG_PTR_TEXT;
    case 'f': return KE_ARG_PTR_CFUNC;
    case 'o': return KE_ARG_PTR_OBJECT;
    default: return -2;
    }
}

// 1 when every letter of the format has the argument it takes, in order, and no argument is
// left over. A read format ends at "]" when it closes no table; the rest is not read.
template <size_t N>
constexpr bool FormatMatches(const char* pszFormat, bool bRead, const std::array<int, N>& aArgs)
{
    size_t uArg = 0;
    int nDepth = 0;
    for (const char* p = pszFormat; *p; p++)
    {
        int nWant = -2;
        if (!bRead && *p == '*')
            nWant = VectorLetterArg(*++p);
        else
            nWant = bRead ? ReadLetterArg(*p) : PushLetterArg(*p);
        if (*p == '{')
            nDepth++;
        else if (*p == '}')
            nDepth--;
        if (bRead && *p == ']' && nDepth == 0)
            break;
        if (nWant == -2 || nDepth < 0)
            return false;
        if (nWant == -1)
            continue;
        if (uArg >= N || aArgs[uArg] != nWant)
            return false;
        uArg++;
    }
    return uArg == N;
}

template <typename... A> constexpr std::array<int, sizeof...(A)> FormatArgs()
{
    return std::array<int, sizeof...(A)>{{FormatArgOf<A>()...}};
}
} // namespace LuaTypedDetail

// A format literal the typed layer's format helpers check at compile time:
//     LuaCallFormat(script, "Add", 1, LUA_FORMAT("dd"), 1, 2);
#define LUA_FORMAT(text) ([]() constexpr { return text; })

// ---- Typed calls -------------------------------------------------------------------------------

// Calls the script function at pszPath (a global name, "a.b.c", or the method path "a.b:c",
// which passes a.b as self) with args, protected, and reads sizeof...(R) results through their
// traits. bool for no result types; else the value or a tuple of the values; empty (false)
// when the function is missing, raised an error or returned a value of another type: the
// failure is logged and LuaGetLastError tells it. The stack is as on entry.   [-0, +0, m]
template <typename... R, typename... A>
typename LuaTypedDetail::KCallResult<R...>::T LuaCall(XLuaScript& sc, const char* pszPath,
                                                      const A&... args)
{
    static_assert(LuaTypedDetail::CheckCallResults<R...>() &&
                  LuaTypedDetail::CheckCallArgs<A...>());
    return LuaTypedDetail::RunTypedCall<R...>(&sc, pszPath, nullptr, pszPath, args...);
}

// The message of the last failed typed call on sc's state ("" before any), and the traceback
// that came with it ("" when there was none). The texts live until the next failure.
//   [-0, +0, -]
LUAHOST_API const char* LuaGetLastError(XLuaScript& sc);
LUAHOST_API const char* LuaGetLastTraceback(XLuaScript& sc);

template <typename... R, typename... A> auto XLuaRef::Call(const A&... args) const
{
    static_assert(LuaTypedDetail::CheckCallResults<R...>() &&
                  LuaTypedDetail::CheckCallArgs<A...>());
    return LuaTypedDetail::RunTypedCall<R...>(nullptr, nullptr, this, "handle", args...);
}

// A handle on the value at pszPath (a global name or "a.b.c"); empty, after a report, when the
// path does not lead to a value.   [-0, +0, m]
LUAHOST_API XLuaRef LuaGetRef(XLuaScript& sc, const char* pszPath);

// ---- Typed natives -------------------------------------------------------------------------

// Stores fn (a function, function pointer or lambda, captures included) as the global pszName.
// Its parameters are read through their traits from stack position 1 on; XLuaScript&,
// XLuaScript* and lua_State* parameters are filled in by the library and take no position. Its
// result is pushed (a std::tuple as several values). The callable lives in the state and is
// destroyed when the function is collected or the state closes.   [-0, +0, e]
template <typename F> int LuaRegisterFunction(XLuaScript& sc, const char* pszName, F&& fn)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return LuaTypedDetail::RefuseNoState("LuaRegisterFunction");
    if (!LuaTypedDetail::PushNative<1>(L, std::forward<F>(fn), nullptr, '.', pszName))
        return 0;
    lua_setfield(L, LUA_GLOBALSINDEX, pszName);
    return 1;
}

// Stores fn as pszTable.pszName; the global table is created when the global is no table, as
// RegisterTableFunctions does.   [-0, +0, e]
template <typename F>
int LuaRegisterTableFunction(XLuaScript& sc, const char* pszTable, const char* pszName, F&& fn)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return LuaTypedDetail::RefuseNoState("LuaRegisterTableFunction");
    LuaTypedDetail::PushFunctionTable(L, pszTable);
    lua_pushstring(L, pszName);
    if (!LuaTypedDetail::PushNative<1>(L, std::forward<F>(fn), pszTable, '.', pszName))
        return lua_pop(L, 2), 0;
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
}

// Stores fn as the method pszName of the bound class K, registered before in sc's state: a
// member function of K (or a callable whose first parameter is K*), called as obj:Name(...).
// Argument 1 must be a box of K; the rest are read as for LuaRegisterFunction. 0 after a failed
// check when K is not registered.   [-0, +0, e]
template <typename K, typename F> int LuaRegisterMethod(XLuaScript& sc, const char* pszName, F&& fn)
{
    typedef typename LuaTypedDetail::KSignatureOf<typename std::decay<F>::type>::TArgs TArgs;
    static_assert(std::tuple_size<TArgs>::value > 0 &&
                      LuaTypedDetail::KIsBoundPointer<typename LuaTypedDetail::KParam<
                          typename std::tuple_element<0, TArgs>::type>::T>::value,
                  "a method takes its object first");
    lua_State* L = sc.GetLuaState();
    if (!L)
        return LuaTypedDetail::RefuseNoState("LuaRegisterMethod");
    if (!LuaTypedDetail::PushClassTable(L, K::ms_pszLunaClassName))
        return 0;
    lua_pushstring(L, pszName);
    // Upvalue 1 stays free: reading a method through an object stores the box there.
    if (!LuaTypedDetail::PushNative<2>(L, std::forward<F>(fn), K::ms_pszLunaClassName, ':',
                                       pszName))
        return lua_pop(L, 2), 0;
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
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

#include "LuaMembers.h"
#include "LuaClass.h"
