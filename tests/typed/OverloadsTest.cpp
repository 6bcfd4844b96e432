// Overload sets: the first candidate whose parameters fit runs, with nothing left over; a
// refusal names the arguments and every candidate; methods and tables take sets too.
#include <gtest/gtest.h>

#include "LuaTyped.h"
#include "support/ScriptFixture.h"
#include "support/TypedUnits.h"

namespace
{
// Overload sets are driven here from three sides: a global function, a table function and a method
// of bound classes, each registered with LuaOverload and called from script text, and then the
// choosing step on its own. A script snippet leaves its answer in r, which Eval's result is
// checked against, while Reports shows whether a call was refused and how. Order within a set is
// part of its meaning, since several candidates can fit the same arguments and the earliest one
// runs.
std::string SpawnAt(int nX, int nY)
{
    return "at " + std::to_string(nX) + "," + std::to_string(nY);
}

class OverloadsTest : public ScriptFixture
{
};

struct PickCase
{
    const char* pszCall;
    const char* pszResult;
};

TEST_F(OverloadsTest, TheFirstFittingCandidateRuns)
{
    std::string strPrefix = "named ";
    // SpawnAt has to come before the three-integer lambda: with its optional nZ empty, that one
    // would fit Spawn(1, 2) as well. The XLuaScript& of the last candidate takes no script
    // argument, so its bool is argument #1.
    ASSERT_EQ(LuaRegisterFunction(
                  m_Script, "Spawn",
                  LuaOverload(
                      &SpawnAt, [&strPrefix](const std::string& str) { return strPrefix + str; },
                      [](int nX, int nY, std::optional<int> nZ)
                      { return "3d " + std::to_string(nX + nY + nZ.value_or(-1)); },
                      [](std::vector<int> vec) { return "list " + std::to_string(vec.size()); },
                      [](XLuaScript&, bool b) { return std::string(b ? "yes" : "no"); })),
              1);
    // An empty nZ counts as -1, so Spawn(1, 2, nil) gives 1 + 2 - 1 = 2, while Spawn(1, 2, 3)
    // gives 6. The "at" and "3d" prefixes tell which candidate ran.
    const PickCase aCases[] = {
        {"r = Spawn(1, 2)", "at 1,2"},
        {"r = Spawn('orc')", "named orc"},
        {"r = Spawn(1, 2, 3)", "3d 6"},   // the first candidate takes no third argument
        {"r = Spawn(1, 2, nil)", "3d 2"}, // nor a nil one
        {"r = Spawn({5, 6})", "list 2"},
        {"r = Spawn(true)", "yes"},
        {"r = Spawn()", "no"}, // nil as false: the last candidate fits
    };
    for (const PickCase& c : aCases)
        EXPECT_EQ(Eval(c.pszCall), c.pszResult) << c.pszCall;
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Spawn", "elf"),
              std::optional<std::string>("named elf"));
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(OverloadsTest, ARefusalListsEveryCandidate)
{
    // Each candidate raises this count, so zero at the end shows that a refused call ran none of
    // them.
    int nCalls = 0;
    // The third candidate is listed as World.Spawn(table): the map reads as a table, and the
    // XLuaScript* is left out because no script argument feeds it.
    LuaRegisterTableFunction(m_Script, "World", "Spawn",
                             LuaOverload([&nCalls](int, int) { return ++nCalls; },
                                         [&nCalls](const std::string&) { return ++nCalls; },
                                         [&nCalls](std::map<std::string, double>, XLuaScript*)
                                         { return ++nCalls; }));
    m_Log.Clear();
    EXPECT_EQ(Eval("r = World.Spawn(1, 'two')"), "nil");
    // The string candidate would take 'a', but 'b' is left over, so it does not fit.
    EXPECT_EQ(Eval("r = World.Spawn('a', 'b')"), "nil");
    EXPECT_EQ(Eval("r = World.Spawn()"), "nil");
    const std::string strCandidates =
        "candidates are World.Spawn(integer, integer), World.Spawn(string), World.Spawn(table)";
    EXPECT_EQ(Reports(),
              (std::vector<std::string>{
                  "[script] error param when call function World.Spawn: no overload takes "
                  "(number, string); " +
                      strCandidates,
                  "[script] error param when call function World.Spawn: no overload takes "
                  "(string, string); " +
                      strCandidates,
                  "[script] error param when call function World.Spawn: no overload takes (); " +
                      strCandidates}));
    EXPECT_EQ(nCalls, 0);
    // Under the raising policy the report is the error a pcall sees.
    m_Script.SetErrorPolicy(KE_LUA_ERRORS_RAISE);
    // The message arrives as the bare error value, with no chunk name or line put before it.
    EXPECT_EQ(Eval("local ok, e = pcall(World.Spawn, false) r = e"),
              "[script] error param when call function World.Spawn: no overload takes (boolean); " +
                  strCandidates);
}

TEST_F(OverloadsTest, MethodsOfBoundClasses)
{
    ASSERT_EQ(KTroop::Register(L), 1);
    ASSERT_EQ(KChief::Register(L), 1);
    // A set for a method may mix member functions with lambdas that take the object pointer first,
    // and the candidates need not share a result type: one here gives a string, another m_nHp.
    ASSERT_EQ(LuaRegisterMethod<KTroop>(m_Script, "Order",
                                        LuaOverload(
                                            &KTroop::Shout,
                                            [](KTroop* pTroop, const std::string& str)
                                            { return pTroop->m_strName + " " + str; },
                                            [](const KTroop* pTroop) { return pTroop->m_nHp; })),
              1);
    KTroop troop;
    KChief chief;
    PushGlobal(&troop, "troop");
    PushGlobal(&chief, "chief");
    EXPECT_EQ(Eval("r = troop:Order(2)"), "200");
    EXPECT_EQ(Eval("r = troop:Order('halt')"), "unit halt");
    EXPECT_EQ(Eval("r = chief:Order()"), "100"); // a derived class's box fits
    m_Log.Clear();
    EXPECT_EQ(Eval("r = troop:Order(1, 2)"), "nil");
    // The argument list starts with userdata, the object before the colon, but the candidates name
    // only what the script writes between the parentheses.
    EXPECT_EQ(Reports(), std::vector<std::string>{
                             "[script] error param when call function KTroop:Order: no overload "
                             "takes (userdata, number, number); candidates are "
                             "KTroop:Order(integer), KTroop:Order(string), KTroop:Order()"});
}

// The choosing alone, as another binding (a constructor) uses it.
TEST_F(OverloadsTest, TheChoiceIsOpenToOtherBindings)
{
    // Each tuple stands for one candidate's parameter list. TMaybe needs at most one Lua value, as
    // XLuaScript& uses none.
    typedef std::tuple<int, int> TPair;
    typedef std::tuple<std::string> TName;
    typedef std::tuple<XLuaScript&, std::optional<double>> TMaybe;
    struct Case
    {
        const char* pszArgs;
        // Stack index where the arguments begin; anything below it is ignored, so "return 9, 's'"
        // with 2 is judged on 's' alone.
        int nFirst;
        // Zero-based position of the chosen candidate, or -1 when none fits.
        int nExpected;
    };
    // With no values TPair and TName fail, and the empty optional of TMaybe fits, giving 2. The
    // number 0.5 also gives 2, because TName does not take a number as a string. Three numbers
    // leave one over for TPair and two for TMaybe, giving -1.
    const Case aCases[] = {
        {"return 1, 2", 1, 0},     {"return 's'", 1, 1}, {"return", 1, 2},
        {"return 0.5", 1, 2},      {"return {}", 1, -1}, {"return 9, 's'", 2, 1},
        {"return 1, 2, 3", 1, -1},
    };
    for (const Case& c : aCases)
    {
        ASSERT_EQ(luaL_dostring(L, c.pszArgs), 0) << c.pszArgs;
        EXPECT_EQ((LuaTypedDetail::FirstFitting<TPair, TName, TMaybe>(L, c.nFirst)), c.nExpected)
            << c.pszArgs;
        // The next chunk's results must start at index 1 again, or nFirst would point at values of
        // an earlier case.
        lua_settop(L, 0);
    }
    char szText[128];
    LuaTypedDetail::DescribeCandidates<TPair, TName, TMaybe>(szText, sizeof(szText), "K.new", 0);
    EXPECT_STREQ(szText, "K.new(integer, integer), K.new(string), K.new(number)");
    // A size of 20 leaves room for 19 characters and the terminating zero.
    LuaTypedDetail::DescribeCandidates<TPair, TName>(szText, 20, "K.new", 0);
    EXPECT_STREQ(szText, "K.new(integer, inte"); // cut to the buffer
}
} // namespace
