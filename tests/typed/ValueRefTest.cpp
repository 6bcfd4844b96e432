// Value handles: keeping a value alive, pushing, calling, comparing, moving, and releasing after
// the state closed.
#include <gtest/gtest.h>

#include <memory>

#include "LuaTyped.h"
#include "support/LogCapture.h"

namespace
{
class ValueRefTest : public ::testing::Test
{
protected:
    ValueRefTest() : m_Script(1), L(m_Script.GetLuaState()) {}
    void SetUp() override
    {
        ASSERT_EQ(m_Script.DoBuffer("function Add(a, b) return a + b end tb = { n = 1 }", "refs"),
                  1);
    }
    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(ValueRefTest, KeepsTheValueAliveAfterTheScriptDropsIt)
{
    XLuaRef ref = LuaGetRef(m_Script, "Add");
    ASSERT_TRUE(ref.IsValid());
    ASSERT_EQ(m_Script.DoBuffer("Add = nil collectgarbage()", "drop"), 1);
    EXPECT_EQ(ref.Call<int>(2, 3), std::optional<int>(5));
    EXPECT_EQ(ref.Push(L), 1);
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
    lua_pop(L, 1);
    EXPECT_EQ(ref.GetState(), L);
}

TEST_F(ValueRefTest, ComparesMovesAndReleases)
{
    XLuaRef a = LuaGetRef(m_Script, "tb");
    XLuaRef b = LuaGetRef(m_Script, "tb");
    XLuaRef c = LuaGetRef(m_Script, "Add");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(XLuaRef() == XLuaRef());
    EXPECT_TRUE(a != XLuaRef());

    XLuaRef moved(std::move(a));
    EXPECT_FALSE(a.IsValid());
    EXPECT_TRUE(moved == b);
    c = std::move(moved);
    EXPECT_TRUE(c == b);
    b.Release();
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(b.Push(L), 0);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // Slots freed by handles are taken again: many handles in turn leave the registry small.
    size_t uBefore = lua_objlen(L, LUA_REGISTRYINDEX);
    for (int i = 0; i < 1000; i++)
        XLuaRef tmp = LuaGetRef(m_Script, "tb");
    EXPECT_LE(lua_objlen(L, LUA_REGISTRYINDEX), uBefore + 1);
}

TEST_F(ValueRefTest, TravelsAsArgumentAndResult)
{
    ASSERT_EQ(m_Script.DoBuffer("function Same(x) return x end", "same"), 1);
    XLuaRef tb = LuaGetRef(m_Script, "tb");
    std::optional<XLuaRef> back = LuaCall<XLuaRef>(m_Script, "Same", tb);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == tb);
    // A native keeps a script callback and calls it later.
    XLuaRef kept;
    LuaRegisterFunction(m_Script, "Keep", [&kept](XLuaRef f) { kept = std::move(f); });
    ASSERT_EQ(m_Script.DoBuffer("Keep(function(n) return n * 10 end)", "keep"), 1);
    EXPECT_EQ(kept.Call<int>(4), std::optional<int>(40));
    // nil is a value too; a missing argument is not.
    m_Log.Clear();
    ASSERT_EQ(m_Script.DoBuffer("Keep()", "none"), 1);
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script] error param when call function Keep: argument #1, "
                                   "value expected, got no value"))
        << m_Log.Dump();
    EXPECT_TRUE(kept.IsValid());
}

TEST(ValueRefLifetime, ReleasedSafelyAfterTheStateClosed)
{
    LogCapture log;
    XLuaRef ref;
    std::unique_ptr<XLuaScript> pScript(new XLuaScript(1));
    ASSERT_EQ(pScript->DoBuffer("function F() return 1 end", "f"), 1);
    ref = LuaGetRef(*pScript, "F");
    ASSERT_TRUE(ref.IsValid());
    // A handle held by a native's capture is released while the state closes.
    XLuaRef inner = LuaGetRef(*pScript, "F");
    LuaRegisterFunction(*pScript, "G", [held = std::move(inner)] { return held.IsValid(); });
    pScript->Init(); // closes the first state: the handle now refers to nothing
    EXPECT_FALSE(ref.IsValid());
    EXPECT_EQ(ref.GetState(), nullptr);
    EXPECT_FALSE(ref.Call<int>());
    EXPECT_TRUE(log.HasFailedCheck("job.pRef->IsValid()", "TypedCalls.cpp", "RunCall"))
        << log.Dump();
    lua_State* L = pScript->GetLuaState();
    EXPECT_EQ(ref.Push(L), 0);
    lua_pop(L, 1);
    pScript.reset();
    ref.Release(); // after the state is gone and its owner destroyed
}

TEST(ValueRefLifetime, RefusesAnotherStateAndForeignStates)
{
    LogCapture log;
    XLuaScript one(1), two(1);
    ASSERT_EQ(one.DoBuffer("t = {}", "t"), 1);
    XLuaRef ref = LuaGetRef(one, "t");
    EXPECT_EQ(ref.Push(two.GetLuaState()), 0);
    EXPECT_TRUE(lua_isnil(two.GetLuaState(), -1));
    lua_pop(two.GetLuaState(), 1);
    EXPECT_TRUE(log.HasFailedCheck("StateTokenOf(L) == m_pToken", "ValueRef.cpp", "Push"));

    lua_State* pForeign = luaL_newstate();
    lua_newtable(pForeign);
    XLuaRef foreign(pForeign, -1);
    EXPECT_FALSE(foreign.IsValid());
    lua_close(pForeign);
}
} // namespace
