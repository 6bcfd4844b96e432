// Type tests and typed reads of stack values.
#include <gtest/gtest.h>

#include <limits>
#include <string.h>

#include "Script.h"
#include "support/ValueBytes.h"

namespace
{
// Compares the wrapper's type tests and typed reads with values made by Lua expressions or pushed
// by hand. The fixture owns one script with an open state, and L is that state, so what the raw
// API pushes is what the wrapper reads. GetStr and GetObjLen turn a number into a string in its
// own slot, so a later type test of that slot sees a string. The case loops empty the stack first,
// which puts the value at hand at index 1.
class ValueAccess : public ::testing::Test
{
protected:
    ValueAccess() : m_Script(1), L(m_Script.GetLuaState()) {}
    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(ValueAccess, TypeTestsAgreeWithTheTypeCode)
{
    struct Case
    {
        const char* pszExpr; // null: the index above the top
        XLuaScript::KE_DATA_TYPE eType;
    };
    const Case cases[] = {
        {NULL, XLuaScript::KE_DATA_NONE},
        {"nil", XLuaScript::KE_DATA_NIL},
        {"false", XLuaScript::KE_DATA_BOOL},
        {"5", XLuaScript::KE_DATA_NUMBER},
        {"'5'", XLuaScript::KE_DATA_STRING},
        {"{}", XLuaScript::KE_DATA_TABLE},
        {"function() end", XLuaScript::KE_DATA_FUNCTION},
        {"print", XLuaScript::KE_DATA_FUNCTION},
        {"newproxy()", XLuaScript::KE_DATA_USER},
        {"coroutine.create(function() end)", XLuaScript::KE_DATA_THREAD},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        if (c.pszExpr)
            PushExpr(L, c.pszExpr);
        const int n = c.pszExpr ? 1 : 2;
        const char* pszName = c.pszExpr ? c.pszExpr : "(none)";
        EXPECT_EQ(m_Script.GetType(n), c.eType) << pszName;
        // The order follows Lua's type codes from -1 (none) to 8 (thread), so the test for code t
        // is in slot t + 1: number is code 3 and IsNumber is slot 4. Reordering the calls breaks
        // the loop below.
        const int anIs[] = {m_Script.IsNone(n),  m_Script.IsNil(n),      m_Script.IsBool(n),
                            m_Script.IsLUser(n), m_Script.IsNumber(n),   m_Script.IsString(n),
                            m_Script.IsTable(n), m_Script.IsFunction(n), m_Script.IsUser(n),
                            m_Script.IsThread(n)};
        for (int nType = -1; nType <= 8; nType++)
            EXPECT_EQ(anIs[nType + 1], nType == c.eType ? 1 : 0) << pszName << " Is* " << nType;
        EXPECT_EQ(lua_gettop(L), c.pszExpr ? 1 : 0);
    }

    lua_settop(L, 0);
    // Lua source has no expression for a light userdata, so one is pushed through the API; the
    // state's address serves as any pointer would.
    lua_pushlightuserdata(L, L);
    EXPECT_EQ(m_Script.GetType(-1), XLuaScript::KE_DATA_LUSER);
    EXPECT_EQ(m_Script.IsLUser(-1), 1);
    EXPECT_EQ(m_Script.IsUser(-1), 0);
}

TEST_F(ValueAccess, NumberConversions)
{
    struct Case
    {
        const char* pszExpr;
        int nInt;
        double dNum;
        // Lua's own truth rule: nil and false give 0, while the number 0, the empty string and an
        // empty table give 1.
        int bBool;
    };
    // GetInt drops the fraction towards zero and keeps the low 32 bits of large values: 3e9
    // becomes 3000000000 - 4294967296 = -1294967296, and 2^32 + 1 becomes 1. 2^62 has only zeros
    // in those bits; 2^63 is beyond a signed 64-bit integer and must also give 0.
    const Case cases[] = {
        {"2.9", 2, 2.9, 1},
        {"-2.9", -2, -2.9, 1},
        {"'42'", 42, 42, 1},
        {"' 1.5 '", 1, 1.5, 1},
        {"3e9", static_cast<int>(3000000000LL - 4294967296LL), 3e9, 1},
        {"2^32 + 1", 1, 4294967297.0, 1},
        {"-(2^40) - 5", -5, -1099511627781.0, 1},
        {"2^62", 0, 4611686018427387904.0, 1},
        {"2^63", 0, 9223372036854775808.0, 1},
        {"-2^63", 0, -9223372036854775808.0, 1},
        {"0", 0, 0, 1},
        {"''", 0, 0, 1},
        {"'x'", 0, 0, 1},
        {"{}", 0, 0, 1},
        {"nil", 0, 0, 0},
        {"false", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        PushExpr(L, c.pszExpr);
        EXPECT_EQ(m_Script.GetInt(1), c.nInt) << c.pszExpr;
        EXPECT_EQ(m_Script.GetNum(1), c.dNum) << c.pszExpr;
        EXPECT_EQ(m_Script.GetBool(1), c.bBool) << c.pszExpr;
        EXPECT_EQ(lua_type(L, 1), lua_type(L, -1)); // nothing converted in place
    }
    lua_settop(L, 0);
    // NaN has no integer value, and a plain C++ cast of it would be undefined, so the result is
    // pinned to 0.
    lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(m_Script.GetInt(1), 0);
    EXPECT_EQ(m_Script.GetBool(5), 0); // no value
}

TEST_F(ValueAccess, StringsConvertNumbersInPlace)
{
    lua_pushnumber(L, 12);
    EXPECT_STREQ(m_Script.GetStr(1), "12");
    EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);

    int nLen = -1;
    // The zero byte in the middle shows that the length comes from Lua and not from a search for a
    // terminator, hence memcmp below.
    lua_pushlstring(L, "a\0b", 3);
    const char* pszValue = m_Script.GetLStr(2, nLen);
    EXPECT_EQ(nLen, 3);
    EXPECT_EQ(memcmp(pszValue, "a\0b", 3), 0);

    lua_newtable(L);
    // Reset to -1 before each failing read, so that the 0 must have been written by GetLStr.
    nLen = -1;
    EXPECT_EQ(m_Script.GetLStr(3, nLen), nullptr);
    EXPECT_EQ(nLen, 0);
    EXPECT_EQ(m_Script.GetStr(3), nullptr);
    nLen = -1;
    EXPECT_EQ(m_Script.GetLStr(9, nLen), nullptr);
    EXPECT_EQ(nLen, 0);
    EXPECT_EQ(lua_gettop(L), 3);
}

TEST_F(ValueAccess, UserdataAndLengths)
{
    int nMarker = 0;
    lua_pushlightuserdata(L, &nMarker);
    void* pvBlock = lua_newuserdata(L, 16);
    lua_pushstring(L, "abc");
    ASSERT_EQ(luaL_dostring(L, "return {1, 2, 3}"), 0);
    lua_pushnumber(L, 123);
    lua_pushnil(L);

    EXPECT_EQ(m_Script.GetUser(1), &nMarker);
    EXPECT_EQ(m_Script.GetUser(2), pvBlock);
    EXPECT_EQ(m_Script.GetUser(3), nullptr);

    // One length per index: light userdata 0, the block's 16 bytes, three characters, three
    // elements, 123 measured as the text "123", and nil 0.
    const unsigned int auLen[] = {0, 16, 3, 3, 3, 0};
    for (int i = 1; i <= 6; i++)
        EXPECT_EQ(m_Script.GetObjLen(i), auLen[i - 1]) << "index " << i;
    EXPECT_EQ(lua_type(L, 5), LUA_TSTRING); // the number was converted to measure it
    EXPECT_EQ(lua_gettop(L), 6);
}
} // namespace
