// What the lines and texts of failed calls, failed checks and failed saves say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LuaTyped.h"
#include "support/LogCapture.h"

namespace
{
// Runs small Lua chunks through the host API and compares the exact wording of what comes back:
// log lines, the last error, and the path and reason of a refused save. The fixture gives a test a
// new script state with a Config table and an empty log, and requires an empty Lua stack at the
// end. Most tests walk a table of cases, clearing the log or popping the value between rounds so
// that one case can't colour the next. The last test uses a script without a state, so it stands
// outside the fixture.
class CallTexts : public ::testing::Test
{
protected:
    // L is read from m_Script, so m_Script must stay declared above it: members are initialised in
    // order of declaration, not in the order written here.
    CallTexts() : m_Script(1), L(m_Script.GetLuaState())
    {
        // Config holds a number and a string, so the tests can ask for a path that exists but is
        // no function. The log is cleared afterwards because the tests count lines from zero.
        m_Script.DoBuffer("Config = { speed = 3, name = 'fast' }", "config");
        m_Log.Clear();
    }
    // Runs before the members are destroyed, so L is still valid here. A test that forgets to pop
    // a value fails at this point even if its own checks passed.
    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    // Declared first, so it exists before the script state is created and outlives it.
    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};

struct TypedCallCase
{
    const char* pszPath;
    const char* pszError; // LuaGetLastError, and the report after "[script]"
};

// A typed call says what the path holds; called by the host, the report has no traceback, as
// there is no script position to show.
TEST_F(CallTexts, ATypedCallSaysWhatThePathHolds)
{
    const TypedCallCase aCases[] = {
        {"Config.speed", "GlobalFunction \"Config.speed\" is a number, not a function!"},
        {"Config", "GlobalFunction \"Config\" is a table, not a function!"},
        {"Config.name", "GlobalFunction \"Config.name\" is a string, not a function!"},
        {"Missing", "GlobalFunction \"Missing\" not found!"},
    };
    for (const TypedCallCase& c : aCases)
    {
        m_Log.Clear();
        // The result converts to false when the call failed; the int it would have carried is not
        // looked at.
        EXPECT_FALSE(LuaCall<int>(m_Script, c.pszPath)) << c.pszPath;
        EXPECT_STREQ(LuaGetLastError(m_Script), c.pszError);
        // An ASSERT, as the next checks index Lines()[0] and would read past the end of an empty
        // log.
        ASSERT_EQ(m_Log.Lines().size(), 1u) << m_Log.Dump();
        EXPECT_EQ(m_Log.Lines()[0].nLevel, 0);
        // Compares the whole line, so a traceback after the newline would fail the case.
        EXPECT_EQ(m_Log.Lines()[0].strText, std::string("[script]") + c.pszError + "\n");
    }
}

// The format calls keep their report; LuaGetLastError says what the path held.
TEST_F(CallTexts, FormatCallsKeepTheirReportAndTellTheLastError)
{
    struct FormatCase
    {
        const char* pszWhat;
        // A plain function pointer is enough because the lambdas capture nothing; the script comes
        // in as the argument.
        int (*pfnCall)(XLuaScript& sc);
        const char* pszReport;
        const char* pszError;
    };
    const FormatCase aCases[] = {
        {"global", [](XLuaScript& sc) { return sc.CallGlobalFunction("Config", 0, ""); },
         "[script]GlobalFunction \"Config\" not found!",
         "GlobalFunction \"Config\" is a table, not a function!"},
        {"table", [](XLuaScript& sc) { return sc.CallTableFunction("Config", "speed", 0, ""); },
         "[script]TableFunction \"Config.speed\" not found!",
         "TableFunction \"Config.speed\" is a number, not a function!"},
        {"dot", [](XLuaScript& sc) { return sc.CallTableFunctionDot("Config", "name", 0, ""); },
         "[script]TableFunction \"Config.name\" not found!",
         "TableFunction \"Config.name\" is a string, not a function!"},
        {"no table",
         [](XLuaScript& sc) { return sc.CallTableFunction("Config.speed", "x", 0, ""); },
         "[script]Table \"Config.speed\" not found!", "Table \"Config.speed\" not found!"},
        {"stack",
         [](XLuaScript& sc)
         {
             // With no arguments the value to call is on top, hence "function (-1)" in the report.
             // DoCall removes the 7 itself, which the gettop check at the end of the loop
             // confirms.
             sc.PushNumber(7);
             return sc.DoCall(0, 0);
         },
         "[script]function (-1) not found!", "function (-1) is a number, not a function!"},
    };
    for (const FormatCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_EQ(c.pfnCall(m_Script), 0) << c.pszWhat;
        EXPECT_STREQ(LuaGetLastError(m_Script), c.pszError) << c.pszWhat;
        EXPECT_TRUE(m_Log.Has(0, std::string(c.pszReport) + "\nstack traceback:\n"))
            << m_Log.Dump();
        EXPECT_EQ(lua_gettop(L), 0) << c.pszWhat;
    }
}

// Checks the library makes of its own name the file and function that hold them; the
// documented ones keep their labels.
TEST_F(CallTexts, FailedCheckLinesNameTheirPlace)
{
    // The macro must stay on the very next line: the expected text is built from this number, so a
    // line put between them breaks the test.
    const int nLine = __LINE__ + 1;
    LUAHOST_FAILED_CHECK(1 == 2);
    XLuaScript none;
    // A default-constructed script has no state. The logged function is CallGlobalFunctionV, where
    // the check sits, not the variadic call made here.
    none.CallGlobalFunction("f", 0, "");
    XLuaRef empty;
    empty.Call();
    ASSERT_EQ(m_Log.Lines().size(), 3u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].strText, "ZQLOG_FAILED_JUMP(1 == 2) at CallTextsTest.cpp:" +
                                            std::to_string(nLine) + " in TestBody");
    EXPECT_TRUE(
        m_Log.HasFailedCheck("m_pLuaState", "Script.cpp", "XLuaScript::CallGlobalFunctionV"));
    EXPECT_TRUE(m_Log.HasFailedCheck("job.pRef->IsValid()", "TypedCalls.cpp", "RunCall"));
    for (const LogCapture::Line& line : m_Log.Lines())
        EXPECT_EQ(line.eKind, luahost::log_kind::failed_check) << line.strText;
}

// The README's refused call: the report, then the documented failed-check line "false", which
// belongs to the refusal.
int LuaAdd(XLuaScript* pScript)
{
    int nA = 0, nB = 0;
    pScript->ReadList(1, "dd", &nA, &nB);
    return pScript->PushList("d", nA + nB);
}
// The "dd" here is the text that the refusal prints in "Add(dd)".
KSCRIPT_FUNCTION s_MathFuncs[] = {{"Add", &LuaAdd, "d", "dd", NULL, NULL}};

TEST_F(CallTexts, ARefusedNativeCallWritesTheReportAndItsFailedCheck)
{
    m_Script.RegisterTableFunctions("Math", s_MathFuncs, 1);
    // 'two' doesn't fit the second "d", so the call is refused. DoBuffer still returns 1: the
    // refusal raises no script error and the chunk runs to its end.
    EXPECT_EQ(m_Script.DoBuffer("print(Math.Add(1, 'two'))", "bad"), 1);
    ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 0);
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
    // traceback's own lines are left open.
    EXPECT_EQ(m_Log.Lines()[0].strText.rfind("[script] error param when call function Add(dd)\n"
                                             "stack traceback:\n",
                                             0),
              0u);
    EXPECT_EQ(m_Log.Lines()[1].nLevel, 3);
    // The expected text stops before the line number, so edits to Script.cpp that move the check
    // don't break this test.
    EXPECT_EQ(m_Log.Lines()[1].strText.rfind("ZQLOG_FAILED_JUMP(false) at Script.cpp:", 0), 0u);
    EXPECT_NE(m_Log.Lines()[1].strText.find(" in XLuaScript::_LuaFunction"), std::string::npos);
    for (const LogCapture::Line& line : m_Log.Lines())
        EXPECT_EQ(line.eKind, luahost::log_kind::refused_argument) << line.strText;
}

// ---- The serialiser's size and failures ---------------------------------------------------

struct SizeCase
{
    const char* pszValue;
    int nBytes;  // serialised_size(...).bytes, and what SaveValue2Buffer returns
    // Can exceed nBytes: 5 is saved in 1 byte but is refused with less than 9 bytes of room, while
    // 'abc' needs just its 6.
    int nBuffer; // the least buffer it writes into
};

TEST_F(CallTexts, SerialisedSizeTellsTheBytesAndTheBuffer)
{
    const SizeCase aCases[] = {
        {"5", 1, 9},
        {"'abc'", 6, 6},
        {"{ 1 }", 3, 10},
        {"{ 7, 300, 'hi', ok = false }", 18, 18},
        {"{ 1.5, { x = 1 } }", 19, 25},
        {"{}", 2, 2},
    };
    for (const SizeCase& c : aCases)
    {
        std::string strCode = std::string("v = ") + c.pszValue;
        ASSERT_EQ(m_Script.DoBuffer(strCode.c_str(), "v"), 1);
        lua_getglobal(L, "v");
        luahost::serialised_size_result size = luahost::serialised_size(m_Script, -1);
        EXPECT_EQ(size.bytes, c.nBytes) << c.pszValue;
        EXPECT_EQ(size.buffer, c.nBuffer) << c.pszValue;
        // Exactly the stated size, so the save has to succeed with no byte to spare.
        std::vector<unsigned char> vecBuf(c.nBuffer);
        EXPECT_EQ(m_Script.SaveValue2Buffer(vecBuf.data(), c.nBuffer, -1), c.nBytes);
        // One byte less must give -1, which proves that nBuffer is the least and not merely
        // enough. For 5 that means 8 bytes are refused although the result takes 1.
        EXPECT_EQ(m_Script.SaveValue2Buffer(vecBuf.data(), c.nBuffer - 1, -1), -1) << c.pszValue;
        lua_pop(L, 1);
    }
}

struct SaveFailureCase
{
    const char* pszValue;
    // The size told to the save, not the real size of the array, which stays 4096. A small number
    // plays a short buffer.
    int nRoom;
    // 0 when the value can't be saved, -1 when the room ran out. The -1 also stands when no buffer
    // would do, as with { 1, print } in 3 bytes.
    int nResult;
    // Name keys are joined by dots and other keys stand in brackets, as in ["a b"][1]. It is empty
    // when the saved value itself, or a key directly in it, is refused.
    const char* pszPath;
    const char* pszReason;
};

TEST_F(CallTexts, AFailedSaveTellsWhereAndWhy)
{
    const SaveFailureCase aCases[] = {
        {"{ bag = { 'rope', print } }", 4096, 0, "bag[2]",
         "a value of type function cannot be saved"},
        {"{ [print] = 1 }", 4096, 0, "", "a key of type function cannot be saved"},
        {"print", 4096, 0, "", "a value of type function cannot be saved"},
        {"{ x = { y = string.rep('a', 70000) } }", 4096, 0, "x.y",
         "a string of 70000 bytes is longer than 65535"},
        {"{ ['a b'] = { coroutine.create(function() end) } }", 4096, 0, "[\"a b\"][1]",
         "a value of type thread cannot be saved"},
        {"{ [2.5] = { [true] = io.stdout } }", 4096, 0, "[2.5][true]",
         "a value of type userdata cannot be saved"},
        {"{ 1, 2, 3 }", 5, -1, "[1]", "no room in 5 bytes: 12 would do"},
        {"{ 1, print }", 3, -1, "[2]",
         "no room in 3 bytes, and no buffer would do: a value of type function cannot be saved"},
    };
    unsigned char abyBuf[4096];
    for (const SaveFailureCase& c : aCases)
    {
        std::string strCode = std::string("v = ") + c.pszValue;
        ASSERT_EQ(m_Script.DoBuffer(strCode.c_str(), "v"), 1) << m_Log.Dump();
        lua_getglobal(L, "v");
        EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, c.nRoom, -1), c.nResult) << c.pszValue;
        // Read before anything else is saved or measured, since the record tells of the last
        // attempt; the end of this test shows a later save clearing it.
        luahost::save_failure failure = luahost::last_save_failure(m_Script);
        EXPECT_STREQ(failure.path, c.pszPath) << c.pszValue;
        EXPECT_STREQ(failure.reason, c.pszReason) << c.pszValue;
        // The -1 cases are left out because such a value may well have a size: { 1, 2, 3 } fails
        // in 5 bytes but would fit in 12.
        if (c.nResult == 0)
        {
            // Measuring finds the same, without a log line.
            m_Log.Clear();
            luahost::serialised_size_result size = luahost::serialised_size(m_Script, -1);
            EXPECT_EQ(size.bytes, 0);
            EXPECT_EQ(size.buffer, 0);
            EXPECT_STREQ(luahost::last_save_failure(m_Script).path, c.pszPath);
            EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
        }
        lua_pop(L, 1);
    }
    // A save that succeeds clears the record.
    lua_pushnumber(L, 1);
    EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), -1), 1);
    EXPECT_STREQ(luahost::last_save_failure(m_Script).path, "");
    EXPECT_STREQ(luahost::last_save_failure(m_Script).reason, "");
    lua_pop(L, 1);
}

// A table that contains itself is nested without end: the path is cut at its front.
TEST_F(CallTexts, ASaveOfATableThatContainsItselfNamesTheDepth)
{
    ASSERT_EQ(m_Script.DoBuffer("v = {} v.again = v", "v"), 1);
    lua_getglobal(L, "v");
    unsigned char abyBuf[4096];
    // The result is 0 and not -1: the nesting is refused before the 4096 bytes run out.
    EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), -1), 0);
    luahost::save_failure failure = luahost::last_save_failure(m_Script);
    // Only the front of the path is compared, so the number of levels it keeps is left open.
    EXPECT_EQ(std::string(failure.path).rfind("...again.again", 0), 0u) << failure.path;
    EXPECT_STREQ(failure.reason, "tables nested deeper than a reader accepts (a table that "
                                 "contains itself never ends)");
    lua_pop(L, 1);
}

TEST(CallTextsNoState, SizeAndFailureWithoutAState)
{
    LogCapture log;
    XLuaScript none;
    luahost::serialised_size_result size = luahost::serialised_size(none, -1);
    EXPECT_EQ(size.bytes, 0);
    EXPECT_EQ(size.buffer, 0);
    // An empty string and not a null pointer, so a caller may print the path without testing it
    // first.
    EXPECT_STREQ(luahost::last_save_failure(none).path, "");
    EXPECT_TRUE(log.HasFailedCheck("script.GetLuaState()", "SaveValue.cpp", "serialised_size"))
        << log.Dump();
}
} // namespace
