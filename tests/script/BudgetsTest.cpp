// Instruction and time budgets of host entries: every way a script may try to outrun one ends
// with a logged error, and the next ordinary call gets a fresh budget and works.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <unistd.h>

namespace
{
const unsigned long long INSTRUCTIONS = 200000;
const unsigned int MILLISECONDS = 50;

// Scripts that never end on their own.
const char* const RUNAWAYS[] = {
    "while true do end",
    "local function f() return f() end f()",
    "while true do pcall(function() while true do end end) end",
    "while true do pcall(pcall, pcall, function() while true do end end) end",
    "while true do xpcall(function() while true do end end, function() while true do end end) "
    "end",
    "while true do xpcall(error, function() while true do end end) end",
    "local co = coroutine.wrap(function() while true do end end) co()",
    "while true do pcall(coroutine.wrap(function() while true do pcall(error) end end)) end",
    "while true do local co = coroutine.create(function() while true do end end) "
    "coroutine.resume(co) end",
    "while true do pcall(string.rep, 'x', 10) end",
    "local t = setmetatable({}, {__index = function(t, k) return t[k + 1] end}) "
    "while true do pcall(function() return t[1] end) end",
    "while true do pcall(table.sort, {3, 2, 1}, function(a, b) while true do end end) end",
    "while true do pcall(string.gsub, 'aaa', 'a', function() while true do end end) end",
    // Backtracking inside the matcher runs no Lua instruction: its steps are counted.
    "while true do pcall(string.find, string.rep('a', 60), string.rep('a*', 30) .. 'b') end",
    "string.find(string.rep('xya', 1000), string.rep('a?', 780000) .. 'b')",
    "string.find(string.rep('a', 100000), string.rep('.-', 100) .. 'b')",
    "string.gsub(string.rep('(', 100000), '%b()', '')",
};

// Runs the test in a directory: group paths are relative to the working directory.
class InDirectory
{
public:
    explicit InDirectory(const std::string& strDir)
    {
        m_bOld = getcwd(m_szOld, sizeof(m_szOld)) != NULL;
        EXPECT_EQ(chdir(strDir.c_str()), 0);
    }
    ~InDirectory()
    {
        if (m_bOld)
        {
            EXPECT_EQ(chdir(m_szOld), 0);
        }
    }

private:
    char m_szOld[4096];
    bool m_bOld;
};

class Budgets : public ::testing::Test
{
protected:
    Budgets() : m_Script(1), L(m_Script.GetLuaState()) {}

    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    // Sets the limits, runs the runaway, and expects it to fail with pszError and a
    // traceback, then an ordinary call to work.
    void ExpectEnds(const char* pszCode, const KLuaLimits& limits, const char* pszError)
    {
        ASSERT_EQ(m_Script.SetLimits(limits), 1);
        m_Log.Clear();
        EXPECT_EQ(m_Script.DoBuffer(pszCode, "runaway"), 0) << pszCode;
        ASSERT_FALSE(m_Log.Lines().empty()) << pszCode;
        const std::string& strLine = m_Log.Lines().back().strText;
        EXPECT_NE(strLine.find(pszError), std::string::npos) << pszCode << "\n" << m_Log.Dump();
        EXPECT_NE(strLine.find("stack traceback:"), std::string::npos) << m_Log.Dump();
        ExpectOrdinaryCall();
    }

    void ExpectOrdinaryCall()
    {
        EXPECT_EQ(m_Script.DoBuffer("function Sum(n) local s = 0 for i = 1, n do s = s + i end "
                                    "return s end",
                                    "ordinary"),
                  1);
        int nTop = 0, nSum = 0;
        m_Script.SafeCallBegin(nTop);
        EXPECT_EQ(m_Script.CallGlobalFunction("Sum", 1, "d", 100), 1);
        m_Script.ReadList(-1, "d", &nSum);
        m_Script.SafeCallEnd(nTop);
        EXPECT_EQ(nSum, 5050);
    }

    XLuaScript m_Script;
    lua_State* L;
    LogCapture m_Log;
};

TEST_F(Budgets, InstructionBudgetEndsEveryRunaway)
{
    for (const char* pszCode : RUNAWAYS)
        ExpectEnds(pszCode, {INSTRUCTIONS, 0, 0}, "instruction limit reached");
}

TEST_F(Budgets, TimeBudgetEndsEveryRunaway)
{
    for (const char* pszCode : RUNAWAYS)
        ExpectEnds(pszCode, {0, MILLISECONDS, 0}, "time limit reached");
}

TEST_F(Budgets, RunawaysEndInTheSafeProfile)
{
    ASSERT_EQ(m_Script.Init(KD_LUA_PROFILE_SAFE), 1);
    L = m_Script.GetLuaState();
    for (const char* pszCode : RUNAWAYS)
        ExpectEnds(pszCode, {INSTRUCTIONS, MILLISECONDS, 0}, " limit reached");
}

// The error names where the script was.
TEST_F(Budgets, ErrorCarriesThePosition)
{
    ExpectEnds("local x = 0\nwhile true do x = x + 1 end", {INSTRUCTIONS, 0, 0},
               "[string \"runaway\"]:2: instruction limit reached");
}

// Each entry gets the whole budget again: two calls that each spend most of it both succeed.
TEST_F(Budgets, EachEntryStartsAfresh)
{
    ASSERT_EQ(m_Script.SetLimits({INSTRUCTIONS, 0, 0}), 1);
    ASSERT_EQ(m_Script.DoBuffer("function Spend(n) for i = 1, n do end end", "spend"), 1);
    for (int i = 0; i < 5; i++)
    {
        int nTop = 0;
        m_Script.SafeCallBegin(nTop);
        EXPECT_EQ(m_Script.CallGlobalFunction("Spend", 0, "d", 60000), 1) << i;
        m_Script.SafeCallEnd(nTop);
    }
    int nTop = 0;
    m_Script.SafeCallBegin(nTop);
    EXPECT_EQ(m_Script.CallGlobalFunction("Spend", 0, "d", 1000000), 0);
    m_Script.SafeCallEnd(nTop);
    ExpectOrdinaryCall();
}

// A coroutine made in one call and resumed in later ones runs under each call's budget.
TEST_F(Budgets, CoroutineKeptAcrossCalls)
{
    ASSERT_EQ(m_Script.SetLimits({INSTRUCTIONS, 0, 0}), 1);
    ASSERT_EQ(m_Script.DoBuffer("co = coroutine.wrap(function() coroutine.yield() "
                                "while true do end end) co()",
                                "make"),
              1);
    m_Log.Clear();
    EXPECT_EQ(m_Script.DoBuffer("co()", "resume"), 0);
    EXPECT_TRUE(m_Log.Dump().find("instruction limit reached") != std::string::npos)
        << m_Log.Dump();
    ExpectOrdinaryCall();
}

int s_nCallbacks = 0;

// A native that calls back into scripts: the callback spends the outer entry's budget.
int CallBack(XLuaScript* pScript)
{
    int nTop = 0;
    pScript->SafeCallBegin(nTop);
    if (pScript->CallGlobalFunction("Work", 0, ""))
        s_nCallbacks++;
    pScript->SafeCallEnd(nTop);
    return 0;
}

const KSCRIPT_FUNCTION s_Funcs[] = {{"CallBack", &CallBack, NULL, "", NULL, NULL}};

TEST_F(Budgets, NativeCallbackSpendsTheOuterBudget)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("H", s_Funcs, 1), 1);
    ASSERT_EQ(m_Script.DoBuffer("function Work() for i = 1, 60000 do end end", "work"), 1);
    ASSERT_EQ(m_Script.SetLimits({INSTRUCTIONS, 0, 0}), 1);
    // Alone, one callback fits the budget many times over.
    s_nCallbacks = 0;
    EXPECT_EQ(m_Script.DoBuffer("H.CallBack()", "once"), 1);
    EXPECT_EQ(s_nCallbacks, 1);
    // In a loop they share one budget: the loop ends after a few callbacks, although each
    // callback fails quietly to its native and the script goes on calling.
    s_nCallbacks = 0;
    EXPECT_EQ(m_Script.DoBuffer("while true do H.CallBack() end", "loop"), 0);
    EXPECT_GE(s_nCallbacks, 2);
    EXPECT_LE(s_nCallbacks, 4);
    ExpectOrdinaryCall();
}

// A group's load pass is one entry: its files share the budget.
TEST_F(Budgets, GroupLoadPassSharesOneBudget)
{
    TempDir dir;
    InDirectory inDir(dir.Path());
    ASSERT_TRUE(dir.WriteFile("a.lua", "for i = 1, 70000 do end loaded_a = true"));
    ASSERT_TRUE(dir.WriteFile("b.lua", "for i = 1, 70000 do end loaded_b = true"));
    ASSERT_TRUE(dir.WriteFile("c.lua", "for i = 1, 70000 do end loaded_c = true"));
    ASSERT_TRUE(dir.WriteFile("spin.lua", "while true do pcall(function() while true do end "
                                          "end) end"));
    XLuaGroup group(NULL, KD_LUA_PROFILE_SAFE);
    XLuaScript* pScript = group.GetScript();
    ASSERT_EQ(pScript->SetLimits({INSTRUCTIONS, MILLISECONDS, 0}), 1);
    // One file at a time, each fits.
    EXPECT_EQ(group.LoadScript("a.lua"), 1);
    EXPECT_EQ(group.LoadScript("spin.lua"), 0);
    EXPECT_TRUE(m_Log.Dump().find("instruction limit reached") != std::string::npos)
        << m_Log.Dump();
    // The pass over all of them runs out before its end.
    group.FreeScript("a.lua");
    ASSERT_EQ(pScript->SetLimits({INSTRUCTIONS, 0, 0}), 1);
    EXPECT_EQ(group.LoadScriptInDirectory(".", 0, 1), 1);
    lua_State* pGroupState = pScript->GetLuaState();
    EXPECT_EQ(pScript->DoBuffer("n = 0 for _, k in ipairs{'loaded_a', 'loaded_b', 'loaded_c'} "
                                "do if rawget(_G, k) then n = n + 1 end end",
                                "count"),
              1);
    lua_getglobal(pGroupState, "n");
    EXPECT_LT(lua_tointeger(pGroupState, -1), 3);
    lua_pop(pGroupState, 1);
    EXPECT_EQ(group.LoadScript("c.lua"), 1);
}

// Without limits nothing is counted: a long loop runs to its end; limits can be lifted again.
TEST_F(Budgets, NoBudgetByDefaultAndLifted)
{
    EXPECT_EQ(m_Script.DoBuffer("for i = 1, 3000000 do end", "long"), 1);
    ASSERT_EQ(m_Script.SetLimits({INSTRUCTIONS, 0, 0}), 1);
    EXPECT_EQ(m_Script.DoBuffer("for i = 1, 3000000 do end", "long"), 0);
    ASSERT_EQ(m_Script.SetLimits({0, 0, 0}), 1);
    EXPECT_EQ(lua_gethook(L), static_cast<lua_Hook>(NULL));
    EXPECT_EQ(m_Script.DoBuffer("for i = 1, 3000000 do end", "long"), 1);
}

TEST(BudgetsWithoutState, SetLimitsFails)
{
    XLuaScript script;
    LogCapture log;
    EXPECT_EQ(script.SetLimits({1, 1, 1}), 0);
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", "Budgets.cpp", "SetLimits"));
    EXPECT_EQ(script.GetMemoryUse(), 0u);
    EXPECT_EQ(script.GetMemoryPeak(), 0u);
}
} // namespace
