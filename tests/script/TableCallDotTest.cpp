// CallTableFunctionDot calls T.f without the table; CallTableFunction calls T:f with it.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
// Shows how the two table call functions differ in the first argument they pass, and what each
// failure reports and leaves on the stack. The fixture loads this module, puts one host value at
// the bottom of the stack and clears the log; TearDown then requires that value to be the only one
// left. Calls that leave results or part of their pushes behind therefore sit between
// SafeCallBegin and SafeCallEnd, which puts the height back.
const char* const MODULE = R"(
Geo = { name = 'Geo' }
function Geo.Sum(a, b) return a + b end           -- a plain function: no self
function Geo:Name(suffix) return self.name .. suffix end -- a method
function Geo.Count(...) return select('#', ...) end
Geo.scale = 2
)";

class TableCallDot : public ::testing::Test
{
protected:
    TableCallDot() : m_Script(1), L(m_Script.GetLuaState())
    {
        EXPECT_EQ(m_Script.DoBuffer(MODULE, "geo"), 1);
        lua_pushstring(L, "entry"); // the host's own value below every call
        m_Log.Clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(lua_gettop(L), 1);
        EXPECT_STREQ(lua_tostring(L, 1), "entry");
    }

    // Declared first, so it is built before the script and destroyed after it.
    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(TableCallDot, PassesOnlyTheArguments)
{
    // nCount starts at -1 so that the expected 0 can only come from ReadList.
    int nTop = 0, nSum = 0, nCount = -1;
    m_Script.SafeCallBegin(nTop);
    ASSERT_EQ(m_Script.CallTableFunctionDot("Geo", "Sum", 1, "dd", 2, 3), 1);
    EXPECT_EQ(lua_gettop(L), nTop + 1);
    m_Script.ReadList(-1, "d", &nSum);
    m_Script.SafeCallEnd(nTop);
    EXPECT_EQ(nSum, 5);

    m_Script.SafeCallBegin(nTop);
    ASSERT_EQ(m_Script.CallTableFunctionDot("Geo", "Count", 1, ""), 1);
    m_Script.ReadList(-1, "d", &nCount);
    m_Script.SafeCallEnd(nTop);
    EXPECT_EQ(nCount, 0); // no self

    // The same plain function called as a method gets the table as a, and fails.
    EXPECT_EQ(m_Script.CallTableFunction("Geo", "Sum", 1, "dd", 2, 3), 0);
    EXPECT_EQ(lua_gettop(L), nTop);
    EXPECT_TRUE(m_Log.HasPrefix(3, "[string \"geo\"]:3: attempt to perform arithmetic on local "
                                   "'a' (a table value)"))
        << m_Log.Dump();

    // And a method wants CallTableFunction.
    const char* pszName = NULL;
    m_Script.SafeCallBegin(nTop);
    ASSERT_EQ(m_Script.CallTableFunction("Geo", "Name", 1, "s", "!"), 1);
    m_Script.ReadList(-1, "s", &pszName);
    // Compared while the result is still on the stack, because Lua keeps a string's memory only as
    // long as the value is reachable.
    EXPECT_STREQ(pszName, "Geo!");
    m_Script.SafeCallEnd(nTop);
}

TEST_F(TableCallDot, ReportsAsCallTableFunction)
{
    // scale exists but is the number 2, and it is reported as a function that was not found.
    EXPECT_EQ(m_Script.CallTableFunctionDot("Geo", "scale", 0, ""), 0);
    EXPECT_EQ(m_Script.CallTableFunctionDot("Nope", "Sum", 0, ""), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script]TableFunction \"Geo.scale\" not found!\n"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script]Table \"Nope\" not found!\n")) << m_Log.Dump();

    // A push-list failure leaves the function and what the list pushed, no table.
    int nTop = 0;
    m_Script.SafeCallBegin(nTop);
    EXPECT_EQ(m_Script.CallTableFunctionDot("Geo", "Sum", 0, "dx", 1), 0);
    // The d pushed the number 1 before x failed, so the function is at nTop + 1 and the number at
    // nTop + 2.
    EXPECT_EQ(lua_gettop(L), nTop + 2);
    EXPECT_TRUE(lua_isfunction(L, nTop + 1));
    m_Script.SafeCallEnd(nTop);

    XLuaScript none;
    m_Log.Clear();
    EXPECT_EQ(none.CallTableFunctionDot("Geo", "Sum", 0, ""), 0);
    EXPECT_EQ(m_Script.CallTableFunctionDot(NULL, "Sum", 0, ""), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("m_pLuaState", "TableCalls.cpp", "CallTableFunctionDotV"));
    EXPECT_TRUE(m_Log.HasFailedCheck("pszTableName && pszFuncName && pszFormat", "TableCalls.cpp",
                                     "CallTableFunctionDotV"));
}
} // namespace
