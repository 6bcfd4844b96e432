// Reading globals by name and by path: dotted paths, method paths, spaces, name lengths and
// the reports of a path that does not resolve.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/Backend.h"
#include "support/LogCapture.h"
#include "support/StackText.h"

namespace
{
// Checks XLuaScript's GetGlobal and GetGlobalF against globals defined by one small script. The
// fixture runs that script and pushes 'entry', then a test looks names up and compares the return
// value, the text of the whole stack and the log. The return value is the number of values pushed:
// 1 for a plain value, 2 for a method with its owner, 0 for a path that fails and leaves the stack
// at 'entry'.
const char* const SRC = "Script.cpp";

// flag holds false so that a false value can be told from a missing one, and Loop.t leads back to
// Loop so that very long paths still resolve.
const char* const SCRIPT = R"(
a = { b = { c = 'deep', m = function(self, x) return self == a.b, x end } }
n = 5
s = 'text'
flag = false
Loop = {}
Loop.t = Loop
)";

class GlobalPath : public ::testing::Test
{
protected:
    GlobalPath() : m_Script(1), L(m_Script.GetLuaState())
    {
        EXPECT_EQ(m_Script.DoBuffer(SCRIPT, "paths"), 1);
        lua_pushstring(L, "entry");
    }

    // Declared ahead of m_Script so that the capture exists while the script object is built and
    // outlives it.
    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(GlobalPath, GetGlobalPushesOneValue)
{
    EXPECT_EQ(m_Script.GetGlobal("n"), 1);
    // A missing name still counts as one value, nil, and logs nothing; GetGlobalF refuses the same
    // name with a report.
    EXPECT_EQ(m_Script.GetGlobal("missing"), 1);
    EXPECT_EQ(m_Script.GetGlobal("flag"), 1);
    EXPECT_EQ(StackText(L), "'entry' 5 nil false");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(GlobalPath, PathsResolve)
{
    struct Case
    {
        const char* pszPath;
        int nExpected;
        const char* pszStack;
    };
    const Case cases[] = {
        {"n", 1, "'entry' 5"},
        {"a.b.c", 1, "'entry' 'deep'"},
        {" a . b . c ", 1, "'entry' 'deep'"},
        {"a.b", 1, "'entry' {c='deep',m=function}"},
        {"a.b:m", 2, "'entry' function {c='deep',m=function}"},
        {" a . b : m ", 2, "'entry' function {c='deep',m=function}"},
        {"a:b", 2, "'entry' {c='deep',m=function} {b={c='deep',m=function}}"},
        // An ordinary read through the string metatable; LuaJIT's string.len is a built-in
        // function, not a C function.
        {"s:len", 2, IS_LUAJIT ? "'entry' function 'text'" : "'entry' cfunction 'text'"},
        {"flag", 1, "'entry' false"},
        {"Loop.t.t", 1, "'entry' {t=<self>}"},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 1);
        EXPECT_EQ(m_Script.GetGlobalF(c.pszPath), c.nExpected) << c.pszPath;
        EXPECT_EQ(StackText(L), c.pszStack) << c.pszPath;
    }
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(GlobalPath, MethodPathLeavesMethodThenOwner)
{
    ASSERT_EQ(m_Script.GetGlobalF("a.b:m"), 2);
    // The stack is now 'entry' at 1, the method at 2 and its owner at 3; a fresh lookup compares
    // identity, which the stack text cannot show.
    lua_getglobal(L, "a");
    lua_getfield(L, -1, "b");
    EXPECT_TRUE(lua_rawequal(L, 3, -1)); // the owner is a.b
    lua_getfield(L, -1, "m");
    EXPECT_TRUE(lua_rawequal(L, 2, -1));
    lua_settop(L, 3);

    // What a method call needs: call it with its owner as self.
    lua_pushnumber(L, 4);
    // Two arguments, the owner and 4, and two results: m returns whether self is a.b, then x,
    // hence true and 4.
    ASSERT_EQ(m_Script.DoCall(2, 2), 1);
    EXPECT_EQ(StackText(L), "'entry' true 4");
}

TEST_F(GlobalPath, DottedPathLeavesOnlyTheValue)
{
    ASSERT_EQ(m_Script.GetGlobalF("a.b.c"), 1);
    EXPECT_EQ(StackText(L), "'entry' 'deep'");
    ASSERT_EQ(m_Script.GetGlobalF("a.b"), 1);
    lua_getglobal(L, "a");
    lua_getfield(L, -1, "b");
    EXPECT_TRUE(lua_rawequal(L, 3, -1));
}

TEST_F(GlobalPath, FailuresLeaveTheStackAndSayWhy)
{
    // A second separator after the colon trips !bMethod; the other failures name the key that was
    // not found, such as x in a.x.c.
    struct Case
    {
        const char* pszPath;
        const char* pszCondition; // a failed check, or null for a not-found report
        const char* pszReport;
    };
    const Case cases[] = {
        {"a.x.c", NULL, "[script]key \"x\" not found when get \"a.x.c\"!"},
        {"missing", NULL, "[script]key \"missing\" not found when get \"missing\"!"},
        {"a.b.c.d", NULL, "[script]key \"d\" not found when get \"a.b.c.d\"!"}, // a string's field
        {"n.x", NULL, "[script]key \"x\" not found when get \"n.x\"!"},
        {"flag.x", NULL, "[script]key \"x\" not found when get \"flag.x\"!"},
        {"a:b:c", "!bMethod", NULL},
        {"a:b.c", "!bMethod", NULL},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 1);
        m_Log.Clear();
        EXPECT_EQ(m_Script.GetGlobalF(c.pszPath), 0) << c.pszPath;
        EXPECT_EQ(StackText(L), "'entry'") << c.pszPath;
        if (c.pszCondition)
            EXPECT_TRUE(m_Log.HasFailedCheck(c.pszCondition, SRC, "XLuaScript::GetGlobalF"))
                << c.pszPath << "\n"
                << m_Log.Dump();
        else
            EXPECT_TRUE(m_Log.HasPrefix(0, std::string(c.pszReport) + "\n")) << c.pszPath << "\n"
                                                                             << m_Log.Dump();
    }
}

TEST_F(GlobalPath, IndexingWhatCannotBeIndexedIsLoggedAndContained)
{
    EXPECT_EQ(m_Script.GetGlobalF("n.x"), 0);
    // Indexing the number 5 raises a Lua error, which is logged first, at level 3; the not-found
    // report comes after it.
    ASSERT_GE(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 3);
    EXPECT_NE(m_Log.Lines()[0].strText.find("attempt to index"), std::string::npos) << m_Log.Dump();
}

TEST_F(GlobalPath, NamesHoldAtMostNinetyNineCharacters)
{
    // The limit applies to one key, not to the whole path: "a." plus 99 characters resolves, while
    // a key of 100 fails nNameLen < sizeof(szNameBuf).
    std::string strName(99, 'k');
    std::string strSet = "a." + strName + " = 'long'";
    ASSERT_EQ(m_Script.DoBuffer(strSet.c_str(), "long"), 1);
    EXPECT_EQ(m_Script.GetGlobalF(("a." + strName).c_str()), 1);
    EXPECT_EQ(StackText(L), "'entry' 'long'");
    EXPECT_EQ(
        m_Script.GetGlobalF(("a . " + std::string(50, 'k') + " " + std::string(49, 'k')).c_str()),
        1); // spaces do not count

    lua_settop(L, 1);
    EXPECT_EQ(m_Script.GetGlobalF(("a." + strName + "k").c_str()), 0);
    EXPECT_EQ(StackText(L), "'entry'");
    EXPECT_TRUE(m_Log.HasFailedCheck("nNameLen < sizeof(szNameBuf)", SRC, "XLuaScript::GetGlobalF"))
        << m_Log.Dump();
}

TEST_F(GlobalPath, LongPathsDoNotExhaustTheStack)
{
    std::string strPath = "Loop";
    for (int i = 0; i < 2000; i++)
        strPath += ".t";
    // Over 2000 steps, owners left on the stack would pile up; the final height of 4 is 'entry',
    // one value, then method and owner.
    EXPECT_EQ(m_Script.GetGlobalF(strPath.c_str()), 1);
    EXPECT_EQ(m_Script.GetGlobalF((strPath + ":t").c_str()), 2);
    EXPECT_EQ(lua_gettop(L), 4);
}

TEST_F(GlobalPath, NullPathFailsSilently)
{
    EXPECT_EQ(m_Script.GetGlobalF(NULL), 0);
    EXPECT_EQ(StackText(L), "'entry'");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}
} // namespace
