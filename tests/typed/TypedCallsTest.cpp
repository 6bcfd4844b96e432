// Typed calls: arguments and results through their traits, paths, and failures that come back
// empty with the last failure readable.
#include <gtest/gtest.h>

#include "LuaTyped.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"

namespace
{
// Typed calls are run against a small set of Lua functions loaded before each test, most of them
// echoing a value or naming its type, so that a C++ value can be followed into Lua and back. An
// empty optional means the call failed, and LuaGetLastError and LuaGetLastTraceback then tell why.
// The fixture also holds every test to a balanced stack, because TearDown expects it to be empty.
class TypedCallsTest : public ::testing::Test
{
protected:
    // L is read from m_Script, so m_Script has to stay declared before it: members are initialised
    // in the order of their declaration.
    TypedCallsTest() : m_Script(1), L(m_Script.GetLuaState()) {}
    void SetUp() override
    {
        ASSERT_EQ(m_Script.DoBuffer(R"(
            function Add(a, b) return a + b end
            function Echo(...) return ... end
            function Type(v) return type(v) end
            function Len(s) return #s end
            function Fail() error("broken") end
            tbUnit = { nScale = 3 }
            function tbUnit:Scale(n) return n * self.nScale end
            tbDeep = { inner = { Twice = function(n) return 2 * n end } }
            )",
                                    "calls"),
                  1);
        m_Log.Clear();
    }
    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    // Declared first, the capture exists before the script is built and outlives it.
    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(TypedCallsTest, ArgumentsAndResultsKeepTheirTypes)
{
    EXPECT_EQ(LuaCall<double>(m_Script, "Add", 3.5, 2), std::optional<double>(5.5));
    EXPECT_EQ(LuaCall<int>(m_Script, "Add", 40, 2), std::optional<int>(42));
    // The explicit length 3 keeps the zero byte in the middle; a plain literal would end at "a".
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Echo", std::string("a\0b", 3)),
              std::optional<std::string>(std::string("a\0b", 3)));
    EXPECT_EQ(LuaCall<int>(m_Script, "Len", std::string_view("abcd")), std::optional<int>(4));
    EXPECT_EQ(LuaCall<bool>(m_Script, "Echo", true), std::optional<bool>(true));
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Type", LuaNil), std::optional<std::string>("nil"));
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Type", nullptr), std::optional<std::string>("nil"));
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Type", "text"), std::optional<std::string>("string"));
    // An empty optional is passed as nil, just like LuaNil and nullptr above.
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Type", std::optional<int>()),
              std::optional<std::string>("nil"));
    // Several result types give one optional tuple, filled in the order of the Lua results.
    auto tuple = LuaCall<int, std::string, bool>(m_Script, "Echo", 7, "seven", false);
    ASSERT_TRUE(tuple);
    EXPECT_EQ(*tuple, std::make_tuple(7, std::string("seven"), false));
    // With no result types named, the return value only tells whether the call succeeded.
    EXPECT_TRUE(LuaCall(m_Script, "Echo"));
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(TypedCallsTest, SixtyFourBitIntegersAreExactWithinTwoToTheFiftyThree)
{
    // Lua numbers here are doubles, which hold each integer exactly up to 2^53 = 9007199254740992.
    // The third value comes to 1234567890123456, which is inside that range.
    const int64_t aValues[] = {(int64_t(1) << 53), -(int64_t(1) << 53), 1234567890123456789 / 1000,
                               -1};
    for (int64_t n : aValues)
        EXPECT_EQ(LuaCall<int64_t>(m_Script, "Echo", n), std::optional<int64_t>(n)) << n;
    EXPECT_EQ(LuaCall<uint64_t>(m_Script, "Echo", uint64_t(1) << 53),
              std::optional<uint64_t>(uint64_t(1) << 53));
    // A number beyond a narrower type's range is refused, not wrapped.
    EXPECT_FALSE(LuaCall<int8_t>(m_Script, "Echo", 300));
    // A negative number is out of range for an unsigned type and is refused as well.
    EXPECT_FALSE(LuaCall<uint32_t>(m_Script, "Echo", -1));
    // A fraction is no reason to refuse: 2.9 is cut to 2.
    EXPECT_EQ(LuaCall<int>(m_Script, "Echo", 2.9), std::optional<int>(2));
}

TEST_F(TypedCallsTest, DottedAndMethodPaths)
{
    EXPECT_EQ(LuaCall<int>(m_Script, "tbDeep.inner.Twice", 21), std::optional<int>(42));
    // The colon passes tbUnit as self, so Scale finds nScale and gives 5 * 3 = 15. A dotted path
    // passes only the arguments given.
    EXPECT_EQ(LuaCall<int>(m_Script, "tbUnit:Scale", 5), std::optional<int>(15));
}

TEST_F(TypedCallsTest, BoundObjectsTravelAsTheirBoxes)
{
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;
    // The very same pointer comes back, so the object is neither copied nor replaced on its way
    // through Lua.
    EXPECT_EQ(LuaCall<KProbe*>(m_Script, "Echo", &probe), std::optional<KProbe*>(&probe));
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Type", &probe),
              std::optional<std::string>("userdata"));
    // A null object is nil; a box of another class is no KProbe.
    EXPECT_EQ(LuaCall<std::string>(m_Script, "Type", static_cast<KProbe*>(nullptr)),
              std::optional<std::string>("nil"));
    ASSERT_EQ(KEmpty::Register(L), 1);
    KEmpty empty;
    EXPECT_FALSE(LuaCall<KProbe*>(m_Script, "Echo", &empty));
    // The outer optional says that the call succeeded, the inner one that its result was nil.
    EXPECT_EQ(LuaCall<std::optional<KProbe*>>(m_Script, "Echo", LuaNil),
              std::optional<std::optional<KProbe*>>(std::optional<KProbe*>()));
}

struct FailureCase
{
    const char* pszPath;
    const char* pszError; // what LuaGetLastError begins with
    // True when the failure was raised while Lua code ran, so that a traceback was recorded.
    bool bTraceback;
};

TEST_F(TypedCallsTest, FailuresComeBackEmptyWithTheLastErrorReadable)
{
    // The first three paths lead to no function, so nothing runs. Fail raises inside Lua and is
    // the one case with a traceback. Type runs to its end, but its result, the string "number",
    // cannot become an int.
    const FailureCase aCases[] = {
        {"Missing", "GlobalFunction \"Missing\" not found!", false},
        {"tbUnit.nScale", "GlobalFunction \"tbUnit.nScale\" is a number, not a function!", false},
        {"no.such.path", "GlobalFunction \"no.such.path\" not found!", false},
        {"Fail", "[string \"calls\"]:6: broken", true},
        {"Type", "result #1 of Type: integer expected, got string", false},
    };
    for (const FailureCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_FALSE(LuaCall<int>(m_Script, c.pszPath, 1)) << c.pszPath;
        EXPECT_STREQ(LuaGetLastError(m_Script), c.pszError) << c.pszPath;
        std::string strTrace = LuaGetLastTraceback(m_Script);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(strTrace.rfind("stack traceback:", 0) == 0, c.bTraceback) << strTrace;
        EXPECT_FALSE(m_Log.Lines().empty()) << c.pszPath;
        // A failed call must clean up too, whether it stopped at the path, in the function or at
        // its result.
        EXPECT_EQ(lua_gettop(L), 0) << c.pszPath;
    }
    // A runtime error is logged as CallGlobalFunction logs it: message and traceback, level 3.
    m_Log.Clear();
    EXPECT_FALSE(LuaCall(m_Script, "Fail"));
    EXPECT_TRUE(m_Log.HasPrefix(3, "[string \"calls\"]:6: broken\nstack traceback:"))
        << m_Log.Dump();
    // The record stays until the next failure.
    EXPECT_TRUE(LuaCall(m_Script, "Echo"));
    // The successful Echo call just before has not cleared the message of Fail.
    EXPECT_STREQ(LuaGetLastError(m_Script), "[string \"calls\"]:6: broken");
}

TEST(TypedCallsNoState, FailsWithTheFailedCheckLine)
{
    LogCapture log;
    // Built without the argument the fixture passes, this script has no Lua state. The call is
    // stopped by a check that goes to the log, and the last error stays empty.
    XLuaScript script;
    EXPECT_FALSE(LuaCall<int>(script, "Add", 1, 2));
    EXPECT_TRUE(log.HasFailedCheck("psc->GetLuaState()", "TypedCalls.cpp", "RunCall"))
        << log.Dump();
    EXPECT_STREQ(LuaGetLastError(script), "");
}

TEST_F(TypedCallsTest, CallsFromInsideANativeOnACoroutineUseItsStack)
{
    // Inner runs on the coroutine that called it, and its own call to Add must use that
    // coroutine's stack. The dereference relies on that call succeeding.
    LuaRegisterFunction(m_Script, "Inner",
                        [](XLuaScript& sc, int n) { return *LuaCall<int>(sc, "Add", n, 1); });
    ASSERT_EQ(m_Script.DoBuffer("co = coroutine.wrap(function(n) return Inner(n) end)", "co"), 1);
    // The wrapped coroutine is an ordinary global function to LuaCall: 41 goes in as n, and Add
    // returns 42.
    EXPECT_EQ(LuaCall<int>(m_Script, "co", 41), std::optional<int>(42));
}
} // namespace

namespace
{
TEST_F(TypedCallsTest, NilIsFalseForBoolResultsAndParameters)
{
    EXPECT_EQ(LuaCall<bool>(m_Script, "Echo", LuaNil), std::optional<bool>(false));
    EXPECT_EQ(LuaCall<bool>(m_Script, "Echo"), std::optional<bool>(false)); // no result at all
    EXPECT_EQ(LuaCall<std::optional<bool>>(m_Script, "Echo"),
              std::make_optional(std::optional<bool>())); // an optional still tells nil apart
    EXPECT_FALSE(LuaCall<bool>(m_Script, "Echo", 0));     // 0 is no boolean
    std::vector<bool> vecSeen;
    LuaRegisterFunction(m_Script, "Flag", [&vecSeen](bool b) { vecSeen.push_back(b); });
    // Five calls leave four entries: nil and a missing argument both arrive as false, and Flag(0)
    // is refused before the lambda runs. The refusal is only reported, so the chunk still
    // succeeds.
    ASSERT_EQ(m_Script.DoBuffer("Flag(nil) Flag() Flag(true) Flag(false) Flag(0)", "flags"), 1);
    EXPECT_EQ(vecSeen, (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script] error param when call function Flag: argument #1, "
                                   "boolean expected, got number"))
        << m_Log.Dump();
}
} // namespace
