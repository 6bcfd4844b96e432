// The memory cap of a state and the use and peak the host reads: a script that allocates
// without end fails as running out of memory does, and the state works again afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
const size_t CAP = 4 << 20;

const char* const BOMBS[] = {
    "local t = {} while true do t[#t + 1] = {} end",
    "local s = 'x' while true do s = s .. s end",
    "local t = {} for i = 1, 1e9 do t[i] = i end",
    "string.rep('x', 64 * 1024 * 1024)",
    "local t = {} while true do t[#t + 1] = string.rep('y', 1000) .. #t end",
    "local t = {} while true do t[#t + 1] = coroutine.create(function() end) end",
};

// Size of the state's Lua heap as Lua counts it.
size_t LuaCount(lua_State* L)
{
    return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
}

class MemoryCap : public ::testing::Test
{
protected:
    MemoryCap() : m_Script(1), L(m_Script.GetLuaState()) {}
    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    // An ordinary call that needs a good part of the cap: it works only once the failed
    // script's garbage is gone.
    void ExpectOrdinaryCall()
    {
        EXPECT_EQ(m_Script.DoBuffer("local t = {} for i = 1, 20000 do t[i] = {i} end", "after"), 1)
            << m_Log.Dump();
    }

    XLuaScript m_Script;
    lua_State* L;
    LogCapture m_Log;
};

// The block counts exactly what Lua counts, from the state's first allocation on.
TEST_F(MemoryCap, UseIsLuasOwnCount)
{
    EXPECT_EQ(m_Script.GetMemoryUse(), LuaCount(L));
    ASSERT_EQ(m_Script.DoBuffer("big = {} for i = 1, 10000 do big[i] = tostring(i) end", "b"), 1);
    EXPECT_EQ(m_Script.GetMemoryUse(), LuaCount(L));
    size_t uWithBig = m_Script.GetMemoryUse();
    ASSERT_EQ(m_Script.DoBuffer("big = nil", "b"), 1);
    m_Script.ReleaseAllFreeMemory();
    EXPECT_EQ(m_Script.GetMemoryUse(), LuaCount(L));
    EXPECT_LT(m_Script.GetMemoryUse(), uWithBig);
    EXPECT_GE(m_Script.GetMemoryPeak(), uWithBig);
}

TEST_F(MemoryCap, BombsFailAndTheStateRecovers)
{
    ASSERT_EQ(m_Script.SetLimits({0, 0, CAP}), 1);
    for (const char* pszBomb : BOMBS)
    {
        m_Log.Clear();
        EXPECT_EQ(m_Script.DoBuffer(pszBomb, "bomb"), 0) << pszBomb;
        EXPECT_NE(m_Log.Dump().find("not enough memory"), std::string::npos) << pszBomb << "\n"
                                                                             << m_Log.Dump();
        EXPECT_LE(m_Script.GetMemoryPeak(), CAP) << pszBomb;
        ExpectOrdinaryCall();
    }
}

// Under pcall, with a budget as untrusted scripts get: the cap holds and the budget ends it.
TEST_F(MemoryCap, BombUnderPcallInTheSafeProfile)
{
    ASSERT_EQ(m_Script.Init(KD_LUA_PROFILE_SAFE), 1);
    L = m_Script.GetLuaState();
    // The time budget is generous: the ordinary call after it must fit under valgrind too.
    ASSERT_EQ(m_Script.SetLimits({1000000, 2000, CAP}), 1);
    EXPECT_EQ(m_Script.DoBuffer("while true do pcall(function() local t = {} "
                                "while true do t[#t + 1] = {} end end) end",
                                "bomb"),
              0);
    EXPECT_LE(m_Script.GetMemoryPeak(), CAP);
    ExpectOrdinaryCall();
}

// A budget that stops a script before the cap still leaves its garbage collected: the next
// call, which needs most of the cap, works.
TEST_F(MemoryCap, GarbageOfAScriptItsBudgetStoppedIsCollected)
{
    ASSERT_EQ(m_Script.SetLimits({150000, 0, CAP}), 1);
    EXPECT_EQ(m_Script.DoBuffer("local t = {} while true do t[#t + 1] = {} end", "bomb"), 0);
    EXPECT_NE(m_Log.Dump().find("instruction limit reached"), std::string::npos) << m_Log.Dump();
    EXPECT_LT(m_Script.GetMemoryUse(), CAP / 4);
    ExpectOrdinaryCall();
}

// A time limit ends the collection after the stop soon after its deadline; what it left is
// collected before the host's next operation needs the memory: the next call, which needs most
// of the cap, works.
TEST_F(MemoryCap, GarbageOfAScriptItsDeadlineStoppedIsCollectedBeforeTheNextCall)
{
    ASSERT_EQ(m_Script.Init(KD_LUA_PROFILE_SAFE), 1);
    L = m_Script.GetLuaState();
    // The time budget is generous: the ordinary call after it must fit under valgrind too.
    ASSERT_EQ(m_Script.SetLimits({0, 1000, CAP}), 1);
    EXPECT_EQ(m_Script.DoBuffer("while true do local t = {} for i = 1, 2000 do t[i] = {} end end",
                                "churn"),
              0);
    EXPECT_NE(m_Log.Dump().find("time limit reached"), std::string::npos) << m_Log.Dump();
    // The ordinary call runs without the 50 ms, which instrumented builds would spend on it.
    ASSERT_EQ(m_Script.SetLimits({0, 0, CAP}), 1);
    ExpectOrdinaryCall();
}

// Under the same time limit the next host call gets the memory back too: whatever a deadline
// left uncollected is collected within that call, by a compile or by the entry itself, before
// the script runs. A collection cut into pieces that each fit the time left gets through.
TEST_F(MemoryCap, GarbageOfAScriptItsDeadlineStoppedIsCollectedUnderTheSameLimit)
{
    // The next call spends its limit on the leftover collection and on its own 100,000 tables:
    // a run under valgrind (tools/valgrind.sh sets LUAHOST_TIME_SCALE) needs the limit longer.
    const char* pszScale = getenv("LUAHOST_TIME_SCALE");
    const unsigned uLimitMs = 1000 * (pszScale && atoi(pszScale) > 1 ? atoi(pszScale) : 1);
    // Room for a heap whose collection outlasts what may follow a deadline; the next call needs
    // most of it.
    const size_t BIG_CAP = 16 << 20;
    static const std::string FILL = "local t = {} for i = 1, 100000 do t[i] = {i} end";
    struct KNextCall
    {
        const char* pszWhat;
        int (*pfnCall)(XLuaScript& script);
    };
    const KNextCall NEXT_CALLS[] = {
        {"a chunk compiled and run",
         [](XLuaScript& script) { return script.DoBuffer(FILL.c_str(), "after"); }},
        {"a call of a function compiled before",
         [](XLuaScript& script)
         {
             int nTop = 0;
             script.SafeCallBegin(nTop);
             int nResult = script.CallGlobalFunction("Fill", 0, "");
             script.SafeCallEnd(nTop);
             return nResult;
         }},
    };
    for (const KNextCall& next : NEXT_CALLS)
    {
        XLuaScript script(1);
        ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1);
        lua_State* pState = script.GetLuaState();
        ASSERT_EQ(script.DoBuffer(("function Fill() " + FILL + " end").c_str(), "fill"), 1);
        ASSERT_EQ(script.SetLimits({0, uLimitMs, BIG_CAP}), 1);
        m_Log.Clear();
        EXPECT_EQ(script.DoBuffer(
                      "while true do local t = {} for i = 1, 40000 do t[i] = {} end end", "churn"),
                  0)
            << next.pszWhat;
        EXPECT_NE(m_Log.Dump().find("time limit reached"), std::string::npos) << m_Log.Dump();
        EXPECT_EQ(next.pfnCall(script), 1) << next.pszWhat << "\n" << m_Log.Dump();
        EXPECT_EQ(lua_gettop(pState), 0) << next.pszWhat;
    }
}

// A native's call back into scripts counts against the same cap; the group's loads too.
TEST_F(MemoryCap, GroupLoadFailsAtTheCap)
{
    XLuaGroup group(NULL, KD_LUA_PROFILE_SAFE);
    XLuaScript* pScript = group.GetScript();
    ASSERT_EQ(pScript->SetLimits({0, 0, CAP}), 1);
    EXPECT_EQ(pScript->DoBuffer("local t = {} while true do t[#t + 1] = {} end", "bomb"), 0);
    EXPECT_LE(pScript->GetMemoryPeak(), CAP);
    EXPECT_EQ(pScript->DoBuffer("local t = {} for i = 1, 20000 do t[i] = {i} end", "after"), 1);
}

// A cap below what the state holds refuses every growth until the cap is raised again.
TEST_F(MemoryCap, CapBelowUseAndRaised)
{
    ASSERT_EQ(m_Script.SetLimits({0, 0, m_Script.GetMemoryUse() / 2}), 1);
    EXPECT_EQ(m_Script.DoBuffer("x = {}", "small"), 0);
    ASSERT_EQ(m_Script.SetLimits({0, 0, 0}), 1);
    EXPECT_EQ(m_Script.DoBuffer("x = {}", "small"), 1);
}
} // namespace
