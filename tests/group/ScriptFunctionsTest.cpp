// The script-side functions Require, DoScript, Import, FreeScript and Log.
#include "group/GroupFixture.h"

namespace
{
// Runs short chunks that call the script-side loaders and the logger, then checks the outcome from
// both sides: values read back in Lua, and the host's file count, loaded flags and captured log. A
// loaded file keeps one environment across repeated runs, so a counter kept there shows how often
// it ran. In the cases here a bad argument or a failed load does not raise into the calling chunk;
// the log carries the failure.
class ScriptFunctions : public GroupFixture
{
};

TEST_F(ScriptFunctions, RequireRunsOnceAndDoScriptRunsAgain)
{
    Write("lib.lua", "runs = (runs or 0) + 1\n");
    ASSERT_EQ(Run("Require('lib.lua') Require('lib.lua')"), "");
    EXPECT_EQ(Eval("Import('lib.lua').runs"), "1");
    ASSERT_EQ(Run("DoScript('lib.lua') DoScript('lib.lua')"), "");
    // The two Require calls made one run and each DoScript adds one in the same environment, so 1
    // + 2 = 3; a fresh environment per run would show 1.
    EXPECT_EQ(Eval("Import('lib.lua').runs"), "3");
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(ScriptFunctions, ReentrantLoadsFindTheRunningFile)
{
    // a requires b, b requires a while a is still running: a is not run a second time.
    Write("a.lua", "table.insert(TRACE, 'a') Require('b.lua') table.insert(TRACE, 'a done')\n");
    Write("b.lua", "table.insert(TRACE, 'b') Require('a.lua') fromA = Import('a.lua')\n");
    // DoScript of a running file runs it again inside itself.
    Write("self.lua", "n = (n or 0) + 1 if n < 3 then DoScript('self.lua') end\n");
    // The files reach TRACE through the global table, so it must exist before they load, or
    // table.insert would raise on nil.
    ASSERT_EQ(Run("TRACE = {}"), "");

    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    EXPECT_EQ(Eval("table.concat(TRACE, ',')"), "a,b,a done");
    EXPECT_EQ(Eval("Import('b.lua').fromA == Import('a.lua')"), "true");
    ASSERT_EQ(m_Group.LoadScript("self.lua"), 1);
    // The host's load sets n to 1, and two nested DoScript calls in the same environment take it
    // to 2 and 3, where the condition stops them.
    EXPECT_EQ(Eval("Import('self.lua').n"), "3");
    EXPECT_EQ(m_Group.GetFileCount(), 3u);
    EXPECT_EQ(lua_gettop(State()), 0);
}

TEST_F(ScriptFunctions, ImportLoadsReturnsAndReportsFailures)
{
    Write("lib.lua", "function Twice(x) return 2 * x end\nlocal hidden = 1\n");
    Write("fail.lua", "partial = 1\nerror('boom')\n");

    EXPECT_EQ(Eval("Import('lib.lua').Twice(21)"), "42"); // not loaded: loaded first
    EXPECT_EQ(Eval("Import('lib.lua').print == print"), "true");
    // Ids ignore case, so LIB.lua finds the environment of the loaded lib.lua and is not counted
    // as a second file.
    EXPECT_EQ(Eval("Import('lib.lua') == Import('LIB.lua')"), "true");
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();

    EXPECT_EQ(Eval("Import('fail.lua')"), "nil");
    EXPECT_TRUE(m_Log.Has(0, "LoadScript 'fail.lua' failed!")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.HasFailedCheck("bRetCode", GROUP_SRC, "LuaImport")) << m_Log.Dump();
    m_Log.Clear();
    // The failed run left its environment behind, so this Import returns it without running the
    // file again; a second run would log the error once more.
    EXPECT_EQ(Eval("Import('fail.lua').partial"), "1"); // its environment exists now
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();

    struct Case
    {
        const char* pszCall;
        const char* pszCondition;
    };
    // An argument that has no text fails the pointer check, an empty string the first-character
    // check, and a missing file the check of the load's result.
    const Case cases[] = {
        {"Import('')", "pszFileName[0]"},
        {"Import({})", "pszFileName"},
        {"Import()", "pszFileName"},
        {"Import('missing.lua')", "bRetCode"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        // Counting the results shows that one nil really comes back, which a comparison with nil
        // alone may not tell from returning nothing.
        EXPECT_EQ(Eval("select('#', " + std::string(c.pszCall) + ")"), "1") << c.pszCall;
        EXPECT_EQ(Eval(c.pszCall), "nil") << c.pszCall;
        EXPECT_TRUE(m_Log.HasFailedCheck(c.pszCondition, GROUP_SRC, "LuaImport"))
            << c.pszCall << "\n"
            << m_Log.Dump();
    }
}

TEST_F(ScriptFunctions, MissingGroupOrPathIsAFailedCheck)
{
    struct Case
    {
        const char* pszCall;
        const char* pszCondition;
        const char* pszFunction;
    };
    const Case cases[] = {
        {"Require({})", "pszFileName", "LuaInclude"},
        {"DoScript(nil)", "pszFileName", "LuaDoScript"},
        {"FreeScript(true)", "pszFileName", "LuaFreeScript"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Run(c.pszCall), "") << c.pszCall;
        EXPECT_TRUE(m_Log.HasFailedCheck(c.pszCondition, GROUP_SRC, c.pszFunction))
            << c.pszCall << "\n"
            << m_Log.Dump();
    }

    // The global is not where the functions find their group: without it they still work.
    Write("a.lua", "");
    ASSERT_EQ(Run("_KScriptGroupThis = nil"), "");
    m_Log.Clear();
    EXPECT_EQ(Run("Require('a.lua'); DoScript('a.lua'); assert(Import('a.lua'))"), "");
    EXPECT_EQ(Run("FreeScript('a.lua')"), "");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
}

TEST_F(ScriptFunctions, NumberPathsAndFreeScript)
{
    Write("7", "seven = true\n");
    ASSERT_EQ(Run("Require(7)"), "");
    EXPECT_EQ(m_Group.IsScriptLoaded("7"), 1);
    ASSERT_EQ(Run("FreeScript(7)"), "");
    EXPECT_EQ(m_Group.IsScriptLoaded("7"), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
}

TEST_F(ScriptFunctions, LogJoinsWithTabsAndCutsAt1023)
{
    const std::string strX1000(1000, 'x');
    struct Case
    {
        const char* pszArgs;
        std::string strLine;
    };
    // Values without text, such as nil, true and a table, leave an empty field but keep their tab,
    // and a zero byte ends its argument. At the limit, 1000 x, a tab and 22 y make 1023; after
    // 1022 x only the tab still fits.
    const Case cases[] = {
        {"'a', 1, nil, 'b'", "a\t1\t\tb"},
        {"", ""},
        {"true, {}, 2.5", "\t\t2.5"},
        {"'a\\0hidden', 'c'", "a\tc"},
        {"string.rep('x', 1100)", std::string(1023, 'x')},
        {"string.rep('x', 1023), 'y'", std::string(1023, 'x')},
        {"string.rep('x', 1022), 'y'", std::string(1022, 'x') + "\t"},
        {"string.rep('x', 1000), string.rep('y', 100)", strX1000 + "\t" + std::string(22, 'y')},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Run("Log(" + std::string(c.pszArgs) + ")"), "") << c.pszArgs;
        ASSERT_EQ(m_Log.Lines().size(), 1u) << c.pszArgs;
        EXPECT_EQ(m_Log.Lines()[0].nLevel, 3) << c.pszArgs;
        EXPECT_EQ(m_Log.Lines()[0].strText, c.strLine) << c.pszArgs;
    }
}
} // namespace
