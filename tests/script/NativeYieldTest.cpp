// Natives and methods that yield the coroutine that called them: the yielded values, the
// resume's values as the native's results, the script object back on the main thread, and the
// refusal on the main thread.
#include "LuaTyped.h"
#include "support/Backend.h"
#include "support/ScriptFixture.h"
#include "support/TypedUnits.h"

namespace
{
// Wait(n): yields n and "waiting"; the resume's values are its results.
int LuaWait(XLuaScript* pScript)
{
    double dSeconds = 0;
    pScript->ReadList(1, "n", &dSeconds);
    return pScript->Yield(pScript->PushList("ns", dSeconds, "waiting"));
}

// Raises after asking to yield: the request must not outlive the call.
int LuaAskThenRaise(XLuaScript* pScript)
{
    pScript->Yield(0);
    return luaL_error(pScript->GetLuaState(), "changed my mind");
}

// Echo(...): returns its arguments.
int LuaEcho(XLuaScript* pScript)
{
    return pScript->GetTopIndex();
}

const KSCRIPT_FUNCTION s_aFuncs[] = {
    {"Wait", &LuaWait, NULL, "n", NULL, NULL},
    {"AskThenRaise", &LuaAskThenRaise, NULL, "", NULL, NULL},
    {"Echo", &LuaEcho, NULL, NULL, NULL, NULL},
};

class NativeYieldTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_Script.RegisterTableFunctions("Q", s_aFuncs, 3), 1);
        ASSERT_EQ(KTroop::Register(L), 1);
        PushGlobal(&m_Troop, "u");
        m_Log.Clear();
    }
    KTroop m_Troop;
};

TEST_F(NativeYieldTest, ACheckedNativeYieldsItsResultsAndGetsTheResumesValues)
{
    EXPECT_EQ(
        Eval(
            "local co = coroutine.create(function(x)\n"
            "    local a, b = Q.Wait(x)\n"
            "    return 'after ' .. a .. b\n"
            "end)\n"
            "local ok1, n, s = coroutine.resume(co, 5)\n"
            "local ok2, t = coroutine.resume(co, 'x', 'y')\n"
            "r = table.concat({tostring(ok1), n, s, tostring(ok2), t, coroutine.status(co)}, ' ')"),
        "true 5 waiting true after xy dead");
    EXPECT_EQ(m_Script.GetLuaState(), L);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(NativeYieldTest, TypedNativesAndMethodsYieldToo)
{
    int nCalls = 0;
    ASSERT_EQ(LuaRegisterFunction(m_Script, "Sleep",
                                  [&nCalls](XLuaScript& sc, double dSeconds)
                                  {
                                      nCalls++;
                                      sc.Yield(0);
                                      return std::make_tuple(dSeconds * 2, std::string("zz"));
                                  }),
              1);
    ASSERT_EQ(LuaRegisterMethod<KTroop>(m_Script, "Rest",
                                        [](KTroop* pTroop, XLuaScript& sc, int nTurns)
                                        {
                                            pTroop->m_nHp += nTurns;
                                            sc.Yield(0);
                                            return pTroop->m_nHp;
                                        }),
              1);
    EXPECT_EQ(Eval("local co = coroutine.wrap(function()\n"
                   "    local a = Sleep(1.5)\n"
                   "    local b = u:Rest(2)\n"
                   "    return 'done ' .. a .. ' ' .. b\n"
                   "end)\n"
                   "local s1, z = co()\n"
                   "local s2 = co('a')\n"
                   "r = s1 .. z .. ' ' .. s2 .. ' ' .. co('b')"),
              "3zz 102 done a b");
    EXPECT_EQ(nCalls, 1);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(NativeYieldTest, AFormatMethodYieldsAndTheHostResumesFromC)
{
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(m_Script.DoBuffer("function Quest() local a = u:Hit(10); local b = Q.Wait(1);"
                                " return a + b end",
                                "q"),
              1);
    // Hit does not yield; Wait does: the host sees its two values on the coroutine's stack.
    lua_getglobal(co, "Quest");
    ASSERT_EQ(lua_resume(co, 0), LUA_YIELD);
    ASSERT_EQ(lua_gettop(co), 2);
    EXPECT_EQ(lua_tonumber(co, 1), 1);
    EXPECT_STREQ(lua_tostring(co, 2), "waiting");
    EXPECT_EQ(m_Script.GetLuaState(), L);
    lua_settop(co, 0);
    lua_pushnumber(co, 0.5);
    ASSERT_EQ(lua_resume(co, 1), 0);
    EXPECT_EQ(lua_tonumber(co, -1), 90.5);
    lua_pop(L, 1);
}

TEST_F(NativeYieldTest, ALunaFuncMethodYields)
{
    // Pause yields the hit points; the resume's value is what the call returns.
    EXPECT_EQ(
        Eval("local co = coroutine.wrap(function() local v = u:Pause() return 'got ' .. v end)\n"
             "r = co() .. ' ' .. co('x')"),
        "100 got x");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(NativeYieldTest, TheMainThreadCannotYield)
{
    EXPECT_EQ(Eval("r = select('#', Q.Wait(1)) .. ' went on'"), "0 went on");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] error yield outside a coroutine\n"});

    m_Log.Clear();
    m_Script.SetErrorPolicy(KE_LUA_ERRORS_RAISE);
    EXPECT_EQ(Eval("local ok, e = pcall(Q.Wait, 1) r = e"),
              "[script] error yield outside a coroutine");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(NativeYieldTest, YieldsLuaRefusesAndRequestsThatDiedWithTheirNative)
{
    // Across a pcall inside the coroutine PUC Lua refuses the yield with its own error;
    // LuaJIT yields through the pcall.
    EXPECT_EQ(Eval("local co = coroutine.wrap(function() return pcall(Q.Wait, 1) end)\n"
                   "local ok, e = co() r = tostring(ok) .. ' ' .. e"),
              IS_LUAJIT ? "1 waiting" : "false attempt to yield across metamethod/C-call boundary");
    // A native that asked and then raised leaves nothing for the next call to act on.
    EXPECT_EQ(Eval("local co = coroutine.wrap(function()\n"
                   "    local ok = pcall(Q.AskThenRaise)\n"
                   "    local t = Q.Echo(7)\n"
                   "    return 'end ' .. t\n"
                   "end)\n"
                   "r = co()"),
              "end 7");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}
} // namespace
