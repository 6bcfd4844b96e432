// Typed natives and methods: arguments checked from the signature, reports that name the
// function, position and types, optional and filled-in parameters, tuples, captures.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "LuaTyped.h"
#include "support/BoundClasses.h"
#include "support/Backend.h"
#include "support/ScriptFixture.h"

namespace
{
// No root is taken, so Dist(3, 4) gives 9 + 16 = 25.
double Dist(double dX, double dY)
{
    return dX * dX + dY * dY;
}

class TypedNativesTest : public ScriptFixture
{
};

TEST_F(TypedNativesTest, FreeFunctionsLambdasAndTables)
{
    // Captured by reference below, so it must outlive the calls. Count adds to it and returns the
    // sum: 2 after the first call, 5 after the second.
    int nCalls = 0;
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Dist", &Dist), 1);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Count",
                                  [&nCalls](int n)
                                  {
                                      nCalls += n;
                                      return nCalls;
                                  }),
              1);
    ASSERT_EQ(LuaRegisterTableFunction(m_Script, "Math", "Mul",
                                       [](int64_t a, int64_t b) { return a * b; }),
              1);
    EXPECT_EQ(Eval("r = Dist(3, 4)"), "25");
    EXPECT_EQ(Eval("Count(2) r = Count(3)"), "5");
    EXPECT_EQ(nCalls, 5);
    // The product is 2^22 * 2^30 = 2^52 = 4503599627370496. As text it is rounded to 14 digits, so
    // this line cannot prove the last digits; the typed call that follows compares the exact
    // integer.
    EXPECT_EQ(Eval("r = Math.Mul(4194304, 1073741824)"), "4.5035996273705e+15");
    EXPECT_EQ(LuaCall<int64_t>(m_Script, "Math.Mul", 4194304, 1073741824),
              std::optional<int64_t>(int64_t(1) << 52));
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(TypedNativesTest, TuplesStringsOptionalsAndTheScript)
{
    // The elements of a tuple become separate Lua results in their order: 'hello' gives 'h',
    // 'ello' and 5.
    LuaRegisterFunction(
        m_Script, "Split",
        [](const std::string& str)
        { return std::make_tuple(str.substr(0, 1), str.substr(1), static_cast<int>(str.size())); });
    // An optional parameter is empty both when the argument is left out and when it is nil. That
    // is why Or() and Or(nil, 'x') both begin with -1, and why a nil can hold the place of the
    // first argument.
    LuaRegisterFunction(m_Script, "Or",
                        [](std::optional<int> n, std::optional<std::string> s)
                        { return std::to_string(n.value_or(-1)) + s.value_or("none"); });
    lua_State* pSeen = nullptr;
    XLuaScript* pScriptSeen = nullptr;
    // The state and the script object are filled in by the binding and take no place among the
    // script's arguments: Who('me') passes its one string to the third parameter.
    LuaRegisterFunction(m_Script, "Who",
                        [&](lua_State* pState, XLuaScript& sc, std::string_view sv)
                        {
                            pSeen = pState;
                            pScriptSeen = &sc;
                            return sv;
                        });
    EXPECT_EQ(Eval("local a, b, n = Split('hello') r = a .. '|' .. b .. '|' .. n"), "h|ello|5");
    EXPECT_EQ(Eval("r = Or()"), "-1none");
    EXPECT_EQ(Eval("r = Or(nil, 'x')"), "-1x");
    EXPECT_EQ(Eval("r = Or(4)"), "4none");
    EXPECT_EQ(Eval("r = Who('me')"), "me");
    EXPECT_EQ(pSeen, L);
    EXPECT_EQ(pScriptSeen, &m_Script);
    // From a coroutine, the state and the script object's stack are the coroutine's.
    EXPECT_EQ(Eval("local co = coroutine.create(function() return Who('co') end) "
                   "local ok, v = coroutine.resume(co) r = v"),
              "co");
    // pSeen was overwritten by the second call of Who, which ran on the coroutine's own state. The
    // next line checks that the script object is back on the main state once the coroutine has
    // finished.
    EXPECT_NE(pSeen, L);
    EXPECT_EQ(m_Script.GetLuaState(), L);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

// A call that must be refused and the exact report expected for it. Tests of functions, methods
// and bound objects share it.
struct RefusalCase
{
    const char* pszCall;
    const char* pszReport;
};

TEST_F(TypedNativesTest, RefusedArgumentsNameFunctionPositionAndTypes)
{
    // Counts how often a body runs. It must still be 0 after the refused calls, which proves that
    // the arguments are checked before the callable is entered.
    int nCalls = 0;
    // The comma expression counts the run first and then returns the sum.
    LuaRegisterFunction(m_Script, "Dist",
                        [&nCalls](double a, double b) { return ++nCalls, a + b; });
    // 256 is one more than a uint8_t holds, so Small(256, true) is refused on range although the
    // argument is a number. The bool takes no number either: 0 is refused and not read as false.
    LuaRegisterTableFunction(m_Script, "Math", "Small",
                             [&nCalls](uint8_t n, bool b) { return ++nCalls, b ? n : 0; });
    // The XLuaScript parameter is not counted in positions, so a wrong psz is reported as argument
    // #1. A number is refused here even though Lua itself would turn it into a string.
    LuaRegisterFunction(m_Script, "Named",
                        [&nCalls](XLuaScript&, const char* psz) { return ++nCalls, psz; });
    // The messages keep a missing argument apart from a passed nil: the first is "no value", the
    // second "nil".
    const RefusalCase aCases[] = {
        {"r = Dist(1)", "[script] error param when call function Dist: argument #2, number "
                        "expected, got no value"},
        {"r = Dist(1, '2')",
         "[script] error param when call function Dist: argument #2, number expected, got string"},
        {"r = Dist(nil, 2)",
         "[script] error param when call function Dist: argument #1, number expected, got nil"},
        {"r = Math.Small(256, true)", "[script] error param when call function Math.Small: "
                                      "argument #1, integer expected, got number"},
        {"r = Math.Small(1, 0)", "[script] error param when call function Math.Small: argument #2, "
                                 "boolean expected, got number"},
        {"r = Named(5)",
         "[script] error param when call function Named: argument #1, string expected, got number"},
    };
    for (const RefusalCase& c : aCases)
    {
        m_Log.Clear();
        // A refused call returns nothing, so r is nil and the chunk carries on.
        EXPECT_EQ(Eval(c.pszCall), "nil") << c.pszCall;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCall;
    }
    // This has to stand before the call with three arguments, which does run the body and raises
    // the count.
    EXPECT_EQ(nCalls, 0);
    // Extra arguments are left alone, as checked natives leave them.
    EXPECT_EQ(Eval("r = Dist(1, 2, 3)"), "3");
}

TEST_F(TypedNativesTest, ExceptionsBecomeLuaErrors)
{
    // The argument picks the kind of exception: 1 throws a std::exception, whose what() becomes
    // the error value, and 2 throws a plain int, which has no text and gets a fixed message.
    LuaRegisterFunction(m_Script, "Throw",
                        [](int n) -> int
                        {
                            if (n == 1)
                                throw std::runtime_error("bad unit");
                            throw 5;
                        });
    EXPECT_EQ(Eval("local ok, e = pcall(Throw, 1) r = tostring(ok) .. ' ' .. e"), "false bad unit");
    EXPECT_EQ(Eval("local ok, e = pcall(Throw, 2) r = e"), "unknown C++ exception");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(TypedNativesTest, CapturesAreDestroyedWithTheFunctionOrTheState)
{
    // The use count tells whether the captured copy still exists: 2 while a registered callable
    // holds its share, 1 when just this local is left.
    std::shared_ptr<int> pShared = std::make_shared<int>(7);
    {
        // The inner scope ends the script's life. Its state is closed with it, and that must
        // destroy the callable too.
        XLuaScript script(1);
        LuaRegisterFunction(script, "Get", [pShared] { return *pShared; });
        EXPECT_EQ(pShared.use_count(), 2);
        EXPECT_EQ(LuaCall<int>(script, "Get"), std::optional<int>(7));
    }
    EXPECT_EQ(pShared.use_count(), 1);

    // The second way to go: the state stays open and the function alone becomes garbage.
    LuaRegisterFunction(m_Script, "Get", [pShared] { return *pShared; });
    EXPECT_EQ(pShared.use_count(), 2);
    // Setting the global to nil removes the last reference to the closure. Without that the
    // collection would find it in use and the count would stay at 2.
    ASSERT_EQ(m_Script.DoBuffer("Get = nil collectgarbage() collectgarbage()", "gc"), 1);
    EXPECT_EQ(pShared.use_count(), 1);
}

TEST_F(TypedNativesTest, TheCallableCannotBeReachedByScripts)
{
    if (IS_LUAJIT)
        GTEST_SKIP() << "LuaJIT's debug library reaches the upvalues of C functions: "
                        "ForgedCallablesAreRefused tests what then holds";
    std::shared_ptr<int> pShared = std::make_shared<int>(7);
    LuaRegisterFunction(m_Script, "Get", [pShared] { return *pShared; });
    // PUC Lua's debug library does not hand out a C function's upvalues, so no script can
    // swap the box.
    EXPECT_EQ(Eval("r = select('#', debug.getupvalue(Get, 1))"), "0");
    EXPECT_EQ(Eval("r = debug.setupvalue(Get, 1, 5)"), "nil");
    // The attempt to set the upvalue must have left the callable as it was.
    EXPECT_EQ(Eval("r = Get()"), "7");
}

// LuaJIT's debug library replaces the upvalues of C closures: a typed closure whose box a
// script replaced refuses the call, also when the new box holds a callable of another type.
TEST_F(TypedNativesTest, ForgedCallablesAreRefused)
{
    // The reverse of the skip in the test before: what is tried here needs a debug library that
    // can replace the upvalue.
    if (!IS_LUAJIT)
        GTEST_SKIP() << "PUC Lua's debug library does not reach the upvalues of C functions";
    std::shared_ptr<int> pShared = std::make_shared<int>(7);
    // Captured by Other, so that its callable differs from Get's in type and contents. Swapping
    // one box for the other then tests more than whether the new value is a box.
    std::string strText = "text";
    // A function registered through the table of checked natives. Its first upvalue serves as one
    // more wrong value, taken from a closure that was made in another way.
    const KSCRIPT_FUNCTION aChecked[] = {
        {"Checked", [](XLuaScript*) { return 0; }, NULL, "", NULL, NULL}};
    ASSERT_EQ(m_Script.RegisterTableFunctions("C", aChecked, 1), 1);
    // Lua expressions, pasted as they are into the setupvalue call below. They cover userdata of
    // other origins, plain values and the upvalues of two other closures.
    const char* const FORGERIES[] = {
        "this_script_ptr",
        "newproxy()",
        "io.stdout",
        "5",
        // Values with a length as long as a box's, which are no userdata.
        "string.rep('x', 4096)",
        "{string.byte(string.rep('x', 200), 1, -1)}",
        "select(2, debug.getupvalue(Other, 1))",
        "select(2, debug.getupvalue(C.Checked, 1))",
    };
    for (const char* pszForged : FORGERIES)
    {
        SCOPED_TRACE(pszForged);
        // Registered anew in each round, because the round before left the old Get with a replaced
        // upvalue.
        ASSERT_EQ(LuaRegisterFunction(m_Script, "Get", [pShared] { return *pShared; }), 1);
        ASSERT_EQ(LuaRegisterFunction(m_Script, "Other",
                                      [strText](double d) { return strText + std::to_string(d); }),
                  1);
        m_Log.Clear();
        // The swap and the call share one chunk. select('#') counts the results, so "0" shows that
        // the refused call returned none at all.
        std::string strChunk =
            "debug.setupvalue(Get, 1, " + std::string(pszForged) + ") r = select('#', Get())";
        EXPECT_EQ(Eval(strChunk.c_str()), "0");
        // The same failed check is expected for each replacement, the live box of Other included:
        // a box of another callable type must count as no box.
        EXPECT_TRUE(
            m_Log.HasFailedCheck("pBox && pBox->bAlive", "TypedNatives.cpp", "DispatchCallable"))
            << m_Log.Dump();
    }
    // A new registration under the same name gets a box of its own and works again.
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Get", [pShared] { return *pShared; }), 1);
    EXPECT_EQ(Eval("r = Get()"), "7");
}

// The collector of callable boxes is in the registry, which the debug library hands out: called
// on anything but a live box it does nothing.
TEST_F(TypedNativesTest, TheCollectorIgnoresEverythingButItsBoxes)
{
    std::shared_ptr<int> pShared = std::make_shared<int>(7);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Get", [pShared] { return *pShared; }), 1);
    // The collector is called without pcall, so an error raised for one of the five values would
    // end the chunk before Get() is reached.
    EXPECT_EQ(Eval("local gc = debug.getregistry()['luahost.callable'].__gc\n"
                   "for _, v in ipairs({this_script_ptr, newproxy(), io.stdout, 1, 'x'}) do\n"
                   "  gc(v)\n"
                   "end\n"
                   "r = Get()"),
              "7");
    // Two owners are left, this local and the capture: none of the calls destroyed the callable.
    EXPECT_EQ(pShared.use_count(), 2);
}

// On LuaJIT a script reaches a closure's box and may run the collector on it: the callable is
// destroyed once, and the closure refuses every call after that.
TEST_F(TypedNativesTest, ACallableTheCollectorDestroyedIsRefused)
{
    if (!IS_LUAJIT)
        GTEST_SKIP() << "PUC Lua's debug library does not reach the upvalues of C functions";
    std::shared_ptr<int> pShared = std::make_shared<int>(7);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Get", [pShared] { return *pShared; }), 1);
    m_Log.Clear();
    // The first gc call destroys the callable and the second must find that done. Get still exists
    // as a function, and its call gives no results.
    EXPECT_EQ(Eval("local gc = debug.getregistry()['luahost.callable'].__gc\n"
                   "local box = select(2, debug.getupvalue(Get, 1))\n"
                   "gc(box) gc(box)\n"
                   "r = select('#', Get())"),
              "0");
    // Exactly one share was given back. A second destruction of the capture would have released a
    // share it no longer owned.
    EXPECT_EQ(pShared.use_count(), 1);
    EXPECT_TRUE(
        m_Log.HasFailedCheck("pBox && pBox->bAlive", "TypedNatives.cpp", "DispatchCallable"))
        << m_Log.Dump();
}

// A bound class's member function as a method, called with the colon.
class KCounter : public KLunaBase
{
    LUNA_DECLARE_CLASS(KCounter);

public:
    // Returns the new total, not the amount added, so Add(5) and then Add(2) give 7.
    int Add(int n) { return m_nTotal += n; }
    // A const member function with an optional parameter and two results. With a total of 7 and no
    // prefix it returns 7 and "total=7".
    std::tuple<int, std::string> Describe(std::optional<std::string> strPrefix) const
    {
        return {m_nTotal, strPrefix.value_or("total") + "=" + std::to_string(m_nTotal)};
    }
    int m_nTotal = 0;
};
// The class map is empty, so the methods used below come from LuaRegisterMethod alone.
LUNA_CLASS_BEGIN(KCounter)
LUNA_CLASS_END(KCounter)

TEST_F(TypedNativesTest, MemberFunctionsAsMethods)
{
    // The class must be registered in the state before its methods, since they are stored in the
    // class table. Without it LuaRegisterMethod returns 0, as a later test shows.
    ASSERT_EQ(KCounter::Register(L), 1);
    ASSERT_EQ(LuaRegisterMethod<KCounter>(m_Script, "Add", &KCounter::Add), 1);
    ASSERT_EQ(LuaRegisterMethod<KCounter>(m_Script, "Describe", &KCounter::Describe), 1);
    // A method need not be a member function: a callable that takes the object pointer first works
    // as well, and the object before the colon fills that parameter.
    ASSERT_EQ(LuaRegisterMethod<KCounter>(m_Script, "Reset", [](KCounter* p) { p->m_nTotal = 0; }),
              1);
    KCounter counter;
    // Calls Lua's own rawset on the globals table to store the object's box as c. The call does
    // the stack work, and true means that it succeeded.
    ASSERT_EQ(LuaCall(m_Script, "rawset", LuaGetRef(m_Script, "_G"), "c", &counter), true);
    EXPECT_EQ(Eval("c:Add(5) r = c:Add(2)"), "7");
    EXPECT_EQ(counter.m_nTotal, 7);
    EXPECT_EQ(Eval("local n, s = c:Describe() r = n .. s"), "7total=7");
    EXPECT_EQ(Eval("local n, s = c:Describe('sum') r = s"), "sum=7");
    EXPECT_EQ(Eval("c:Reset() r = c:Add(1)"), "1");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();

    // A dot call passes no object; another class's box is no KCounter.
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;
    ASSERT_EQ(LuaCall(m_Script, "rawset", LuaGetRef(m_Script, "_G"), "p", &probe), true);
    // The object counts as argument #1. So in c:Add('x') the string is argument #2, and in
    // c.Add(5) the number lands in the object's place, which adds the hint about the colon.
    const RefusalCase aCases[] = {
        {"r = c.Add(5)", "[script] error param when call function KCounter:Add: argument #1, "
                         "KCounter expected, got number; call it with a colon: obj:Add(...)"},
        {"r = KCounter.Add(p, 5)", "[script] error param when call function KCounter:Add: argument "
                                   "#1, KCounter expected, got userdata"},
        {"r = c:Add('x')", "[script] error param when call function KCounter:Add: argument #2, "
                           "integer expected, got string"},
    };
    for (const RefusalCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_EQ(Eval(c.pszCall), "nil") << c.pszCall;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCall;
    }
    // The total is still the 1 from Reset and Add(1): the refused calls added nothing.
    EXPECT_EQ(counter.m_nTotal, 1);
}

// A bound object is proved once, in the step that tests it, and the callable gets the object
// that test proved: at any position, in an overload set (whose pick tests it), and never one
// destroyed since its box was made.
TEST_F(TypedNativesTest, BoundObjectArgumentsAreTheOnesProved)
{
    ASSERT_EQ(KCounter::Register(L), 1);
    // Two object parameters after a number, one of them pointing to const, so a mix-up of
    // positions would show in the reports below.
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Sum",
                                  [](int n, KCounter* a, const KCounter* b)
                                  { return n + a->m_nTotal + b->m_nTotal; }),
              1);
    // The two candidates differ in their number of arguments: Pick(a, 5) gives 2 * 5 = 10 and
    // Pick(g) gives the plain total, 30.
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Pick",
                                  LuaOverload([](KCounter* p, int n) { return p->m_nTotal * n; },
                                              [](KCounter* p) { return p->m_nTotal; })),
              1);
    KCounter a;
    a.m_nTotal = 2;
    // Made with new so that it can be destroyed while the script still holds its box as g.
    KCounter* pGone = new KCounter;
    pGone->m_nTotal = 30;
    ASSERT_EQ(LuaCall(m_Script, "rawset", LuaGetRef(m_Script, "_G"), "a", &a), true);
    ASSERT_EQ(LuaCall(m_Script, "rawset", LuaGetRef(m_Script, "_G"), "g", pGone), true);
    // Taken before the calls and compared at the end, because a refused call must leave no values
    // behind on the stack.
    int nTop = lua_gettop(L);
    EXPECT_EQ(Eval("r = Sum(1, a, g)"), "33");
    EXPECT_EQ(Eval("r = Pick(a, 5) .. ' ' .. Pick(g)"), "10 30");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
    // From here on g is a box without an object. The calls that worked above must now be refused
    // instead of reading freed memory.
    delete pGone;
    // The destroyed object is passed once as the third and once as the second argument, and the
    // report has to follow it.
    const RefusalCase aCases[] = {
        {"r = Sum(1, a, g)", "[script] error param when call function Sum: argument #3, KCounter "
                             "expected, got userdata"},
        {"r = Sum(1, g, a)", "[script] error param when call function Sum: argument #2, KCounter "
                             "expected, got userdata"},
    };
    for (const RefusalCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_EQ(Eval(c.pszCall), "nil") << c.pszCall;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCall;
    }
    // Kept out of the table because just the number of reports is checked for an overload set, not
    // the wording.
    m_Log.Clear();
    EXPECT_EQ(Eval("r = Pick(g)"), "nil");
    EXPECT_EQ(Reports().size(), 1u) << m_Log.Dump();
    EXPECT_EQ(lua_gettop(L), nTop);
}

TEST(TypedNativesRegistration, WithoutAStateOrAClass)
{
    LogCapture log;
    // Made without an argument, this script has no state; the one built with 1 below has opened
    // its own.
    XLuaScript script;
    EXPECT_EQ(LuaRegisterFunction(script, "F", [] {}), 0);
    EXPECT_TRUE(log.HasFailedCheck("sc.GetLuaState()", "LuaTyped.h", "LuaRegisterFunction"))
        << log.Dump();
    XLuaScript open(1);
    // KCounter was registered in the states of other tests, which does not help here: registration
    // belongs to one state.
    EXPECT_EQ(LuaRegisterMethod<KCounter>(open, "Add", &KCounter::Add), 0);
    EXPECT_TRUE(log.HasFailedCheck("bRegistered", "TypedNatives.cpp", "PushClassTable"))
        << log.Dump();
    EXPECT_EQ(lua_gettop(open.GetLuaState()), 0);

    // A callable whose copy throws is not registered, and nothing escapes.
    struct KThrowOnCopy
    {
        // Has to be written out, since declaring a copy constructor removes the implicit default
        // one. No move constructor is made either, so moving this type would copy it and throw as
        // well.
        KThrowOnCopy() {}
        KThrowOnCopy(const KThrowOnCopy&) { throw std::runtime_error("copy"); }
    };
    // The capture is built in place and does not throw. Passing fnThrowing by name makes the
    // registration copy it, and that is where the exception starts.
    auto fnThrowing = [t = KThrowOnCopy()] { return 1; };
    EXPECT_EQ(LuaRegisterFunction(open, "F", fnThrowing), 0);
    EXPECT_EQ(LuaRegisterTableFunction(open, "T", "F", fnThrowing), 0);
    EXPECT_TRUE(log.HasFailedCheck("bCopied", "LuaTypedDetail.h", "PushNative")) << log.Dump();
    EXPECT_EQ(lua_gettop(open.GetLuaState()), 0);
    // After the failed registrations F must not exist, not even as a function that refuses its
    // calls.
    EXPECT_FALSE(LuaCall<int>(open, "F"));
}
} // namespace

namespace
{
// Pushes a closure of fn into L, a state the library did not open, and calls it with two numbers:
// the number of its results. The box has no owner there.
template <typename F> int CallInBareState(lua_State* L, F&& fn)
{
    // The negative results keep failures apart from counts: -1 when no closure could be made, -2
    // when the call raised a Lua error.
    if (!LuaTypedDetail::PushNative<1>(L, std::forward<F>(fn), nullptr, '.', "Bare"))
        return -1;
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0)
        return -2;
    // lua_pcall has taken the function and both arguments off a stack that was empty before, so
    // what is left are the results.
    return lua_gettop(L);
}

// A typed closure made in a state the library did not open has no script object to run with:
// every call is refused with the entry's failed check, whether the body needs the script or not.
TEST(TypedNativesBareState, CallsAreRefusedAsThoseOfAStateWithoutOwner)
{
    struct Case
    {
        const char* pszWhat;
        // A plain function pointer, to which a lambda converts only when it captures nothing. That
        // is why the counter is passed in as pnRuns and not captured by the outer lambdas.
        int (*pfnCall)(lua_State* L, int* pnRuns);
    };
    const Case cases[] = {
        {"a body that needs nothing of the core",
         [](lua_State* L, int* pnRuns)
         {
             return CallInBareState(L,
                                    [pnRuns](double a, double b)
                                    {
                                        ++*pnRuns;
                                        return a + b;
                                    });
         }},
        {"a body that takes the script",
         [](lua_State* L, int* pnRuns)
         {
             return CallInBareState(L,
                                    [pnRuns](XLuaScript&, double a, double b)
                                    {
                                        ++*pnRuns;
                                        return a + b;
                                    });
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        LogCapture log;
        // Opened with Lua's own function, so no XLuaScript stands behind this state.
        lua_State* L = luaL_newstate();
        int nRuns = 0;
        // Exactly 0 is wanted: the closure was made, the call raised no error and it returned
        // nothing. An accepted call would leave one result, the sum.
        EXPECT_EQ(c.pfnCall(L, &nRuns), 0);
        EXPECT_EQ(nRuns, 0);
        // Both bodies must fail at the same place, before their parameters matter. The first one
        // never asks for the script and is refused all the same.
        EXPECT_TRUE(log.HasFailedCheck("psc", "Script.cpp", "luahost::detail::DispatchNative"))
            << log.Dump();
        lua_close(L);
    }
}
} // namespace
