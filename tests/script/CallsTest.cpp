// Calling script functions from the host: by name, by table and name, on the stack; their
// reports, results and the stack they leave; lookups that a strict global table makes raise.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/LogCapture.h"
#include "support/StackText.h"

namespace
{
// Calls Lua functions from the host by global name, by table and field, and from the stack, and
// checks the return value, the stack and the log after each. The fixture loads SCRIPT, leaves
// 'entry' at stack index 1 and clears the log; a test then compares the whole stack as text, so a
// lost or leftover value shows. Loops over cases cut the stack back to 'entry' where a call leaves
// results. Some tests load a second chunk that puts a metatable on _G, which lasts only as long as
// that test's state. The last test needs no state and no fixture.
const char* const SRC = "Script.cpp";

const char* const SCRIPT = R"(
function Add(a, b) return a + b end
function One() return 1 end
function Many() return 1, 2, 3 end
function Count(...) return select('#', ...) end
function Fail() error('boom') end
function FailWithTable() error({}) end
notAFunction = 5
T = { name = 'T', number = 7 }
function T:Method(a, b) return self == T, self.name, a, b end
Lazy = setmetatable({}, { __index = function(t, k) return function(self, a) return k, a end end })
)";

class Calls : public ::testing::Test
{
protected:
    // Uses EXPECT because gtest's ASSERT macros return from the function and can't be used in a
    // constructor.
    Calls() : m_Script(1), L(m_Script.GetLuaState())
    {
        EXPECT_EQ(m_Script.DoBuffer(SCRIPT, "calls"), 1);
        lua_pushstring(L, "entry"); // every case starts above something of the host's
        m_Log.Clear();
    }

    // Lines at a level, for "logged exactly once" checks.
    int CountLines(int nLevel) const
    {
        int nCount = 0;
        for (const LogCapture::Line& line : m_Log.Lines())
            nCount += line.nLevel == nLevel;
        return nCount;
    }

    // Stands before m_Script so that it is there when the state is created and destroyed; L comes
    // last because it is read from m_Script.
    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(Calls, GlobalFunctionLeavesItsResults)
{
    int nTop = 0;
    // Stores the current top, 1 for 'entry', in nTop; SafeCallEnd needs that same number to cut
    // the stack back.
    m_Script.SafeCallBegin(nTop);
    EXPECT_EQ(nTop, 1);
    ASSERT_EQ(m_Script.CallGlobalFunction("Add", 1, "dd", 2, 3), 1);
    int nSum = 0;
    // Reading doesn't pop: the sum is still on the stack afterwards, which is why the top is 2
    // until SafeCallEnd drops it.
    EXPECT_EQ(m_Script.ReadList(-1, "d", &nSum), 1);
    EXPECT_EQ(nSum, 5);
    EXPECT_EQ(lua_gettop(L), 2);
    m_Script.SafeCallEnd(nTop);
    EXPECT_EQ(StackText(L), "'entry'");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(Calls, ResultCountIsTheOneAskedFor)
{
    struct Case
    {
        const char* pszFunc;
        int nResults;
        const char* pszStack;
    };
    // Lua fits the results to the count: One asked for 2 is padded with nil, Many asked for 1
    // loses 2 and 3, and LUA_MULTRET keeps whatever was returned.
    const Case cases[] = {
        {"One", 2, "'entry' 1 nil"},
        {"Many", 1, "'entry' 1"},
        {"Many", 0, "'entry'"},
        {"Many", LUA_MULTRET, "'entry' 1 2 3"},
    };
    for (const Case& c : cases)
    {
        // Drops the results of the case before, leaving only 'entry'.
        lua_settop(L, 1);
        EXPECT_EQ(m_Script.CallGlobalFunction(c.pszFunc, c.nResults, ""), 1) << c.pszFunc;
        EXPECT_EQ(StackText(L), c.pszStack) << c.pszFunc << " " << c.nResults;
    }
}

TEST_F(Calls, ArgumentsArriveAsPushed)
{
    // Four values make five arguments: N takes no value from the list, and {d} wraps the 2 in a
    // table that counts as one. select('#') counts nils too.
    EXPECT_EQ(m_Script.CallGlobalFunction("Count", 1, "dN{d}sv", 1, 2, "x", 1), 1);
    EXPECT_EQ(StackText(L), "'entry' 5");
}

TEST_F(Calls, MissingFunctionsAreReportedAndLeaveTheStack)
{
    struct Case
    {
        const char* pszName;
        int (*pfnCall)(XLuaScript& script);
        const char* pszReport;
    };
    // A name that holds something other than a function is reported as "not found", just like a
    // missing one. For table calls the report tells whether the table or the field was at fault.
    const Case cases[] = {
        {"missing global", [](XLuaScript& s) { return s.CallGlobalFunction("Nope", 1, "d", 1); },
         "[script]GlobalFunction \"Nope\" not found!"},
        {"global number", [](XLuaScript& s) { return s.CallGlobalFunction("notAFunction", 0, ""); },
         "[script]GlobalFunction \"notAFunction\" not found!"},
        {"missing table",
         [](XLuaScript& s) { return s.CallTableFunction("Nope", "Method", 0, ""); },
         "[script]Table \"Nope\" not found!"},
        {"table is a number",
         [](XLuaScript& s) { return s.CallTableFunction("notAFunction", "Method", 0, ""); },
         "[script]Table \"notAFunction\" not found!"},
        {"field is a number",
         [](XLuaScript& s) { return s.CallTableFunction("T", "number", 0, "d", 1); },
         "[script]TableFunction \"T.number\" not found!"},
        {"missing field", [](XLuaScript& s) { return s.CallTableFunction("T", "nope", 0, ""); },
         "[script]TableFunction \"T.nope\" not found!"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(c.pfnCall(m_Script), 0) << c.pszName;
        EXPECT_EQ(StackText(L), "'entry'") << c.pszName;
        // Exactly one line, so a missing function must not also produce a script error line.
        ASSERT_EQ(m_Log.Lines().size(), 1u) << c.pszName << "\n" << m_Log.Dump();
        EXPECT_TRUE(m_Log.HasPrefix(0, std::string(c.pszReport) + "\n")) << m_Log.Dump();
    }
}

TEST_F(Calls, TableFunctionGetsTheTableAsSelf)
{
    // The list "ds" supplies only a and b. The first result is self == T, so true proves that the
    // call put the table itself in front of them.
    ASSERT_EQ(m_Script.CallTableFunction("T", "Method", 4, "ds", 8, "b"), 1);
    EXPECT_EQ(StackText(L), "'entry' true 'T' 8 'b'");
}

TEST_F(Calls, TableFunctionFoundThroughIndexMetamethod)
{
    // Lazy has no field "Made"; its __index makes a function on demand, so a raw lookup would find
    // nil. The function returns the key it was made for and its argument, 3.
    ASSERT_EQ(m_Script.CallTableFunction("Lazy", "Made", 2, "d", 3), 1);
    EXPECT_EQ(StackText(L), "'entry' 'Made' 3");
}

TEST_F(Calls, ScriptErrorIsLoggedOnceWithTraceback)
{
    EXPECT_EQ(m_Script.CallGlobalFunction("Fail", 1, "d", 1), 0);
    EXPECT_EQ(StackText(L), "'entry'");
    ASSERT_EQ(m_Log.Lines().size(), 1u) << m_Log.Dump();
    const std::string& strText = m_Log.Lines()[0].strText;
    // Errors raised by running script are logged at level 3, while the "not found" reports are at
    // level 0.
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 3);
    EXPECT_EQ(strText.rfind("[string \"calls\"]:6: boom\nstack traceback:", 0), 0u) << strText;
    EXPECT_EQ(strText.back(), '\n');

    m_Log.Clear();
    // A good call between two failing ones shows that the state stays usable after an error.
    EXPECT_EQ(m_Script.CallTableFunction("T", "Method", 0, ""), 1);
    // The error value is a table and has no text, so a fixed sentence is logged in its place.
    EXPECT_EQ(m_Script.CallGlobalFunction("FailWithTable", 0, ""), 0);
    EXPECT_TRUE(m_Log.Has(3, "(error object is not a string)\n")) << m_Log.Dump();
    EXPECT_EQ(StackText(L), "'entry'");
}

TEST_F(Calls, PushFailureLeavesFunctionAndPushedValues)
{
    // The list fails at "x" after "d" has pushed 1, so Add is never run. Unlike a failed call,
    // this one leaves the function and the 1 on the stack and logs nothing; the caller has to
    // clean up.
    EXPECT_EQ(m_Script.CallGlobalFunction("Add", 1, "dx", 1), 0);
    EXPECT_EQ(StackText(L), "'entry' function 1");
    lua_settop(L, 1);
    EXPECT_EQ(m_Script.CallTableFunction("T", "Method", 1, "{dx}", 1), 0);
    // The function, then the table as self, then what the list pushed.
    EXPECT_EQ(lua_gettop(L), 4);
    // From the bottom: 'entry', the function, T as self, and the table that was half filled when
    // "x" failed.
    EXPECT_EQ(lua_type(L, 2), LUA_TFUNCTION);
    lua_getglobal(L, "T");
    // Compares identity without metamethods, so index 3 must be T itself and not a copy.
    EXPECT_TRUE(lua_rawequal(L, 3, -1));
    lua_pop(L, 1);
    EXPECT_EQ(ValueText(L, 4), "{1=1}");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(Calls, DoCallCallsTheFunctionBelowItsArguments)
{
    lua_getglobal(L, "Add");
    lua_pushnumber(L, 4);
    lua_pushnumber(L, 5);
    // The result count comes first, then the argument count: 1 result, 2 arguments. The function
    // and both arguments are replaced by 9.
    EXPECT_EQ(m_Script.DoCall(1, 2), 1);
    EXPECT_EQ(StackText(L), "'entry' 9");

    lua_settop(L, 1);
    lua_getglobal(L, "Fail");
    EXPECT_EQ(m_Script.DoCall(0, 0), 0);
    EXPECT_EQ(StackText(L), "'entry'");
    EXPECT_EQ(CountLines(3), 1);
}

// Like a failed call: the value and its arguments are gone, whatever the value was.
TEST_F(Calls, DoCallOnANonFunctionPopsTheValueAndItsArguments)
{
    lua_pushstring(L, "x");
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    // With 2 arguments the function is expected at -(2 + 1), the -3 in the report. Here that slot
    // holds 'x'.
    EXPECT_EQ(m_Script.DoCall(0, 2), 0);
    EXPECT_EQ(StackText(L), "'entry'");
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script]function (-3) not found!\n")) << m_Log.Dump();
}

TEST_F(Calls, ExecuteCallsTheFunctionOnTop)
{
    lua_getglobal(L, "Add");
    // The function is already on top and Execute pushes the arguments above it, so 1 + 0.5 leaves
    // 1.5.
    EXPECT_EQ(m_Script.Execute(1, "dn", 1, 0.5), 1);
    EXPECT_EQ(StackText(L), "'entry' 1.5");

    // Now 1.5 is on top and not a function. Execute stops at its check and leaves the stack alone,
    // whereas DoCall pops a value it can't call.
    EXPECT_EQ(m_Script.Execute(1, "dd", 1, 2), 0);
    EXPECT_EQ(StackText(L), "'entry' 1.5");
    EXPECT_TRUE(m_Log.HasFailedCheck("lua_isfunction(m_pLuaState, -1)", SRC, "XLuaScript::Execute"))
        << m_Log.Dump();
}

// A common idiom: reading an undeclared global raises an error.
const char* const STRICT = R"(
Declared = function() return 'declared' end
Holder = setmetatable({ field = 'f' },
    { __index = function(t, k) error("undeclared field '" .. k .. "'", 2) end })
Number = 5
setmetatable(_G, { __index = function(t, k) error("undeclared global '" .. k .. "'", 2) end })
)";

TEST_F(Calls, LookupErrorsUnderAStrictGlobalTableAreContained)
{
    // From here on, reading an absent global in this state raises an error, so a host lookup that
    // wasn't protected would have nothing to catch it.
    ASSERT_EQ(m_Script.DoBuffer(STRICT, "strict"), 1);
    struct Case
    {
        const char* pszName;
        int (*pfnCall)(XLuaScript& script);
        int nExpected;
        const char* pszError;  // the level-3 line begins with it
        const char* pszReport; // the level-0 report begins with it, or null
        const char* pszStack;
    };
    // On failure GetGlobal still leaves a nil that the caller must pop, while GetGlobalF leaves
    // nothing. "Number.x" fails differently from the rest: Number exists, and indexing the 5
    // raises Lua's own error.
    const Case cases[] = {
        {"CallGlobalFunction",
         [](XLuaScript& s) { return s.CallGlobalFunction("Nope", 1, "d", 1); }, 0,
         "undeclared global 'Nope'", "[script]GlobalFunction \"Nope\" not found!", "'entry'"},
        {"CallTableFunction, table",
         [](XLuaScript& s) { return s.CallTableFunction("Nope", "f", 1, ""); }, 0,
         "undeclared global 'Nope'", "[script]Table \"Nope\" not found!", "'entry'"},
        {"CallTableFunction, field",
         [](XLuaScript& s) { return s.CallTableFunction("Holder", "f", 1, ""); }, 0,
         "undeclared field 'f'", "[script]TableFunction \"Holder.f\" not found!", "'entry'"},
        {"GetGlobal", [](XLuaScript& s) { return s.GetGlobal("Nope"); }, 0,
         "undeclared global 'Nope'", NULL, "'entry' nil"},
        {"GetGlobalF, first name", [](XLuaScript& s) { return s.GetGlobalF("Nope.x"); }, 0,
         "undeclared global 'Nope'", "[script]key \"Nope\" not found when get \"Nope.x\"!",
         "'entry'"},
        {"GetGlobalF, later name", [](XLuaScript& s) { return s.GetGlobalF("Holder.x"); }, 0,
         "undeclared field 'x'", "[script]key \"x\" not found when get \"Holder.x\"!", "'entry'"},
        {"GetGlobalF, indexing a number", [](XLuaScript& s) { return s.GetGlobalF("Number.x"); }, 0,
         "attempt to index", "[script]key \"x\" not found when get \"Number.x\"!", "'entry'"},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 1);
        m_Log.Clear();
        EXPECT_EQ(c.pfnCall(m_Script), c.nExpected) << c.pszName;
        EXPECT_EQ(StackText(L), c.pszStack) << c.pszName;
        // The lookup's error must appear once, not once for the lookup and again for the call that
        // gave up.
        EXPECT_EQ(CountLines(3), 1) << c.pszName << "\n" << m_Log.Dump();
        ASSERT_FALSE(m_Log.Lines().empty()) << c.pszName;
        // The error comes before the level-0 report, so it is the first line even in cases that
        // log both.
        const LogCapture::Line& error = m_Log.Lines()[0];
        EXPECT_EQ(error.nLevel, 3) << c.pszName;
        EXPECT_NE(error.strText.find(c.pszError), std::string::npos) << error.strText;
        EXPECT_NE(error.strText.find("stack traceback:"), std::string::npos) << error.strText;
        EXPECT_EQ(error.strText.back(), '\n') << c.pszName;
        // GetGlobal writes no report of its own, so there the error must be the only line.
        if (c.pszReport)
            EXPECT_TRUE(m_Log.HasPrefix(0, c.pszReport)) << c.pszName << "\n" << m_Log.Dump();
        else
            EXPECT_EQ(m_Log.Lines().size(), 1u) << c.pszName << "\n" << m_Log.Dump();
    }
}

TEST_F(Calls, LookupsThatRaiseNothingWorkUnderAStrictGlobalTable)
{
    ASSERT_EQ(m_Script.DoBuffer(STRICT, "strict"), 1);
    // __index is consulted only for keys that are absent, so declared names are found without
    // raising anything.
    EXPECT_EQ(m_Script.CallGlobalFunction("Declared", 1, ""), 1);
    EXPECT_EQ(StackText(L), "'entry' 'declared'");
    lua_settop(L, 1);
    EXPECT_EQ(m_Script.GetGlobal("Number"), 1);
    EXPECT_EQ(m_Script.GetGlobalF("Holder.field"), 1);
    EXPECT_EQ(StackText(L), "'entry' 5 'f'");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(Calls, LazyGlobalTableStillServesFunctions)
{
    // Every missing global becomes a function that joins its own name to its argument, so "Made"
    // called with "!" gives 'Made!'. A raw lookup would miss it.
    ASSERT_EQ(m_Script.DoBuffer("setmetatable(_G, { __index = function(t, k) "
                                "return function(a) return k .. a end end })",
                                "lazy"),
              1);
    EXPECT_EQ(m_Script.CallGlobalFunction("Made", 1, "s", "!"), 1);
    EXPECT_EQ(m_Script.GetGlobal("Other"), 1);
    EXPECT_EQ(StackText(L), "'entry' 'Made!' function");
}

TEST_F(Calls, LookupErrorWithATableIsNotAString)
{
    // The table is raised by the lookup and not by a called function; both kinds of error must end
    // in the same replacement text.
    ASSERT_EQ(m_Script.DoBuffer("setmetatable(_G, { __index = function() error({}) end })", "t"),
              1);
    EXPECT_EQ(m_Script.CallGlobalFunction("Nope", 0, ""), 0);
    EXPECT_TRUE(m_Log.Has(3, "(error object is not a string)\n")) << m_Log.Dump();
    EXPECT_EQ(StackText(L), "'entry'");
}

TEST(CallsWithoutState, EveryFormFailsWithItsCheckLine)
{
    LogCapture log;
    // Has no Lua state, so each call below must stop at its m_pLuaState check and return 0 before
    // touching a stack.
    XLuaScript script;
    int nTop = -5;
    EXPECT_EQ(script.CallGlobalFunction("f", 0, ""), 0);
    EXPECT_EQ(script.CallTableFunction("t", "f", 0, ""), 0);
    EXPECT_EQ(script.DoCall(0, 0), 0);
    EXPECT_EQ(script.Execute(0, ""), 0);
    EXPECT_EQ(script.SafeCallBegin(nTop), 0);
    EXPECT_EQ(script.SafeCallEnd(0), 0);
    EXPECT_EQ(script.GetGlobal("g"), 0);
    EXPECT_EQ(script.GetGlobalF("g.h"), 0);
    // The first two carry a V because the check is made in the function behind the variadic call,
    // and the log names the place of the check.
    const char* const apszFuncs[] = {
        "XLuaScript::CallGlobalFunctionV",
        "XLuaScript::CallTableFunctionV",
        "XLuaScript::DoCall",
        "XLuaScript::Execute",
        "XLuaScript::SafeCallBegin",
        "XLuaScript::SafeCallEnd",
        "XLuaScript::GetGlobal",
        "XLuaScript::GetGlobalF",
    };
    for (const char* pszFunc : apszFuncs)
        EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, pszFunc)) << pszFunc << log.Dump();
}
} // namespace
