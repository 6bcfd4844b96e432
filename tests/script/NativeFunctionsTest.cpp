// Host functions called from scripts: plain and checked registration, the parameter test and its
// report, results, a new Init, and checked calls made from coroutines.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "Script.h"
#include "support/Backend.h"
#include "support/LogCapture.h"
#include "support/StackText.h"

namespace
{
// Registers C++ functions as globals or in tables, calls them from script chunks, and compares
// what the script received with what the log recorded. The checked host functions leave traces in
// two file-level variables, a call count and the state last seen, which show whether a call got
// past the parameter test and on which thread it ran. Run leaves a chunk's results as the whole
// stack, and StackText turns them into the text the tests compare. A new Init replaces the state,
// so L has to be fetched again and functions registered again before further calls.
const char* const SRC = "Script.cpp";

// Raised by the checked functions on entry, so it stays 0 when the parameter test refuses a call.
// It outlives a single test, hence the reset in the fixture's constructor and in the loops over
// cases.
int s_nCalls = 0;
// The coroutine tests compare it with the main state. CheckedTwoResults leaves it alone, so it
// holds the state of the last Add, count or Raise call.
lua_State* s_pSeenState = NULL;

int PlainSeven(lua_State* L)
{
    // The value pushed is the result; the 1 returned tells Lua how many values on top of the stack
    // to hand over.
    lua_pushnumber(L, 7);
    return 1;
}

// Differs from PlainSeven only in its value, so a script's result shows which of two registrations
// under one name won.
int PlainEight(lua_State* L)
{
    lua_pushnumber(L, 8);
    return 1;
}

// Reads its two arguments through the script object and returns their sum.
int CheckedAdd(XLuaScript* pScript)
{
    s_nCalls++;
    s_pSeenState = pScript->GetLuaState();
    int nA = 0, nB = 0;
    // ReadList returns how many values it read; with fewer than two the script gets no result at
    // all, not even nil.
    if (pScript->ReadList(1, "dd", &nA, &nB) != 2)
        return 0;
    // GetLuaState is asked during the call because it gives the calling thread: inside a coroutine
    // the sum has to go on that coroutine's stack.
    lua_pushnumber(pScript->GetLuaState(), nA + nB);
    return 1;
}

// Counts its arguments; returns nothing.
int CheckedCount(XLuaScript* pScript)
{
    s_nCalls++;
    s_pSeenState = pScript->GetLuaState();
    return 0;
}

// PushList returns the number of values pushed, here 2, which serves directly as the count of
// results.
int CheckedTwoResults(XLuaScript* pScript)
{
    s_nCalls++;
    return pScript->PushList("ds", 1, "two");
}

// luaL_error never returns: it unwinds straight to the nearest protected call, so nothing placed
// after it would run.
int CheckedRaise(XLuaScript* pScript)
{
    s_nCalls++;
    s_pSeenState = pScript->GetLuaState();
    return luaL_error(pScript->GetLuaState(), "raised by the host");
}

// The fourth field is the parameter format. NULL and "" both let any arguments through, "[" makes
// the rest optional, and "{dd}" wants a table holding two numbers. Any and Untested share
// CheckedCount, so only their formats differ.
const KSCRIPT_FUNCTION s_Checked[] = {
    {"Add", &CheckedAdd, "d", "dd", "adds", NULL},
    {"Any", &CheckedCount, NULL, "", NULL, NULL},
    {"Untested", &CheckedCount, NULL, NULL, NULL, NULL},
    {"Opt", &CheckedCount, NULL, "d[s", NULL, NULL},
    {"Two", &CheckedTwoResults, NULL, "", NULL, NULL},
    {"Raise", &CheckedRaise, NULL, "d", NULL, NULL},
    {"Group", &CheckedCount, NULL, "{dd}", NULL, NULL},
    {"Mixed", &CheckedCount, NULL, "sfun", NULL, NULL},
    {"Eight", &CheckedCount, NULL, "dddddddd", NULL, NULL},
    {"Nine", &CheckedCount, NULL, "ddddddddd", NULL, NULL},
};
const unsigned long CHECKED_COUNT = sizeof(s_Checked) / sizeof(s_Checked[0]);

class NativeFunctions : public ::testing::Test
{
protected:
    // The counters are reset here since they are shared by all tests of the process.
    NativeFunctions() : m_Script(1), L(m_Script.GetLuaState())
    {
        s_nCalls = 0;
        s_pSeenState = NULL;
    }

    // Runs a chunk and leaves its results as the whole stack.
    void Run(const char* pszChunk)
    {
        // Clears what an earlier Run left, so StackText shows the results of this chunk alone.
        lua_settop(L, 0);
        ASSERT_EQ(luaL_loadstring(L, pszChunk), 0) << pszChunk;
        ASSERT_EQ(m_Script.DoCall(LUA_MULTRET, 0), 1) << pszChunk << "\n" << m_Log.Dump();
    }

    // Declared first, so the capture exists before m_Script is built and is destroyed after it.
    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(NativeFunctions, GlobalFunctionIsAnOrdinaryAssignment)
{
    // Lua calls __newindex only for keys not yet in the table. Finding "Seven" in seen therefore
    // shows that registration assigns the global the way a script would, without bypassing the
    // metatable.
    ASSERT_EQ(m_Script.DoBuffer("seen = {}; setmetatable(_G, { __newindex = function(t, k, v) "
                                "seen[#seen + 1] = k; rawset(t, k, v) end })",
                                "watch"),
              1);
    EXPECT_EQ(m_Script.RegisterGlobalFunction("Seven", &PlainSeven), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    Run("return Seven(), seen[1]");
    EXPECT_EQ(StackText(L), "7 'Seven'");

    EXPECT_EQ(m_Script.RegisterGlobalFunction("Seven", &PlainEight), 1); // replaces
    Run("return Seven()");
    EXPECT_EQ(StackText(L), "8");
}

TEST_F(NativeFunctions, PlainTablesAreCreatedReusedOrReplaced)
{
    // Names are copied: the array and its texts may go away after registration.
    char szName[] = "Seven";
    // "Dup" appears twice; the entries are stored in order, so the later one wins and New.Dup()
    // gives 8.
    TScriptFunc aFuncs[] = {{szName, &PlainSeven}, {"Dup", &PlainSeven}, {"Dup", &PlainEight}};
    // Two names already taken: Num holds a number and must give way to a table, while Kept is a
    // table and must keep its field other.
    ASSERT_EQ(m_Script.DoBuffer("Num = 3; Kept = { other = 'o' }", "setup"), 1);

    EXPECT_EQ(m_Script.RegisterTableFunctions("New", aFuncs, 3), 1);
    EXPECT_EQ(m_Script.RegisterTableFunctions("Num", aFuncs, 1), 1);
    EXPECT_EQ(m_Script.RegisterTableFunctions("Kept", aFuncs, 1), 1);
    // A count of 0 still creates the table, seen below as {}.
    EXPECT_EQ(m_Script.RegisterTableFunctions("Empty", aFuncs, 0), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    // Turns the caller's "Seven" into "xxxxx" with its terminator intact. New.Seven is still found
    // afterwards, which it wouldn't be if the name were read from this array later on.
    memset(szName, 'x', 5);

    Run("return New.Seven(), New.Dup(), Num.Seven(), Kept.Seven(), Kept.other, Empty");
    EXPECT_EQ(StackText(L), "7 8 7 7 'o' {}");
}

TEST_F(NativeFunctions, ParameterTestDecidesWhetherTheHostFunctionRuns)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    struct Case
    {
        const char* pszCall;
        // Compared with the call count itself, so 1 means exactly one call and 0 means the host
        // function was never entered.
        int bRuns;
        const char* pszResults;  // what the script got: select('#', ...) and the values
        const char* pszReported; // "name(format)", or null
    };
    // Rules the rows pin down: surplus arguments are accepted, as in F.Add(1, 2, 3); a numeric
    // string such as '2' isn't taken for a number; and an optional argument may be left out but
    // not passed as nil.
    const Case cases[] = {
        {"F.Add(1, 2)", 1, "1 3", NULL},
        {"F.Add(1, 2, 3)", 1, "1 3", NULL},
        {"F.Add(1)", 0, "0", "Add(dd)"},
        {"F.Add(1, '2')", 0, "0", "Add(dd)"},
        {"F.Add()", 0, "0", "Add(dd)"},
        {"F.Any()", 1, "0", NULL},
        {"F.Any(nil, {}, 'x')", 1, "0", NULL},
        {"F.Untested('anything')", 1, "0", NULL},
        {"F.Opt(1)", 1, "0", NULL},
        {"F.Opt(1, 's')", 1, "0", NULL},
        {"F.Opt(1, nil)", 0, "0", "Opt(d[s)"},
        {"F.Group({1, 2})", 1, "0", NULL},
        {"F.Group({1})", 0, "0", "Group({dd})"},
        {"F.Two()", 1, "2 1 'two'", NULL},
        {"F.Mixed('a', print, 1, 2)", 1, "0", NULL},
        {"F.Mixed('a', print, 1)", 0, "0", "Mixed(sfun)"},
        {"F.Mixed(1, print, 1, 2)", 0, "0", "Mixed(sfun)"},
        {"F.Mixed('a', 'print', 1, 2)", 0, "0", "Mixed(sfun)"},
        {"F.Eight(1, 2, 3, 4, 5, 6, 7, 8)", 1, "0", NULL},
        {"F.Eight(1, 2, 3, 4, 5, 6, 7, '8')", 0, "0", "Eight(dddddddd)"},
        {"F.Eight(1, 2, 3, 4, 5, 6, 7)", 0, "0", "Eight(dddddddd)"},
        {"F.Nine(1, 2, 3, 4, 5, 6, 7, 8, 9)", 1, "0", NULL},
        {"F.Nine(1, 2, 3, 4, 5, 6, 7, 8)", 0, "0", "Nine(ddddddddd)"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        s_nCalls = 0;
        // pack puts the number of results in front of them, which separates no result from a nil:
        // a refused call gives "0", where a returned nil would give "1 nil". F.Two() gives "2 1
        // 'two'".
        std::string strChunk =
            std::string("local function pack(...) return select('#', ...), ... end "
                        "return pack(") +
            c.pszCall + ")";
        Run(strChunk.c_str());
        EXPECT_EQ(s_nCalls, c.bRuns) << c.pszCall;
        EXPECT_EQ(StackText(L), c.pszResults) << c.pszCall;
        // An accepted call must leave the log empty; the checks after this block are for refused
        // calls only.
        if (!c.pszReported)
        {
            EXPECT_TRUE(m_Log.Lines().empty()) << c.pszCall << "\n" << m_Log.Dump();
            continue;
        }
        std::string strReport =
            std::string("[script] error param when call function ") + c.pszReported + "\n";
        EXPECT_TRUE(m_Log.HasPrefix(0, strReport + "stack traceback:")) << m_Log.Dump();
        EXPECT_TRUE(m_Log.HasFailedCheck("false", SRC, "XLuaScript::_LuaFunction")) << m_Log.Dump();
        // Just the report with its traceback and the failed check, with no third line.
        EXPECT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    }
}

TEST_F(NativeFunctions, ScriptContinuesAfterARefusedCall)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    // A refusal isn't a Lua error: the call yields no values, r becomes nil, and the chunk goes on
    // to its return.
    Run("local r = F.Add(1); return r == nil, 'after'");
    EXPECT_EQ(StackText(L), "true 'after'");
}

TEST_F(NativeFunctions, ErrorInTheHostFunctionPropagates)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    // Unlike a refusal, an error raised by the host function is one the script can catch with
    // pcall, message included.
    Run("return pcall(F.Raise, 1)");
    EXPECT_EQ(StackText(L), "false 'raised by the host'");
}

// The global is for scripts to read; natives find their script object where scripts cannot
// write, so removing it changes nothing.
TEST_F(NativeFunctions, TheScriptPointerGlobalIsNotConsulted)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    Run("this_script_ptr = nil; return F.Add(1, 2)");
    EXPECT_EQ(StackText(L), "3");
    EXPECT_EQ(s_nCalls, 1);
    EXPECT_FALSE(m_Log.HasFailedCheck("pscThis", SRC, "XLuaScript::_LuaFunction")) << m_Log.Dump();
}

// LuaJIT's debug library replaces the upvalues of C closures: a checked closure whose entry a
// script replaced refuses the call instead of taking any value as its entry.
TEST_F(NativeFunctions, AForgedEntryIsRefused)
{
    // The forgery depends on debug.setupvalue reaching a C closure, so the test has nothing to
    // check on the other backend.
    if (!IS_LUAJIT)
        GTEST_SKIP() << "PUC Lua's debug library does not reach the upvalues of C functions";
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    const char* const FORGERIES[] = {
        "this_script_ptr",     "newproxy()", "io.stdout", "'entry'", "12", "{}",
        "string.rep('x', 32)", // a text as long as an entry
    };
    for (const char* pszForged : FORGERIES)
    {
        SCOPED_TRACE(pszForged);
        // setupvalue returns nil when there is no such upvalue, so the assert makes sure the entry
        // really was replaced before F.Add is called.
        std::string strChunk = "assert(debug.setupvalue(F.Add, 1, " + std::string(pszForged) +
                               ") ~= nil)\n"
                               "return select('#', F.Add(1, 2))";
        m_Log.Clear();
        s_nCalls = 0;
        Run(strChunk.c_str());
        EXPECT_EQ(StackText(L), "0");
        EXPECT_EQ(s_nCalls, 0);
        EXPECT_TRUE(m_Log.HasFailedCheck("pScriptFunc", SRC, "XLuaScript::_LuaFunction"))
            << m_Log.Dump();
        // A fresh registration works again.
        ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
        Run("return F.Add(1, 2)");
        EXPECT_EQ(StackText(L), "3");
    }
    // Another checked closure's entry is a sound entry: the call runs that entry.
    Run("debug.setupvalue(F.Add, 1, select(2, debug.getupvalue(F.Two, 1))) return F.Add()");
    // The call has no arguments, which the "dd" of Add would refuse. Getting the results of Two
    // shows that the parameter format comes from the swapped entry along with the function.
    EXPECT_EQ(StackText(L), "1 'two'");
}

TEST_F(NativeFunctions, NewInitForgetsRegistrations)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    ASSERT_EQ(m_Script.RegisterGlobalFunction("Seven", &PlainSeven), 1);
    ASSERT_EQ(m_Script.Init(), 1);
    // Init made a new state; the old pointer must not be used any more, and Run works through L.
    L = m_Script.GetLuaState();
    Run("return F, Seven");
    EXPECT_EQ(StackText(L), "nil nil");

    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    Run("return F.Add(2, 3)");
    EXPECT_EQ(StackText(L), "5");
}

// The coroutine sits on a main stack holding values that would fail the test, or read wrong.
const char* const COROUTINE = R"(
co = coroutine.create(function(a, b)
    local sum = F.Add(a, b)
    local refused = select('#', F.Add(a))
    return sum, refused
end)
return coroutine.resume(co, 20, 22)
)";

TEST_F(NativeFunctions, CheckedCallFromACoroutineWorksOnItsStack)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    lua_State* pMain = m_Script.GetLuaState();
    // Run can't be used in this test, as it would empty the stack and remove these two strings.
    lua_pushstring(L, "not a number");
    lua_pushstring(L, "either");
    ASSERT_EQ(m_Script.LoadBuffer(COROUTINE, "co"), 1);
    ASSERT_EQ(m_Script.DoCall(LUA_MULTRET, 0), 1) << m_Log.Dump();
    // The strings are still in place, true comes from resume, 42 is 20 + 22, and 0 is the number
    // of results from the refused F.Add(a).
    EXPECT_EQ(StackText(L), "'not a number' 'either' true 42 0");
    EXPECT_EQ(m_Script.GetLuaState(), pMain);

    // The refused second call never reached CheckedAdd, so the state on record is from the first
    // one and must be the coroutine itself.
    lua_getglobal(L, "co");
    EXPECT_EQ(s_pSeenState, lua_tothread(L, -1));
    EXPECT_NE(s_pSeenState, pMain);
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script] error param when call function Add(dd)\n"))
        << m_Log.Dump();
}

TEST_F(NativeFunctions, CoroutineHostErrorSwitchesBackToTheMainThread)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    lua_State* pMain = m_Script.GetLuaState();
    Run("co = coroutine.create(function() F.Raise(1); return 'not reached' end) "
        "return coroutine.resume(co)");
    EXPECT_EQ(StackText(L), "false 'raised by the host'");
    // CheckedRaise leaves by an error and not by a return, so the switch back to the main thread
    // has to happen on that path too.
    EXPECT_EQ(m_Script.GetLuaState(), pMain);
    EXPECT_NE(s_pSeenState, pMain);

    // A main-thread call afterwards tests and reads the main stack.
    Run("return F.Add(3, 4)");
    EXPECT_EQ(StackText(L), "7");
    EXPECT_EQ(s_pSeenState, pMain);
}

TEST_F(NativeFunctions, CoroutineCallCanYieldBetweenNativeCalls)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 1);
    // co(1) computes 1 + 1 and yields 2; co(10) resumes with a = 10 and x still 2, so it returns
    // 12. Each native call has finished before the yield, and the main chunk runs in between.
    Run("co = coroutine.wrap(function(a) local x = F.Add(a, 1); a = coroutine.yield(x); "
        "return F.Add(a, x) end) return co(1), co(10)");
    EXPECT_EQ(StackText(L), "2 12");
}

TEST(NativeFunctionsWithoutState, RegistrationFailsWithItsCheckLine)
{
    LogCapture log;
    // The default constructor creates no state, so each registration must return 0 and log its
    // m_pLuaState check.
    XLuaScript script;
    TScriptFunc aPlain[] = {{"Seven", &PlainSeven}};
    EXPECT_EQ(script.RegisterGlobalFunction("Seven", &PlainSeven), 0);
    EXPECT_EQ(script.RegisterTableFunctions("T", aPlain, 1), 0);
    EXPECT_EQ(script.RegisterTableFunctions("F", s_Checked, CHECKED_COUNT), 0);
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::RegisterGlobalFunction"))
        << log.Dump();
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::RegisterTableFunctions"));
}
} // namespace
