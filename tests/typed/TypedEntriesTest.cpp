// Every way in that the typed layer's values, callbacks, group calls, registrations and
// coroutines add, against each hazard of the entry core: an endless loop, one under pcall, a
// memory-cap hit followed by an ordinary call that must succeed, a raising finaliser left
// behind, a metamethod that raises. Each entry fails (or, for the finaliser, at least returns)
// with the stack as it was, and the state goes on. Recursion through them on a thread with a
// 1 MiB stack ends in a logged "C stack overflow".
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "LuaTyped.h"
#include "group/GroupFixture.h"
#include "support/Backend.h"
#include "support/SmallStack.h"

namespace
{
struct Hazard
{
    const char* pszName;
    const char* pszBody; // the body of Target and of tbTarget's metamethods
    bool bFails;         // the entry must fail (the finaliser may let it succeed)
};

const Hazard HAZARDS[] = {
    {"endless loop", "while true do end", true},
    {"endless loop under pcall", "while true do pcall(function() while true do end end) end", true},
    {"memory cap", "local t = {} while true do t[#t + 1] = {} end", true},
    {"raising finaliser",
     "local p = newproxy(true) getmetatable(p).__gc = function() error('gc raised') end "
     "p = nil collectgarbage() collectgarbage()",
     false},
    {"raising metamethod", "error('raised')", true},
};

struct Entry
{
    const char* pszName;
    // Runs the entry against the hazard's Target or tbTarget; true when it reported success.
    std::function<bool(XLuaGroup& group)> fnRun;
};

const Entry ENTRIES[] = {
    {"LuaGet", [](XLuaGroup& g) { return LuaGet<int>(*g.GetScript(), "tbTarget.x").has_value(); }},
    {"LuaSet", [](XLuaGroup& g) { return LuaSet(*g.GetScript(), "tbTarget.x", 1) == 1; }},
    {"callback",
     [](XLuaGroup& g)
     {
         auto fn = LuaGet<std::function<std::optional<int>()>>(*g.GetScript(), "Target");
         return fn && (*fn)().has_value();
     }},
    {"LuaCall in a group file",
     [](XLuaGroup& g) { return LuaCall<int>(g, "target.lua", "Relay").has_value(); }},
    {"LuaCall in a handle's value",
     [](XLuaGroup& g)
     {
         XLuaRef env = LuaGetScriptEnv(g, "target.lua");
         return LuaCall<int>(env, "Relay").has_value();
     }},
    {"coroutine resume",
     [](XLuaGroup& g)
     {
         luahost::Coroutine co(*g.GetScript(), "Target");
         return co.Resume<int>().has_value();
     }},
    {"coroutine from a path",
     [](XLuaGroup& g)
     {
         luahost::Coroutine co(*g.GetScript(), "tbTarget.x");
         return co.GetThread().IsValid();
     }},
    {"dotted registration",
     [](XLuaGroup& g) { return LuaRegisterFunction(*g.GetScript(), "tbTarget.x.F", [] {}) == 1; }},
};

class TypedEntriesTest : public GroupFixture
{
};

TEST_F(TypedEntriesTest, EveryEntryHoldsAgainstEveryHazard)
{
    Write("target.lua", "function Relay() return Target() end\n");
    for (const Hazard& hazard : HAZARDS)
        for (const Entry& entry : ENTRIES)
        {
            SCOPED_TRACE(std::string(entry.pszName) + " / " + hazard.pszName);
            ASSERT_EQ(m_Group.Setup(), 1);
            XLuaScript& sc = *m_Group.GetScript();
            lua_State* L = sc.GetLuaState();
            ASSERT_EQ(m_Group.LoadScript("target.lua"), 1);
            std::string strCode = std::string("function Target() ") + hazard.pszBody +
                                  " return 1 end\n"
                                  "tbTarget = setmetatable({}, { __index = function() " +
                                  hazard.pszBody + " end, __newindex = function() " +
                                  hazard.pszBody +
                                  " end })\n"
                                  "function Plain(n) return n + 1 end";
            ASSERT_EQ(sc.DoBuffer(strCode.c_str(), "hazard"), 1);
            ASSERT_EQ(sc.SetLimits({2000000, 2000, 8 << 20}), 1);
            bool bOk = entry.fnRun(m_Group);
            if (hazard.bFails)
            {
                EXPECT_FALSE(bOk);
            }
            EXPECT_EQ(lua_gettop(L), 0);
            // An ordinary call after it succeeds: budgets fresh, the cap's memory back.
            EXPECT_EQ(LuaCall<int>(sc, "Plain", 1), std::optional<int>(2)) << m_Log.Dump();
            EXPECT_EQ(LuaCall<int>(sc, "string.len", std::string(1 << 20, 'x')),
                      std::optional<int>(1 << 20));
            m_Log.Clear();
        }
}

TEST_F(TypedEntriesTest, MadeValuesPastTheCapFailAndTheStateGoesOn)
{
    XLuaScript& sc = *m_Group.GetScript();
    ASSERT_EQ(sc.SetLimits({0, 0, 8 << 20}), 1);
    EXPECT_FALSE(LuaMakeRef(sc, std::string(16 << 20, 'x')).IsValid());
    std::vector<std::string> vecBig;
    for (int i = 0; i < 16; i++)
        vecBig.push_back(std::string(1 << 20, static_cast<char>('a' + i))); // Lua keeps each once
    EXPECT_FALSE(LuaMakeRef(sc, vecBig).IsValid());
    EXPECT_EQ(LuaSet(sc, "big", std::vector<double>(1 << 21, 1.0)), 0);
    EXPECT_EQ(lua_gettop(sc.GetLuaState()), 0);
    XLuaRef small = LuaMakeRef(sc, std::vector<int>{1, 2});
    EXPECT_EQ(small.Get<std::vector<int>>(), std::optional<std::vector<int>>({1, 2}));
}

TEST(TypedEntriesDepth, RecursionThroughTheNewEntriesEndsInALoggedError)
{
    const char* const apszAgain[] = {
        "function again() return AgainCallback(again) end",
        "function again() return AgainCoroutine() end",
        "function again() return AgainGet() end",
    };
    for (const char* pszAgain : apszAgain)
    {
        SCOPED_TRACE(pszAgain);
        OnSmallStack(
            [pszAgain]
            {
                LogCapture log;
                XLuaScript script(1);
                LuaRegisterFunction(script, "AgainCallback",
                                    [](std::function<std::optional<int>(int)> fn)
                                    { return fn(1).value_or(0); });
                LuaRegisterFunction(script, "AgainCoroutine",
                                    [&script]
                                    {
                                        luahost::Coroutine co(script, "again");
                                        return co.Resume<int>().value_or(0);
                                    });
                LuaRegisterFunction(script, "AgainGet",
                                    [&script]
                                    { return LuaGet<int>(script, "deep.x").value_or(0); });
                ASSERT_EQ(script.DoBuffer("deep = setmetatable({}, { __index = function() "
                                          "return again() end })",
                                          "deep"),
                          1);
                ASSERT_EQ(script.DoBuffer(pszAgain, "again"), 1);
                (void)LuaCall<int>(script, "again"); // the innermost levels fail
                EXPECT_NE(log.Dump().find("C stack overflow"), std::string::npos)
                    << log.Dump().substr(0, 2000);
                EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
                EXPECT_EQ(LuaCall<int>(script, "string.len", "abc"), std::optional<int>(3));
            });
    }
}
} // namespace
