// The script object: its state's lifetime, finding it from a bare state, and error reports.
#include <gtest/gtest.h>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
// Drives XLuaScript through the stages of its Lua state (none, opened, reopened, closed) and then
// through the error reports it writes. Tests that expect a report declare the LogCapture ahead of
// the script and inspect the captured lines afterwards. An expected failed check is named by its
// expression text, this source name and the function that made it. Stack heights are read through
// the raw Lua API, so a value left behind by the wrapper shows up.
const char* const SRC = "Script.cpp";

TEST(ScriptLifecycle, DefaultObjectHasNoStateAndRefusesWork)
{
    LogCapture log;
    XLuaScript script;
    EXPECT_EQ(script.GetLuaState(), nullptr);

    // The array has nine bytes with its terminator; the length 8 passed below covers only the
    // text.
    unsigned char abyChunk[] = "return 1";
    EXPECT_EQ(script.LoadBuffer("return 1", "c"), 0);
    EXPECT_EQ(script.LoadBuffer(abyChunk, 8, "c"), 0);
    EXPECT_EQ(script.DoBuffer("return 1", "c"), 0);
    EXPECT_EQ(script.DoFile("x.lua"), 0);
    EXPECT_EQ(script.OutPutErrMsgF("report %d", 1), 0);
    script.ReleaseAllFreeMemory(); // does nothing without a state

    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::LoadBuffer")) << log.Dump();
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::DoBuffer"));
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::DoFile"));
    // The call was OutPutErrMsgF, yet the check is expected on L inside OutPutErrMsgV, so the name
    // to match is that of the inner function.
    EXPECT_TRUE(log.HasFailedCheck("L", SRC, "XLuaScript::OutPutErrMsgV"));
}

TEST(ScriptLifecycle, InitOpensStateWithLibrariesAndSelfPointer)
{
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lua_gettop(L), 0);

    lua_getfield(L, LUA_GLOBALSINDEX, "this_script_ptr");
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), &script);
    lua_pop(L, 1);
    EXPECT_EQ(XLuaScript::GetThis(L), &script);
    EXPECT_EQ(lua_gettop(L), 0);

    // The assert inside the chunk turns a missing library function into a Lua error, so a result
    // of 1 shows that all the named ones exist.
    EXPECT_EQ(script.DoBuffer("assert(string.format and table.concat and math.floor and "
                              "io and os and debug.traceback)",
                              "libs"),
              1);

    // A bare state has no this_script_ptr global, and GetThis must answer null for it.
    lua_State* pOther = luaL_newstate();
    EXPECT_EQ(XLuaScript::GetThis(pOther), nullptr);
    lua_close(pOther);
}

TEST(ScriptLifecycle, SecondInitStartsOver)
{
    XLuaScript script(1);
    ASSERT_EQ(script.DoBuffer("kept = 1", "set"), 1);
    ASSERT_EQ(script.Init(), 1);
    lua_State* L = script.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "kept");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(XLuaScript::GetThis(L), &script);

    script.Exit();
    EXPECT_EQ(script.GetLuaState(), nullptr);
    script.Exit(); // a second Exit is harmless
}

// A full collection runs the "__gc" metamethods scripts gave their userdata; one that raises
// must not reach the host, and the state goes on working.
TEST(ScriptLifecycle, FullCollectionContainsARaisingFinaliser)
{
    LogCapture log;
    XLuaScript script(1);
    // Lua 5.1 runs __gc for userdata and not for tables, hence newproxy(true), which gives a
    // userdata its own metatable. Dropping p leaves it unreachable, so the full collection has
    // something to finalise.
    ASSERT_EQ(script.DoBuffer("local p = newproxy(true)\n"
                              "getmetatable(p).__gc = function() error('finaliser') end\n"
                              "p = nil",
                              "gc"),
              1);
    script.ReleaseAllFreeMemory();
    EXPECT_TRUE(log.HasFailedCheck("lua_cpcall(m_pLuaState, CollectGarbage, NULL) == 0", SRC,
                                   "XLuaScript::ReleaseAllFreeMemory"))
        << log.Dump();
    EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
    EXPECT_EQ(script.DoBuffer("x = 1", "after"), 1);
}

TEST(ScriptErrorOutput, ReportAddsTracebackAndLineEnd)
{
    LogCapture log;
    XLuaScript script(1);
    EXPECT_EQ(script.OutPutErrMsgF("bad %s %d", "thing", 7), 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].nLevel, 0);
    const std::string& strText = log.Lines()[0].strText;
    // Searching backwards from position 0 can match only there, which makes this a prefix test;
    // the rest of the traceback is left open.
    EXPECT_EQ(strText.rfind("bad thing 7\nstack traceback:", 0), 0u) << strText;
    EXPECT_EQ(strText.back(), '\n');
    EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
}

TEST(ScriptErrorOutput, WithoutDebugLibraryTheMessageStandsAlone)
{
    LogCapture log;
    XLuaScript script(1);
    ASSERT_EQ(script.DoBuffer("debug = nil", "nodebug"), 1);
    EXPECT_EQ(XLuaScript::OutPutErrMsgF(script.GetLuaState(), "plain %d%%", 5), 1);
    EXPECT_TRUE(log.Has(0, "plain 5%\n")) << log.Dump();
}

TEST(ScriptErrorOutput, RaisingTracebackDoesNotEscape)
{
    LogCapture log;
    XLuaScript script(1);
    // The replacement raises while the report is being built, so the message has to come out
    // without a traceback and with the stack level again.
    ASSERT_EQ(script.DoBuffer("debug.traceback = function() error('nope') end", "hostile"), 1);
    EXPECT_EQ(script.OutPutErrMsgF("still %s", "reported"), 1);
    EXPECT_TRUE(log.Has(0, "still reported\n")) << log.Dump();
    EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
}

TEST(ScriptErrorOutput, OutFormatEndsEveryScriptError)
{
    LogCapture log;
    XLuaScript::SetOutFormat(";", "\r\n");
    XLuaScript script(1);
    // One runtime error, one syntax error and one direct report: three sources, one line each.
    script.DoBuffer("error('boom')", "crlf");
    script.DoBuffer("syntax error here", "crlf");
    script.OutPutErrMsgF("report");
    // The format is static and shared by all scripts. It is put back before the assertions because
    // a failing ASSERT returns at once and would leave the changed format to later tests.
    XLuaScript::SetOutFormat("\t", "\n");

    ASSERT_EQ(log.Lines().size(), 3u) << log.Dump();
    for (const LogCapture::Line& line : log.Lines())
    {
        // For a text shorter than two characters, size() - 2 would wrap round and substr would
        // throw, so the test stops here first.
        ASSERT_GE(line.strText.size(), 2u);
        EXPECT_EQ(line.strText.substr(line.strText.size() - 2), "\r\n") << line.strText;
    }
    EXPECT_STREQ(XLuaScript::ms_szOutSplit, "\t");
}
} // namespace
