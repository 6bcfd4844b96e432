// Script ids: the hash, its folding of case and separators, and the leading-separator warning.
#include <gtest/gtest.h>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
// Pins the id of a path to fixed numbers, because environments are stored under names built from
// it, and checks that a skipped leading separator is reported through the log.
TEST(ScriptId, WorkedValues)
{
    struct Case
    {
        const char* pszPath;
        unsigned long dwID;
    };
    // The values fit a hash that multiplies by 131 and keeps 31 bits: "abc" gives 97, then 97 *
    // 131 + 98 = 12805, then 12805 * 131 + 99 = 1677554.
    const Case cases[] = {
        {"abc", 1677554},
        {"script/test.lua", 1379216752},
        {"Script\\Test.lua", 1379216752},
        {"/script/test.lua", 1379216752},
        {"\\script\\test.lua", 1379216752},
        {"a", 97},
        {"", 0},
        {"\xE4.lua", 449217802}, // the first byte counts as -28, not 228
        {"a.lua", 754485911},
        {"/a.lua", 754485911},
        {"//a.lua", 1514300596}, // only one separator is skipped
        {"scripts/a.lua", 928062284},
        {"scripts/zz.lua", 204298733},
    };
    LogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(Lua_GetScriptID(c.pszPath), c.dwID) << c.pszPath;
}

TEST(ScriptId, WarnsOnceForALeadingSeparator)
{
    LogCapture log;
    EXPECT_EQ(Lua_GetScriptID("script/test.lua"), 1379216752u);
    EXPECT_TRUE(log.Lines().empty());

    EXPECT_EQ(Lua_GetScriptID("//a.lua"), 1514300596u);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(log.Lines()[0].nLevel, 1);
    EXPECT_EQ(log.Lines()[0].strText, "Bad file name : //a.lua");
}

TEST(ScriptId, NullPathHasNoIdAndNoWarning)
{
    LogCapture log;
    EXPECT_EQ(Lua_GetScriptID(NULL), 0u);
    EXPECT_EQ(Lua_GetScriptID("/"), 0u);
    // Both calls give 0, but only "/" had a separator to skip, so the single line is its warning.
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(log.Lines()[0].strText, "Bad file name : /");
}

} // namespace
