// The typed layer's internals: argument and result plumbing, native dispatch, the
// compile-time format check. Included by LuaTyped.h; hosts use the names there.
#pragma once

#include <stdint.h>
#include <string.h>

#include <array>
#include <exception>
#include <functional>
#include <new>
#include <tuple>
#include <utility>

#include "LuaContainers.h"
#include "ScriptFormat.h"
#include "LuaRef.h"
#include "LuaTraits.h"

namespace LuaTypedDetail
{
// ---- Support in the library -------------------------------------------------------------

// The script object that owns L's state, or null.   [-0, +0, -]
LUAHOST_API XLuaScript* ScriptOf(lua_State* L);
// Explains why the value at n failed a parameter's test (ExplainMismatch of its type).
typedef void (*TExplain)(lua_State* L, int n, KMismatch& m);
// The refusals of a typed native: each reports and returns the result count the script gets
// (0), or raises the report under KE_LUA_ERRORS_RAISE (a broken precondition always logs
// its failed check, LUAHOST_FAILED_CHECK). RefuseException raises pszWhat, the exception's message,
// as the library's exception boundary does. RefuseOverload names the types of the arguments from
// nFirst on and pszCandidates, every candidate's signature.   [-0, +0, e]
LUAHOST_API int RefuseArgument(lua_State* L, const char* pszName, int nPos, TExplain pfnExplain);
LUAHOST_API int RefuseOverload(lua_State* L, const char* pszName, int nFirst,
                               const char* pszCandidates);
LUAHOST_API int RefuseException(lua_State* L, const char* pszWhat);

// Reads values from index nFirst on into pvOut ([-0, +0, -]): 0 when they fit, the 1-based
// position of the first that does not (with *pMismatch telling why), or -1 when memory ran out.
typedef int (*TReadValues)(lua_State* L, int nFirst, void* pvOut, KMismatch* pMismatch);
// Pushes values held at pvValues.   [-0, +n, m]
typedef void (*TPushValues)(lua_State* L, const void* pvValues);

// The values a call or a resume exchanges with scripts: nArgs arguments pushed by pfnPushArgs
// from pvArgs, nResults results read by pfnReadResults into pvOut.
struct KValuesJob
{
    int nArgs;
    int nResults;
    TPushValues pfnPushArgs;
    const void* pvArgs;
    TReadValues pfnReadResults;
    void* pvOut;
};

// A typed call as the entry core runs it: the function at pszPath (from the globals, from the
// value pRef holds, or from the environment of the group file pszFile), or with pszPath null
// the value pRef holds, called with the values of its KValuesJob.
struct KCallJob : KValuesJob
{
    const char* pszPath;
    const XLuaRef* pRef;
    const char* pszFile;
    const char* pszWhat; // names the call in reports
};
// Runs job as a host entry (the error guard, the budgets, the memory cap's recovery, the last
// error) on psc, or for a handle on the handle's owner (psc null). 1 when the call succeeded
// and its results were read into pvOut; 0 after a report. The stack is as on entry.
//   [-0, +0, -] called by the host; [-0, +0, m] from inside a native
LUAHOST_API int RunCall(XLuaScript* psc, const KCallJob& job);

// A typed read (pfnRead) or write (pfnPush) of the value at pszPath ("a.b.c" from the globals),
// run as a host entry like a call: 1 when the value was read into pvOut, or stored; 0 after a
// report. The stack is as on entry.   [-0, +0, -] ([-0, +0, m] from inside a native)
struct KValueJob
{
    const char* pszPath;
    TPushValues pfnPush;
    const void* pvValue;
    TReadValues pfnRead;
    void* pvOut;
};
LUAHOST_API int RunGet(XLuaScript& sc, const KValueJob& job);
LUAHOST_API int RunSet(XLuaScript& sc, const KValueJob& job);
// Reads the value ref holds into pvOut without a report: 1 when it fits.   [-0, +0, -]
LUAHOST_API int ReadRef(const XLuaRef& ref, TReadValues pfnRead, void* pvOut);
// A handle on the value pfnPush pushes; empty, after a report, when that failed.   [-0, +0, -]
LUAHOST_API XLuaRef MakeRef(XLuaScript& sc, TPushValues pfnPush, const void* pvValue);

// A typed registration as the entry core runs it: the closure pfnPush pushes
// ([-0, +(1|0), m], named pszOwner, cJoin, pszName in reports) is stored as pszName of the
// table pszTable, or as the global pszName (pszTable null), or as the method pszName of the
// bound class pszClass. Dots in pszTable and in a global pszName name nested tables, made
// where missing ("game.world"). 1 when stored; 0 after a report or failed check.
//   [-0, +0, -] ([-0, +0, e] from inside a native)
struct KRegisterJob
{
    const char* pszTable;
    const char* pszName;
    const char* pszClass;
    const char* pszFunction; // the registration, for failed checks
    int (*pfnPush)(lua_State* L, void* pvFn, const char* pszOwner, char cJoin, const char* pszName);
    void* pvFn;
};
LUAHOST_API int RunRegister(XLuaScript& sc, const KRegisterJob& job);

// Pushes the class table of a registered class; 0 with nothing pushed after a failed check.
//   [-0, +(1|0), e]
LUAHOST_API int PushClassTable(lua_State* L, const char* pszClassName);
// Gives the callable box on top its collector, which runs the callable's destructor.
//   [-0, +0, m]
LUAHOST_API void SetCallableCollector(lua_State* L);
// The seal a callable box of the callable type tagged pvType carries: its own address mixed
// with a mark of the library and the tag. No script can make a userdata that carries the seal
// of its own address, and a box of one type never carries another type's.   [-0, +0, -]
LUAHOST_API uintptr_t CallableSeal(const void* pvBox, const void* pvType);
// The block of L's state, for a callable box made there (for a state the library did not open,
// one without an owner, whose calls are refused).   [-0, +0, -]
LUAHOST_API void* CallableBlock(lua_State* L);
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
    const char* pszName;
    uintptr_t uSeal;    // CallableSeal of the box and pvType; 0 once the collector ran
    const void* pvType; // KCallableType<F>::cTag of the callable
    // The block of the state the box was made in (CallableBlock: never null). A value never
    // leaves its state, so every call of the box runs there, from any coroutine.
    void* pvBlock;
};
// What the thunk of a closure knows of its box, fixed for its callable type: the upvalue that
// holds the box, the tag of its callable's type, its size, the body that runs the callable and
// what the body needs of the native core (luahost::detail::KE_NATIVE_NEEDS). A constant the
// thunk hands over by address, so that the thunk is a jump.
struct KCallableEntry
{
    int nUpvalue;
    int nNeeds;
    const void* pvType;
    size_t uSize;
    luahost::detail::TNativeBody pfnBody;
};
// The thunks jump to the core through the global offset table, not a stub of their own
// binary's, where the compiler lets them.
#if defined(__GNUC__) && !defined(__clang__)
#define LUAHOST_CALLED_BY_GOT __attribute__((noplt))
#else
#define LUAHOST_CALLED_BY_GOT
#endif
// The native core's entry for typed natives and methods, one jump from the thunk: takes upvalue
// entry.nUpvalue of the running closure as the box of a callable whose type has the tag
// entry.pvType (a userdata of at least entry.uSize bytes carrying the seal and the tag, on
// LuaJIT, whose debug library replaces the upvalues of C closures, tested to be one), refuses
// the call when it is none or its callable was destroyed, and runs entry.pfnBody(L, psc, pBox)
// as DispatchNative does.   [-0, +n, e]
LUAHOST_CALLED_BY_GOT LUAHOST_API int DispatchCallable(lua_State* L, const KCallableEntry& entry);
// DispatchCallable for an entry whose body needs nothing of the core (entry.nNeeds is 0).
//   [-0, +n, e]
LUAHOST_CALLED_BY_GOT LUAHOST_API int DispatchCallableWithoutNeeds(lua_State* L,
                                                                   const KCallableEntry& entry);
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
template <typename F> void DestroyCallable(KCallableHead* pHead)
{
    static_cast<KCallableBox<F>*>(pHead)->~KCallableBox<F>();
}

inline void CopyWhat(char* pszBuf, size_t uSize, const char* pszWhat)
{
    strncpy(pszBuf, pszWhat ? pszWhat : "", uSize - 1);
    pszBuf[uSize - 1] = '\0';
}

// The explainer of a parameter's refusal.
template <typename A> void ExplainArg(lua_State* L, int n, KMismatch& m)
{
    if constexpr (KParam<A>::bSlot)
        ExplainMismatch<typename KParam<A>::T>(L, n, m);
    else
        (void)L, (void)n, (void)m;
}

// A trait may prove a value and read it in the same step, Take(L, n, out): 0 when the value
// does not fit, else 1 with out read (a bound pointer whose box was proved once).
template <typename T, typename = void> struct KTakes : std::false_type
{
};
template <typename T>
struct KTakes<T, std::void_t<decltype(KLuaTrait<T>::Take(nullptr, 0, std::declval<T&>()))>>
    : std::is_trivially_destructible<T>
{
};

// An argument between its test and its read: a value whose trait takes it in one step is kept
// from the test (nothing with a destructor, so a refusal after it leaves nothing behind); any
// other is tested, then read again from the stack.
template <typename A, bool bKeep = std::conjunction<std::bool_constant<KParam<A>::bSlot>,
                                                    KTakes<typename KParam<A>::T>>::value>
struct KArgSlot
{
    bool Test(lua_State* L, int nPos) { return TestArg<A>(L, nPos); }
    decltype(auto) Get(lua_State* L, XLuaScript* psc, int nPos) { return GetArg<A>(L, psc, nPos); }
};
template <typename A> struct KArgSlot<A, true>
{
    typedef typename KParam<A>::T T;
    T value;
    bool Test(lua_State* L, int nPos) { return KLuaTrait<T>::Take(L, nPos, value); }
    T Get(lua_State*, XLuaScript*, int) { return value; }
};
// The slots of a parameter list: kept values (KArgSlots) or reads from the stack (KReadSlots,
// for arguments an earlier pass tested).
template <typename TArgs> struct KArgSlots;
template <typename... A> struct KArgSlots<std::tuple<A...>>
{
    typedef std::tuple<KArgSlot<A>...> TKept;
    typedef std::tuple<KArgSlot<A, false>...> TRead;
};

// The position of the first argument whose test fails, with its explainer in *ppfnExplain; 0
// when all pass. The slots keep what the tests took.   [-0, +0, -]
template <typename... A, typename TSlots, size_t... I>
int FirstMisfitIn(lua_State* L, const std::array<int, sizeof...(A)>& aPos, TSlots& slots,
                  TExplain* ppfnExplain, std::index_sequence<I...>)
{
    int nBad = 0;
    // Refusals are rare: their stores stay off the path of the arguments that pass.
    (void)((__builtin_expect(std::get<I>(slots).Test(L, aPos[I]), 1) ||
            ((nBad = aPos[I]), (*ppfnExplain = &ExplainArg<A>), false)) &&
           ...);
    (void)L;
    (void)aPos;
    (void)slots;
    (void)ppfnExplain;
    return nBad;
}
template <typename... A, size_t... I>
int FirstMisfit(lua_State* L, const std::array<int, sizeof...(A)>& aPos, TExplain* ppfnExplain,
                std::index_sequence<I...> seq)
{
    typename KArgSlots<std::tuple<A...>>::TRead slots;
    return FirstMisfitIn<A...>(L, aPos, slots, ppfnExplain, seq);
}

// Reads the arguments, which passed their tests, from their slots, calls fn and pushes its
// results. Nothing with a destructor exists before this runs, so a refusal (which a later
// policy may turn into a raised error) leaves no C++ object behind. An exception goes on to the
// native core's boundary, which reports it once this frame is left.
template <typename R, typename Fn, typename... A, typename TSlots, size_t... I>
int CallNative(lua_State* L, XLuaScript* psc, Fn& fn, std::tuple<A...>*, TSlots& slots,
               std::index_sequence<I...>)
{
    constexpr std::array<int, sizeof...(A)> aPos = Positions<A...>(1);
    (void)aPos;
    (void)psc;
    (void)slots;
    if constexpr (std::is_void<R>::value)
    {
        std::invoke(fn, std::get<I>(slots).Get(L, psc, aPos[I])...);
        return 0;
    }
    else if constexpr (std::is_trivially_destructible<typename std::decay<R>::type>::value)
    {
        return PushResult(L, std::invoke(fn, std::get<I>(slots).Get(L, psc, aPos[I])...));
    }
    else
    {
        // The arguments are gone once the result is made; the result is pushed protected
        // and destroyed before an error of that push goes on.
        int nPushed = -1;
        {
            typename std::decay<R>::type result =
                std::invoke(fn, std::get<I>(slots).Get(L, psc, aPos[I])...);
            KPushJob job = {&PushJobValue<typename std::decay<R>::type>, &result};
            nPushed = RunPushJob(L, job);
        }
        if (nPushed < 0)
            return lua_error(L);
        return nPushed;
    }
}

// Tests every argument (taking those whose trait reads in the same step), then reads the
// others, calls fn and pushes the results.
template <typename R, typename Fn, typename... A, size_t... I>
int RunNative(lua_State* L, XLuaScript* psc, Fn& fn, const char* const& pszName,
              std::tuple<A...>* pArgs, std::index_sequence<I...> seq)
{
    constexpr std::array<int, sizeof...(A)> aPos = Positions<A...>(1);
    TExplain pfnExplain = nullptr;
    typename KArgSlots<std::tuple<A...>>::TKept slots;
    int nBad = FirstMisfitIn<A...>(L, aPos, slots, &pfnExplain, seq);
    if (__builtin_expect(nBad != 0, 0))
        return RefuseArgument(L, pszName, nBad, pfnExplain);
    return CallNative<R>(L, psc, fn, pArgs, slots, seq);
}

template <typename... A> constexpr bool NeedsScript(std::tuple<A...>*)
{
    return ((!KParam<A>::bSlot) || ...);
}
template <typename R, typename... A> constexpr bool CheckSignature(std::tuple<A...>*)
{
    return (CheckParam<A>() && ... && CheckResult<R>());
}
template <typename R> constexpr bool OwnsResult()
{
    if constexpr (std::is_void<R>::value)
        return false;
    else
        return !std::is_trivially_destructible<typename std::decay<R>::type>::value;
}
template <typename TArgs> constexpr bool TakesObjectFirst()
{
    if constexpr (std::tuple_size<TArgs>::value == 0)
        return false;
    else
        return KIsBoundPointer<
            typename KParam<typename std::tuple_element<0, TArgs>::type>::T>::value;
}

// What a callable of type F is as a native: its checks, what it needs of the native core, and
// its run on a call. Overload sets have their own (LuaOverloads.h).
template <typename F> struct KNativeKind
{
    typedef typename KSignatureOf<F>::TResult TResult;
    typedef typename KSignatureOf<F>::TArgs TArgs;

    static constexpr bool Check() { return CheckSignature<TResult>(static_cast<TArgs*>(nullptr)); }
    static constexpr bool bNeedsScript = NeedsScript(static_cast<TArgs*>(nullptr));
    static constexpr int nResults = ResultCount<TResult>();
    static constexpr bool bOwnsResult = OwnsResult<TResult>();
    static constexpr bool bObjectFirst = TakesObjectFirst<TArgs>();

    // pszName is read only when the call is refused: it stays in the box until then.
    static int Run(lua_State* L, XLuaScript* psc, F& fn, const char* const& pszName)
    {
        return RunNative<TResult>(L, psc, fn, pszName, static_cast<TArgs*>(nullptr),
                                  std::make_index_sequence<std::tuple_size<TArgs>::value>());
    }
};

template <typename F> struct KNative
{
    typedef KNativeKind<F> TKind;
    static int RunBody(lua_State* L, XLuaScript* psc, void* pvBox)
    {
        KCallableBox<F>* pBox = static_cast<KCallableBox<F>*>(static_cast<KCallableHead*>(pvBox));
        return TKind::Run(L, TKind::bNeedsScript ? psc : nullptr, pBox->fn, pBox->pszName);
    }
    // Natives that take the script object or the state run with the object switched to the
    // calling thread and the usual stack room; so do those with many results.
    static constexpr int nNeeds =
        (TKind::bNeedsScript ? luahost::detail::KE_NATIVE_SWITCH | luahost::detail::KE_NATIVE_ROOM
                             : 0) |
        (TKind::nResults > LUA_MINSTACK - 4 ? luahost::detail::KE_NATIVE_ROOM : 0);

    // The Lua C function of every closure of this callable type; upvalue nBox holds the box.
    // A Lua C function starts with LUA_MINSTACK free slots; a native that reaches the state
    // gets the room every checked native gets. From a coroutine the script object must work on
    // the coroutine's stack, as it does for checked natives; a yield the native asks for is made
    // there, after it returned.
    template <int nBox> static int Thunk(lua_State* L)
    {
        if constexpr (nNeeds == 0)
            return DispatchCallableWithoutNeeds(L, s_Entry<nBox>);
        else
            return DispatchCallable(L, s_Entry<nBox>);
    }
    template <int nBox>
    static constexpr KCallableEntry s_Entry = {
        lua_upvalueindex(nBox), nNeeds, &KCallableType<F>::cTag, sizeof(KCallableBox<F>), &RunBody};
};

// Pushes a closure of the callable fn named pszName (pszOwner, cJoin, pszName when an owner is
// given: "Math.Mul", "KUnit:Add");
// nBox is the upvalue of the box, the ones below it are nil. 0 with nothing pushed, after a
// failed check, when copying the callable threw.   [-0, +(1|0), m]
template <int nBox, typename F>
int PushNative(lua_State* L, F&& fn, const char* pszOwner, char cJoin, const char* pszName)
{
    typedef typename std::decay<F>::type TFunc;
    static_assert(KNativeKind<TFunc>::Check(), "unmapped types in the native's signature");
    static_assert(alignof(KCallableBox<TFunc>) <= alignof(double),
                  "the callable needs more alignment than a userdata gives");
    size_t uOwner = pszOwner ? strlen(pszOwner) + 1 : 0;
    size_t uName = strlen(pszName);
    for (int i = 1; i < nBox; i++)
        lua_pushnil(L);
    void* pvMem = lua_newuserdata(L, sizeof(KCallableBox<TFunc>) + uOwner + uName + 1);
    // The collector comes first: an out-of-memory error after it leaves a box the collector
    // destroys, before it a bare block; until the seal is set the collector leaves the box alone.
    memset(pvMem, 0, sizeof(KCallableHead));
    if constexpr (!std::is_trivially_destructible<TFunc>::value)
        SetCallableCollector(L);
    KCallableBox<TFunc>* pBox = nullptr;
    try
    {
        pBox = new (pvMem) KCallableBox<TFunc>(TFunc(std::forward<F>(fn)));
    }
    catch (...)
    {
        // The callable's copy threw: the box holds nothing and goes unused.
        memset(pvMem, 0, sizeof(KCallableHead));
        lua_pop(L, nBox);
        return LUAHOST_FAILED_CHECK(bCopied), 0;
    }
    char* pszText = reinterpret_cast<char*>(pBox + 1);
    if (pszOwner)
    {
        memcpy(pszText, pszOwner, uOwner - 1);
        pszText[uOwner - 1] = cJoin;
    }
    memcpy(pszText + uOwner, pszName, uName + 1);
    pBox->pszName = pszText;
    pBox->pvType = &KCallableType<TFunc>::cTag;
    pBox->pfnDestroy = nullptr;
    if constexpr (!std::is_trivially_destructible<TFunc>::value)
        pBox->pfnDestroy = &DestroyCallable<TFunc>;
    pBox->pvBlock = CallableBlock(L);
    pBox->uSeal = CallableSeal(pBox, pBox->pvType);
    if constexpr (KNativeKind<TFunc>::bOwnsResult)
        PreparePushJob(L);
    lua_pushcclosure(L, &KNative<TFunc>::template Thunk<nBox>, nBox);
    return 1;
}

// The closure of the callable at pvFn, an F&& of a registration (KRegisterJob).
template <int nBox, typename F>
int PushRegistered(lua_State* L, void* pvFn, const char* pszOwner, char cJoin, const char* pszName)
{
    typedef typename std::remove_reference<F>::type TRef;
    return PushNative<nBox>(L, std::forward<F>(*static_cast<TRef*>(pvFn)), pszOwner, cJoin,
                            pszName);
}

// Runs the registration of fn as job describes it.
template <int nBox, typename F> int RegisterNative(XLuaScript& sc, KRegisterJob job, F&& fn)
{
    if constexpr (std::is_function<typename std::remove_reference<F>::type>::value)
    {
        return RegisterNative<nBox>(sc, job, &fn); // a function itself: its pointer
    }
    else
    {
        job.pfnPush = &PushRegistered<nBox, F&&>;
        job.pvFn = const_cast<void*>(static_cast<const void*>(&fn));
        return RunRegister(sc, job);
    }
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
// Containers hold what their elements hold.
template <typename... T> struct KAnyHoldsView
{
    static constexpr bool value = (KHoldsView<typename std::decay<T>::type>::value || ...);
};
template <typename T, typename A> struct KHoldsView<std::vector<T, A>> : KHoldsView<T>
{
};
template <typename T, typename A> struct KHoldsView<std::deque<T, A>> : KHoldsView<T>
{
};
template <typename T, typename A> struct KHoldsView<std::list<T, A>> : KHoldsView<T>
{
};
template <typename T, size_t N> struct KHoldsView<std::array<T, N>> : KHoldsView<T>
{
};
template <typename K, typename V, typename P, typename A>
struct KHoldsView<std::map<K, V, P, A>> : KAnyHoldsView<K, V>
{
};
template <typename K, typename V, typename H, typename E, typename A>
struct KHoldsView<std::unordered_map<K, V, H, E, A>> : KAnyHoldsView<K, V>
{
};
template <typename K, typename P, typename A> struct KHoldsView<std::set<K, P, A>> : KHoldsView<K>
{
};
template <typename K, typename H, typename E, typename A>
struct KHoldsView<std::unordered_set<K, H, E, A>> : KHoldsView<K>
{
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

// Explains a result that failed its test into m, which the caller left unset: a call that
// succeeds pays nothing for it.
template <typename R> void ExplainResult(lua_State* L, int n, KMismatch& m)
{
    m.szWhere[0] = '\0';
    ExplainMismatch<R>(L, n, m);
}

// Reads a call's results from nFirst on into *pvOut, a KCallResult<R...>::T (TReadValues).
template <typename... R, size_t... I>
int ReadResultsAt(lua_State* L, int nFirst, void* pvOut, KMismatch* pMismatch,
                  std::index_sequence<I...>)
{
    typedef typename KCallResult<R...>::T TResult;
    int nBad = 0;
    (void)((KLuaTrait<R>::Test(L, nFirst + static_cast<int>(I)) ||
            ((nBad = static_cast<int>(I) + 1),
             pMismatch ? ExplainResult<R>(L, nFirst + static_cast<int>(I), *pMismatch) : void(),
             false)) &&
           ...);
    (void)pMismatch;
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
int ReadResults(lua_State* L, int nFirst, void* pvOut, KMismatch* pMismatch)
{
    return ReadResultsAt<R...>(L, nFirst, pvOut, pMismatch, std::index_sequence_for<R...>());
}

// Pushes values held as a tuple of pointers (TPushValues).
template <typename... A> void PushArgs(lua_State* L, const void* pvArgs)
{
    const std::tuple<const A*...>& args = *static_cast<const std::tuple<const A*...>*>(pvArgs);
    (void)L; // unused without arguments
    std::apply([L](const A*... p) { (KLuaTrait<typename std::decay<A>::type>::Push(L, *p), ...); },
               args);
}

// Runs a typed call with args and gives its result: pszPath, pRef and pszFile as in KCallJob.
template <typename... R, typename... A>
typename KCallResult<R...>::T RunTypedCall(XLuaScript* psc, const char* pszPath,
                                           const XLuaRef* pRef, const char* pszFile,
                                           const char* pszWhat, const A&... args)
{
    typename KCallResult<R...>::T result{};
    std::tuple<const A*...> argPointers(&args...);
    KCallJob job = {{static_cast<int>(sizeof...(A)), static_cast<int>(sizeof...(R)),
                     &PushArgs<A...>, &argPointers, &ReadResults<R...>, &result},
                    pszPath,
                    pRef,
                    pszFile,
                    pszWhat};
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

// What a value given to a format letter is, as the letter sees it after the variadic promotions:
// the kinds of the letter table (ScriptFormat.h).
enum KE_FORMAT_ARG
{
    KE_ARG_OTHER = luahost::format::arg_other,
    KE_ARG_INT = luahost::format::arg_int,
    KE_ARG_UINT = luahost::format::arg_uint,
    KE_ARG_DOUBLE = luahost::format::arg_double,
    KE_ARG_TEXT = luahost::format::arg_text,
    KE_ARG_CFUNC = luahost::format::arg_cfunc,
    KE_ARG_OBJECT = luahost::format::arg_object,
    KE_ARG_VEC_INT = luahost::format::vec_int,
    KE_ARG_VEC_UINT = luahost::format::vec_uint,
    KE_ARG_VEC_DOUBLE = luahost::format::vec_double,
    KE_ARG_VEC_TEXT = luahost::format::vec_text,
    KE_ARG_VEC_CFUNC = luahost::format::vec_cfunc,
    KE_ARG_PTR_INT = luahost::format::ptr_int,
    KE_ARG_PTR_UINT = luahost::format::ptr_uint,
    KE_ARG_PTR_DOUBLE = luahost::format::ptr_double,
    KE_ARG_PTR_TEXT = luahost::format::ptr_text,
    KE_ARG_PTR_CFUNC = luahost::format::ptr_cfunc,
    KE_ARG_PTR_OBJECT = luahost::format::ptr_object,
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

// The argument kind a letter takes, from the letter table: -1 for a letter that takes none, -2
// for a letter the side does not know.
constexpr int PushLetterArg(char c)
{
    return luahost::format::letter_of(c).ePush;
}
constexpr int VectorLetterArg(char c)
{
    return luahost::format::letter_of(c).eVector;
}
constexpr int ReadLetterArg(char c)
{
    return luahost::format::letter_of(c).eRead;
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
