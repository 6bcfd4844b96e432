// The traits' tests at the edges: ranges of every integer width, NaN, and no conversions
// between strings, numbers and booleans (nil reads as false).
#include <gtest/gtest.h>

#include "LuaTyped.h"

namespace
{
// Checks which Lua values each C++ type's trait accepts, by evaluating an expression and comparing
// every trait's Test with a row of expected flags. The flags follow the order of the fields, one
// for each C++ type. Every row leaves the stack empty, and the checks after the loop rely on that
// to probe an index holding no value.
struct TraitCase
{
    const char* pszValue; // a Lua expression
    bool bInt8, bUint8, bInt32, bUint32, bInt64, bUint64, bDouble, bBool, bString;
};

TEST(LuaTraits, TestAcceptsExactlyWhatReadsWithoutConversion)
{
    // Fractions are cut toward zero before the range check: -128.9 becomes -128 and fits int8_t,
    // and -0.5 becomes 0 and fits even the unsigned types. 2^63 is one past the int64_t maximum
    // but fits uint64_t. NaN from 0/0 fits no integer type, only double.
    const TraitCase aCases[] = {
        {"127", true, true, true, true, true, true, true, false, false},
        {"128", false, true, true, true, true, true, true, false, false},
        {"-128.9", true, false, true, false, true, false, true, false, false},
        {"-0.5", true, true, true, true, true, true, true, false, false},
        {"-1", true, false, true, false, true, false, true, false, false},
        {"2^31", false, false, false, true, true, true, true, false, false},
        {"-2^31", false, false, true, false, true, false, true, false, false},
        {"2^32", false, false, false, false, true, true, true, false, false},
        {"2^63", false, false, false, false, false, true, true, false, false},
        {"-2^63", false, false, false, false, true, false, true, false, false},
        {"2^64", false, false, false, false, false, false, true, false, false},
        {"0/0", false, false, false, false, false, false, true, false, false},
        {"'5'", false, false, false, false, false, false, false, false, true},
        {"true", false, false, false, false, false, false, false, true, false},
        {"nil", false, false, false, false, false, false, false, true, false}, // nil as false
    };
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    for (const TraitCase& c : aCases)
    {
        // The return leaves the value on top of the stack, where index -1 finds it.
        std::string strCode = std::string("return ") + c.pszValue;
        ASSERT_EQ(luaL_dostring(L, strCode.c_str()), 0) << c.pszValue;
        EXPECT_EQ(KLuaTrait<int8_t>::Test(L, -1), c.bInt8) << c.pszValue;
        EXPECT_EQ(KLuaTrait<uint8_t>::Test(L, -1), c.bUint8) << c.pszValue;
        EXPECT_EQ(KLuaTrait<int32_t>::Test(L, -1), c.bInt32) << c.pszValue;
        EXPECT_EQ(KLuaTrait<uint32_t>::Test(L, -1), c.bUint32) << c.pszValue;
        EXPECT_EQ(KLuaTrait<int64_t>::Test(L, -1), c.bInt64) << c.pszValue;
        EXPECT_EQ(KLuaTrait<uint64_t>::Test(L, -1), c.bUint64) << c.pszValue;
        EXPECT_EQ(KLuaTrait<double>::Test(L, -1), c.bDouble) << c.pszValue;
        EXPECT_EQ(KLuaTrait<bool>::Test(L, -1), c.bBool) << c.pszValue;
        EXPECT_EQ(KLuaTrait<std::string>::Test(L, -1), c.bString) << c.pszValue;
        // An optional accepts whatever its inner type accepts, and nil besides.
        EXPECT_EQ(KLuaTrait<std::optional<int>>::Test(L, -1), c.bInt32 || lua_isnil(L, -1))
            << c.pszValue;
        // Without this, index 1 would still hold the first case's value in the checks after the
        // loop.
        lua_settop(L, 0);
    }
    EXPECT_EQ(KLuaTrait<int8_t>::Test(L, 1), false); // no value at all
    EXPECT_EQ(KLuaTrait<KLuaNil>::Test(L, 1), true);
    EXPECT_EQ(KLuaTrait<bool>::Test(L, 1), true); // a missing value is nil, so false
    EXPECT_EQ(KLuaTrait<bool>::Read(L, 1), false);
}
} // namespace
