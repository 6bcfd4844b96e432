// Callbacks: script functions held as std::function and called later from C++, through the
// entry core, harmless once the state closed; std::function handed to scripts as functions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "LuaTyped.h"
#include "support/ScriptFixture.h"

namespace
{
class CallbacksTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        LuaRegisterFunction(m_Script, "OnHit",
                            [this](std::function<int(int)> fn) { m_fnHit = std::move(fn); });
        m_Log.Clear();
    }

    std::function<int(int)> m_fnHit;
};

TEST_F(CallbacksTest, KeptAndCalledLaterWithTypedResults)
{
    ASSERT_EQ(m_Script.DoBuffer("local base = 10 OnHit(function(n) return base + n end)", "keep"),
              1);
    ASSERT_TRUE(m_fnHit);
    EXPECT_EQ(m_fnHit(5), 15);
    std::function<int(int)> fnCopy = m_fnHit; // copies share the one handle
    m_fnHit = nullptr;
    ASSERT_EQ(m_Script.DoBuffer("collectgarbage()", "gc"), 1);
    EXPECT_EQ(fnCopy(1), 11);

    std::function<std::tuple<int, std::string>(const std::vector<int>&)> fnSplit;
    std::function<std::optional<int>()> fnMaybe;
    std::function<void(std::string)> fnSay;
    std::string strSaid;
    LuaRegisterFunction(m_Script, "Take",
                        [&](decltype(fnSplit) a, decltype(fnMaybe) b, decltype(fnSay) c)
                        {
                            fnSplit = std::move(a);
                            fnMaybe = std::move(b);
                            fnSay = std::move(c);
                        });
    LuaRegisterFunction(m_Script, "Said", [&strSaid](std::string str) { strSaid = str; });
    ASSERT_EQ(m_Script.DoBuffer("Take(function(t) return #t, 'n' .. t[1] end, "
                                "function() return nil end, function(s) Said(s .. '!') end)",
                                "take"),
              1);
    EXPECT_EQ(fnSplit({4, 5}), std::make_tuple(2, std::string("n4")));
    EXPECT_EQ(fnMaybe(), std::nullopt);
    fnSay("hi");
    EXPECT_EQ(strSaid, "hi!");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(CallbacksTest, FailuresGiveTheEmptyResultAndAreLogged)
{
    ASSERT_EQ(m_Script.DoBuffer("OnHit(function(n) if n > 0 then error('too hard') end "
                                "return 'soft' end)",
                                "fail"),
              1);
    EXPECT_EQ(m_fnHit(1), 0);
    EXPECT_STREQ(LuaGetLastError(m_Script), "[string \"fail\"]:1: too hard");
    EXPECT_TRUE(m_Log.HasPrefix(3, "[string \"fail\"]:1: too hard\nstack traceback:"))
        << m_Log.Dump();
    m_Log.Clear();
    EXPECT_EQ(m_fnHit(0), 0); // a result of another type
    EXPECT_STREQ(LuaGetLastError(m_Script), "result #1 of callback: integer expected, got string");
    // The parameter takes functions only.
    m_Log.Clear();
    ASSERT_EQ(m_Script.DoBuffer("OnHit(5)", "number"), 1);
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] error param when call function "
                                                  "OnHit: argument #1, function expected, got "
                                                  "number"});
}

TEST_F(CallbacksTest, CallsHoldTheBudgets)
{
    ASSERT_EQ(m_Script.SetLimits({100000, 0, 0}), 1);
    ASSERT_EQ(m_Script.DoBuffer("OnHit(function(n) while true do end end)", "spin"), 1);
    EXPECT_EQ(m_fnHit(1), 0);
    EXPECT_NE(std::string(LuaGetLastError(m_Script)).find("instruction limit reached"),
              std::string::npos)
        << LuaGetLastError(m_Script);
    // Also when called from inside a native: the outer entry's budget holds, and the script
    // that called the native stops too.
    LuaRegisterFunction(m_Script, "Relay", [this](int n) { return m_fnHit(n); });
    ASSERT_EQ(m_Script.DoBuffer("function Outer() return Relay(1) + 1 end", "outer"), 1);
    EXPECT_FALSE(LuaCall<int>(m_Script, "Outer"));
    EXPECT_NE(std::string(LuaGetLastError(m_Script)).find("instruction limit reached"),
              std::string::npos);
    // The next entry has its budget again.
    EXPECT_EQ(m_Script.DoBuffer("x = 1", "after"), 1);
}

TEST(CallbacksLifetime, HarmlessAfterTheStateClosed)
{
    LogCapture log;
    std::function<std::string(int)> fnKept;
    {
        XLuaScript script(1);
        LuaRegisterFunction(script, "Keep",
                            [&fnKept](std::function<std::string(int)> fn) { fnKept = fn; });
        ASSERT_EQ(script.DoBuffer("Keep(function(n) return 'n' .. n end)", "keep"), 1);
        EXPECT_EQ(fnKept(1), "n1");
    }
    EXPECT_EQ(fnKept(2), "");
    EXPECT_TRUE(log.HasFailedCheck("job.pRef->IsValid()", "TypedCalls.cpp", "RunCall"))
        << log.Dump();
    fnKept = nullptr; // releases the handle after its state is gone
}

TEST_F(CallbacksTest, FunctionsGoToScriptsAsFunctions)
{
    int nBonus = 3;
    LuaRegisterFunction(m_Script, "MakeAdder",
                        [&nBonus](int n) -> std::function<int(int)>
                        { return [n, &nBonus](int m) { return n + m + nBonus; }; });
    LuaRegisterFunction(m_Script, "Same", [](std::function<int(int)> fn) { return fn; });
    LuaRegisterFunction(m_Script, "Nothing", [] { return std::function<void()>(); });
    EXPECT_EQ(Eval("local add = MakeAdder(10) r = add(1) + add(2)"), "29");
    // A function that came from the script goes back as itself.
    EXPECT_EQ(Eval("local f = function(n) return n end r = rawequal(Same(f), f)"), "true");
    EXPECT_EQ(Eval("r = Nothing()"), "nil");
    // A script function read as a call's result, and a C++ one passed as an argument.
    ASSERT_EQ(m_Script.DoBuffer("function Twice() return function(n) return 2 * n end end\n"
                                "function Apply(f, n) return f(n) end",
                                "fns"),
              1);
    std::optional<std::function<int(int)>> fnTwice =
        LuaCall<std::function<int(int)>>(m_Script, "Twice");
    ASSERT_TRUE(fnTwice);
    EXPECT_EQ((*fnTwice)(21), 42);
    std::function<int(int)> fnSquare = [](int n) { return n * n; };
    EXPECT_EQ(LuaCall<int>(m_Script, "Apply", fnSquare, 7), std::optional<int>(49));
    // Arguments a C++ function pushed to scripts refuses are reported under its name.
    m_Log.Clear();
    EXPECT_EQ(Eval("r = MakeAdder(1)('x')"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] error param when call function "
                                                  "callback: argument #1, integer expected, got "
                                                  "string"});
}
} // namespace
