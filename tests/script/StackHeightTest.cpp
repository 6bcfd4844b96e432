// The stack height operations, with and without a state.
#include <gtest/gtest.h>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
// Checks the height functions on a script without a state, where they give failure values and log
// nothing, and then as a chain of steps on four numbers.
TEST(StackHeight, WithoutStateGiveFailureValuesSilently)
{
    LogCapture log;
    XLuaScript script;
    EXPECT_EQ(script.GetTopIndex(), -1);
    EXPECT_EQ(script.PopStack(1), 0);
    EXPECT_EQ(script.SetTopIndex(3), 0);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST(StackHeight, PopAndSet)
{
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    for (int i = 1; i <= 4; i++)
        lua_pushnumber(L, i);

    struct Case
    {
        const char* pszStep;
        int nArg;
        int nHeightAfter;
        int nTopValue; // the number on top afterwards, 0 for nil or none
    };
    // The order matters, as each step starts from the height the one before left: 4, 2, 5, 2, 0,
    // 0. Setting 5 on a height of 2 adds three nils; setting -4 then keeps 5 - 4 + 1 = 2 values.
    const Case cases[] = {
        {"pop", 0, 4, 4},  {"pop", 2, 2, 2}, {"set", 5, 5, 0},
        {"set", -4, 2, 2}, {"pop", 2, 0, 0}, {"set", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        int nRet = c.pszStep[0] == 'p' ? script.PopStack(c.nArg) : script.SetTopIndex(c.nArg);
        EXPECT_EQ(nRet, 1) << c.pszStep << " " << c.nArg;
        EXPECT_EQ(script.GetTopIndex(), c.nHeightAfter) << c.pszStep << " " << c.nArg;
        EXPECT_EQ(static_cast<int>(lua_tonumber(L, -1)), c.nTopValue) << c.pszStep << " " << c.nArg;
    }
}
} // namespace
