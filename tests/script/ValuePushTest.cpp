// Pushing plain values.
#include <gtest/gtest.h>

#include <string.h>

#include "Script.h"

namespace
{
// Pushes eleven values through the wrapper onto an empty stack, each call returning 1, and then
// reads them back by absolute index in the order they were pushed. Inserting a push means
// renumbering the reads that follow it.
TEST(ValuePush, EachPushLeavesOneValue)
{
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    int nMarker = 0;

    EXPECT_EQ(script.PushNumber(2.5), 1);
    EXPECT_EQ(script.PushBool(7), 1);
    EXPECT_EQ(script.PushBool(0), 1);
    EXPECT_EQ(script.PushString("hi"), 1);
    // A null pointer becomes nil at index 5, not an empty string.
    EXPECT_EQ(script.PushString(NULL), 1);
    // The length 4 counts both zero bytes as content and leaves out the literal's own terminator.
    EXPECT_EQ(script.PushLString("a\0b\0", 4), 1);
    EXPECT_EQ(script.PushStringF("%d-%s-%%", 3, "x"), 1);
    EXPECT_EQ(script.PushPointer(&nMarker), 1);
    EXPECT_EQ(script.PushNull(), 1);
    EXPECT_EQ(script.PushTable(), 1);
    EXPECT_EQ(script.PushTable(), 1);
    ASSERT_EQ(lua_gettop(L), 11);

    EXPECT_EQ(lua_tonumber(L, 1), 2.5);
    EXPECT_EQ(lua_type(L, 2), LUA_TBOOLEAN);
    EXPECT_EQ(lua_toboolean(L, 2), 1);
    EXPECT_EQ(lua_type(L, 3), LUA_TBOOLEAN);
    EXPECT_EQ(lua_toboolean(L, 3), 0);
    EXPECT_STREQ(lua_tostring(L, 4), "hi");
    EXPECT_TRUE(lua_isnil(L, 5));
    size_t uLen = 0;
    const char* pszValue = lua_tolstring(L, 6, &uLen);
    EXPECT_EQ(uLen, 4u);
    EXPECT_EQ(memcmp(pszValue, "a\0b\0", 4), 0);
    EXPECT_STREQ(lua_tostring(L, 7), "3-x-%");
    EXPECT_EQ(lua_type(L, 8), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, 8), &nMarker);
    EXPECT_TRUE(lua_isnil(L, 9));
    EXPECT_TRUE(lua_istable(L, 10));
    lua_pushnil(L);
    // lua_next takes the nil key off and, at the end of a table, pushes nothing, so index 11 is
    // still the second table.
    EXPECT_EQ(lua_next(L, 10), 0); // empty
    EXPECT_FALSE(lua_rawequal(L, 10, 11));
}
} // namespace
