// Dotted names in typed registrations make or reuse nested tables; the format API's
// registrations keep a dotted name as one global; registrations run as host entries.
#include <gtest/gtest.h>

#include "LuaTyped.h"
#include "support/ScriptFixture.h"

namespace
{
class NamespacesTest : public ScriptFixture
{
};

int Version()
{
    return 3;
}

TEST_F(NamespacesTest, DottedNamesMakeOrReuseNestedTables)
{
    ASSERT_EQ(m_Script.DoBuffer("game = { name = 'demo', world = 5 }", "pre"), 1);
    ASSERT_EQ(
        LuaRegisterTableFunction(m_Script, "game.world", "Spawn", [](int n) { return n * 2; }), 1);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "game.Version", &Version), 1);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "game.VersionToo", Version), 1); // the function itself
    ASSERT_EQ(LuaRegisterTableFunction(m_Script, "game", "world.Despawn", [] { return 1; }), 1);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "tools.debug.Dump", [] { return "dump"; }), 1);
    // The existing table is reused, the number in its way replaced by a table.
    EXPECT_EQ(Eval("r = game.name .. ' ' .. game.world.Spawn(4) .. ' ' .. game.Version() .. "
                   "' ' .. game.world.Despawn() .. ' ' .. tools.debug.Dump() .. game.VersionToo()"),
              "demo 8 3 1 dump3");
    EXPECT_EQ(LuaCall<int>(m_Script, "game.world.Spawn", 21), std::optional<int>(42));
    // Reports name the function by its whole path.
    m_Log.Clear();
    EXPECT_EQ(Eval("r = game.world.Spawn('x')"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] error param when call function "
                                                  "game.world.Spawn: argument #1, integer "
                                                  "expected, got string"});
}

int LuaOne(XLuaScript* pScript)
{
    return pScript->PushList("d", 1);
}
KSCRIPT_FUNCTION s_Funcs[] = {{"One", &LuaOne, "d", "", NULL, NULL}};

TEST_F(NamespacesTest, TheFormatApiKeepsADottedNameAsOneGlobal)
{
    ASSERT_EQ(m_Script.RegisterTableFunctions("fmt.lib", s_Funcs, 1), 1);
    EXPECT_EQ(Eval("r = fmt"), "nil");
    EXPECT_EQ(Eval("r = _G['fmt.lib'].One()"), "1");
}

TEST_F(NamespacesTest, RegistrationsRunAsHostEntries)
{
    // A metamethod on the globals that raises, or never ends, meets the registration.
    ASSERT_EQ(m_Script.SetLimits({100000, 0, 0}), 1);
    ASSERT_EQ(m_Script.DoBuffer("setmetatable(_G, { __index = function(t, k) "
                                "if k == 'spin' then while true do end end error('strict: ' .. k) "
                                "end })",
                                "strict"),
              1);
    m_Log.Clear();
    EXPECT_EQ(LuaRegisterFunction(m_Script, "strict.F", [] { return 1; }), 0);
    EXPECT_NE(m_Log.Dump().find("strict: strict"), std::string::npos) << m_Log.Dump();
    EXPECT_EQ(LuaRegisterTableFunction(m_Script, "spin", "F", [] { return 1; }), 0);
    EXPECT_NE(m_Log.Dump().find("instruction limit reached"), std::string::npos) << m_Log.Dump();
    EXPECT_EQ(lua_gettop(L), 0);
    // The state goes on; a name the metamethod lets through registers.
    ASSERT_EQ(m_Script.DoBuffer("setmetatable(_G, nil)", "plain"), 1);
    EXPECT_EQ(LuaRegisterFunction(m_Script, "strict.F", [] { return 1; }), 1);
    EXPECT_EQ(Eval("r = strict.F()"), "1");
}

TEST(NamespacesNoState, RegistrationsFailWithTheFailedCheck)
{
    LogCapture log;
    XLuaScript script;
    EXPECT_EQ(LuaRegisterFunction(script, "a.F", [] {}), 0);
    EXPECT_EQ(LuaRegisterTableFunction(script, "a", "F", [] {}), 0);
    EXPECT_TRUE(log.HasFailedCheck("sc.GetLuaState()", "LuaTyped.h", "LuaRegisterFunction"));
    EXPECT_TRUE(log.HasFailedCheck("sc.GetLuaState()", "LuaTyped.h", "LuaRegisterTableFunction"));
}
} // namespace
