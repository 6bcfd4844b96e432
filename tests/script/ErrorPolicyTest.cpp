// The error policy: under KE_LUA_ERRORS_RAISE every refusal of the binding raises a Lua error
// with the report's text, which pcall catches; by default refusals are logged and give nothing.
#include "LuaTyped.h"
#include "support/ScriptFixture.h"
#include "support/TypedUnits.h"

namespace
{
// Runs one table of refused calls under both error policies and compares what the script and the
// log see. The fixture registers a plain native, a typed function and a bound class whose object
// is the global u, and s_aCases pairs a refused function body with its report. The first test
// expects one logged report while the surrounding pcall succeeds; the second switches the policy
// and expects pcall to fail with that text and the log to stay empty.
int LuaAdd(XLuaScript* pScript)
{
    int nA = 0, nB = 0;
    pScript->ReadList(1, "dd", &nA, &nB);
    return pScript->PushList("d", nA + nB);
}

const KSCRIPT_FUNCTION s_aFuncs[] = {{"Add", &LuaAdd, NULL, "dd", NULL, NULL}};

class ErrorPolicyTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_Script.RegisterTableFunctions("M", s_aFuncs, 1), 1);
        ASSERT_EQ(LuaRegisterFunction(m_Script, "Dist", [](double x, double y) { return x + y; }),
                  1);
        ASSERT_EQ(KTroop::Register(L), 1);
        ASSERT_EQ(LuaRegisterMethod<KTroop>(m_Script, "Shout", &KTroop::Shout), 1);
        m_pTroop.reset(new KTroop);
        // The script's u refers to an object that m_pTroop owns, so resetting m_pTroop destroys it
        // while u is still reachable.
        PushGlobal(m_pTroop.get(), "u");
        m_Log.Clear();
    }
    std::unique_ptr<KTroop> m_pTroop;
};

struct KPolicyCase
{
    const char* pszCall; // a function body that the binding refuses
    const char* pszReport;
};

// In u.Hit(5) the 5 takes the place of self, which is why that report adds the hint about the
// colon.
const KPolicyCase s_aCases[] = {
    {"return M.Add(1, 'x')", "[script] error param when call function Add(dd)"},
    {"return Dist(1, 'x')",
     "[script] error param when call function Dist: argument #2, number expected, got string"},
    {"return u.nothing", "[LUNA]<KTroop>:nothing Error key not found!\n"},
    {"u.nothing = 1", "[LUNA]<KTroop>:nothing Error key not found!\n"},
    {"u.speed = 'fast'", "[LUNA]<KTroop>:speed Error value refused: string!\n"},
    {"u.hp = {}", "[LUNA]<KTroop>:hp Error value refused: table!\n"},
    {"u.id = 1", "[LUNA]<KTroop>:id Error read only!\n"},
    {"return u.secret", "[LUNA]<KTroop>:secret Error can't read!\n"},
    {"return u[{}]", "[LUNA]<KTroop> Error key is null.\n"},
    {"return u:Hit('x')", "[LUNA]<KTroop>:Hit Error param!\n"},
    {"return u.Hit(5)", "[LUNA]<KTroop>:Hit Error param! Call it with a colon: obj:Hit(...)\n"},
    {"return u:Shout('x')", "[script] error param when call function KTroop:Shout: argument #2, "
                            "integer expected, got string"},
};

// Removes one trailing newline at most, because a raised report comes without the one its logged
// form may have; the emptiness test guards back(), which is undefined on an empty string.
std::string Chopped(const char* pszReport)
{
    std::string str = pszReport;
    if (!str.empty() && str.back() == '\n')
        str.pop_back();
    return str;
}

TEST_F(ErrorPolicyTest, ByDefaultRefusalsAreLoggedAndTheScriptGoesOn)
{
    EXPECT_EQ(m_Script.GetErrorPolicy(), KE_LUA_ERRORS_LOG);
    for (const KPolicyCase& c : s_aCases)
    {
        m_Log.Clear();
        std::string strCode =
            std::string("local ok = pcall(function() ") + c.pszCall + " end) r = tostring(ok)";
        EXPECT_EQ(Eval(strCode.c_str()), "true") << c.pszCall;
        // Clearing the log per case makes this count the reports of one call; the assertion also
        // protects the index below.
        ASSERT_EQ(Reports().size(), 1u) << c.pszCall << m_Log.Dump();
        EXPECT_EQ(Reports()[0], c.pszReport) << c.pszCall;
    }
}

TEST_F(ErrorPolicyTest, UnderRaiseRefusalsAreCatchableErrorsWithTheReportText)
{
    m_Script.SetErrorPolicy(KE_LUA_ERRORS_RAISE);
    for (const KPolicyCase& c : s_aCases)
    {
        m_Log.Clear();
        std::string strCode = std::string("local ok, e = pcall(function() ") + c.pszCall +
                              " end) r = tostring(ok) .. '|' .. tostring(e)";
        EXPECT_EQ(Eval(strCode.c_str()), "false|" + Chopped(c.pszReport)) << c.pszCall;
        EXPECT_TRUE(Reports().empty()) << c.pszCall << m_Log.Dump();
    }
    // A destroyed object, and the same refusals on a coroutine's stack.
    EXPECT_EQ(Eval("h = u.Hit r = type(h)"), "function");
    // h was fetched while the object lived, so the first call below tests the method itself and
    // not the lookup of Hit.
    m_pTroop.reset();
    EXPECT_EQ(Eval("local ok, e = pcall(h, u, 1) r = e"),
              "[LUNA]<KTroop>:Hit Error object destroyed!");
    EXPECT_EQ(Eval("local ok, e = pcall(function() return u.hp end) r = e"),
              "[LUNA]<KTroop>:hp Error object destroyed!");
    EXPECT_EQ(Eval("local co = coroutine.wrap(function() return pcall(M.Add, 'x') end)\n"
                   "local ok, e = co() r = e"),
              "[script] error param when call function Add(dd)");
    // Kept across Init; an uncaught refusal is a script error of the chunk.
    ASSERT_EQ(m_Script.Init(), 1);
    // The state pointer taken before Init must not be used after it, so L is read again before the
    // next registration and Eval.
    L = m_Script.GetLuaState();
    EXPECT_EQ(m_Script.GetErrorPolicy(), KE_LUA_ERRORS_RAISE);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Half", [](double x) { return x / 2; }), 1);
    m_Log.Clear();
    // The refusal ends the chunk at Half('x'), so the assignment after it does not run and the
    // global stays nil.
    EXPECT_EQ(m_Script.DoBuffer("Half('x') never = true", "t"), 0);
    EXPECT_EQ(Eval("r = never"), "nil");
}
} // namespace
