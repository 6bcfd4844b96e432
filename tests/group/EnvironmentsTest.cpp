// Per-file environments: kept apart, reading through to the global table, the shared names and
// the metatable they all use.
#include "group/GroupFixture.h"

namespace
{
class Environments : public GroupFixture
{
};

TEST_F(Environments, FilesKeepTheirNamesApartAndShareTheGlobals)
{
    Write("a.lua", "x = 'from a'\nseenPrint = print ~= nil\n");
    Write("b.lua", "seenX = x\nseenG = g\n");
    ASSERT_EQ(Run("g = 'global g'"), "");

    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    ASSERT_EQ(m_Group.LoadScript("b.lua"), 1);

    EXPECT_EQ(Eval("x"), "nil"); // a's x stayed in its environment
    EXPECT_EQ(Eval("_FILE_754485911.x"), "from a");
    EXPECT_EQ(Eval("_FILE_754485911.seenPrint"), "true");
    lua_State* L = State();
    m_Group.GetScriptEnv("b.lua");
    lua_getfield(L, -1, "seenX");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_getfield(L, -2, "seenG");
    EXPECT_STREQ(lua_tostring(L, -1), "global g");
    lua_settop(L, 0);

    // A global of the same name is what a file that did not define it reads.
    ASSERT_EQ(Run("x = 'global x'"), "");
    ASSERT_EQ(m_Group.LoadScript("b.lua"), 1);
    EXPECT_EQ(Eval("_FILE_" + std::to_string(Lua_GetScriptID("b.lua")) + ".seenX"), "global x");
}

TEST_F(Environments, MeHimAndItAreOneValueForAllFiles)
{
    Write("set.lua", "me = 5\nhim = 'h'\nit = true\nMe = 'own'\n");
    Write("read.lua", "gotMe, gotHim, gotIt, gotOwn = me, him, it, Me\n");
    Write("replace.lua", "me = 6\n");

    ASSERT_EQ(m_Group.LoadScript("set.lua"), 1);
    ASSERT_EQ(m_Group.LoadScript("read.lua"), 1);
    EXPECT_EQ(Eval("me"), "5");
    EXPECT_EQ(Eval("him"), "h");
    EXPECT_EQ(Eval("it"), "true");
    EXPECT_EQ(Eval("Me"), "nil"); // the comparison is case-sensitive
    std::string strRead = "_FILE_" + std::to_string(Lua_GetScriptID("read.lua"));
    EXPECT_EQ(Eval(strRead + ".gotMe"), "5");
    EXPECT_EQ(Eval(strRead + ".gotHim"), "h");
    EXPECT_EQ(Eval(strRead + ".gotOwn"), "nil");
    EXPECT_EQ(Eval("rawget(" + strRead + ", 'me')"), "nil");

    ASSERT_EQ(m_Group.LoadScript("replace.lua"), 1);
    ASSERT_EQ(m_Group.LoadScript("read.lua"), 1);
    EXPECT_EQ(Eval("me"), "6");
    EXPECT_EQ(Eval(strRead + ".gotMe"), "6");
}

TEST_F(Environments, NumberKeysAreStoredAsTextAndOtherKeysReadAsNil)
{
    Write("env.lua", "");
    ASSERT_EQ(m_Group.LoadScript("env.lua"), 1);
    ASSERT_EQ(Run("env = Import('env.lua')\n"
                  "env[1] = 'one'\n"
                  "env[true] = 'yes'\n"
                  "_G['2'] = 'global two'\n"),
              "");
    EXPECT_EQ(Eval("rawget(env, '1')"), "one");
    EXPECT_EQ(Eval("rawget(env, 1)"), "nil");
    EXPECT_EQ(Eval("rawget(env, true)"), "yes");
    EXPECT_EQ(Eval("env[2]"), "global two"); // a number reads the global named by its text
    EXPECT_EQ(Eval("env[false]"), "nil");
    EXPECT_EQ(Eval("env[{}]"), "nil");
    EXPECT_EQ(Eval("env.print == print"), "true");
}

TEST_F(Environments, AllEnvironmentsShareOneRegisteredMetatable)
{
    Write("a.lua", "");
    Write("b.lua", "");
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    ASSERT_EQ(m_Group.LoadScript("b.lua"), 1);
    ASSERT_EQ(Run("ma = getmetatable(Import('a.lua'))\nmb = getmetatable(Import('b.lua'))\n"
                  "n = 0 for k in pairs(ma) do n = n + 1 end"),
              "");
    EXPECT_EQ(Eval("ma == mb"), "true");
    EXPECT_EQ(Eval("ma == debug.getregistry()._file_metatable_"), "true");
    EXPECT_EQ(Eval("n"), "2");
    EXPECT_EQ(Eval("type(ma.__index) == 'function' and type(ma.__newindex)"), "function");
}

// The metatable is whatever table the registry holds under its name when an environment is
// made, whatever scripts did to the registry's other slots in between.
TEST_F(Environments, NewEnvironmentsTakeTheMetatableTheRegistryNames)
{
    Write("a.lua", "");
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    ASSERT_EQ(Run("reg = debug.getregistry()\nfirst = reg._file_metatable_"), "");
    struct Case
    {
        const char* pszName;
        const char* pszChange; // run before b.lua loads
        const char* pszExpect; // true afterwards
    };
    const Case cases[] = {
        {"the registry's number slots holding the name overwritten",
         "for k, v in pairs(reg) do\n"
         "  if type(k) == 'number' and v == '_file_metatable_' then reg[k] = 'x' end\n"
         "end",
         "getmetatable(Import('b.lua')) == first"},
        {"a table of the script's own under the name",
         "mine = {__index = function(_, k) return 'mine ' .. k end}\n"
         "reg._file_metatable_ = mine",
         "getmetatable(Import('b.lua')) == mine and Import('b.lua').zz == 'mine zz'"},
        {"no table under the name: a new one is made and registered", "reg._file_metatable_ = 1",
         "getmetatable(Import('b.lua')) == reg._file_metatable_ and\n"
         "  getmetatable(Import('b.lua')) ~= first and Import('b.lua').print == print"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        m_Group.FreeScript("b.lua");
        Write("b.lua", "");
        ASSERT_EQ(Run(c.pszChange), "");
        int nTop = lua_gettop(State());
        ASSERT_EQ(m_Group.LoadScript("b.lua"), 1);
        EXPECT_EQ(lua_gettop(State()), nTop);
        EXPECT_EQ(Eval(c.pszExpect), "true");
    }
}

TEST_F(Environments, CallingTheMetamethodsDirectlyIsHarmless)
{
    Write("a.lua", "");
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    ASSERT_EQ(Run("mt = getmetatable(Import('a.lua'))\n"
                  "mt.__newindex(1, 'x', 2)\n" // not a table: nothing is stored
                  "mt.__newindex(Import('a.lua'))\n"
                  "t = {}\n"
                  "mt.__newindex(t, 'k', 'v')\n"
                  "r1 = mt.__index({}, 'print') == print\n"
                  "r2 = mt.__index({}, 'print', 3)\n"),
              "");
    EXPECT_EQ(Eval("t.k"), "v");
    EXPECT_EQ(Eval("r1"), "true");
    EXPECT_EQ(Eval("r2"), "nil"); // not called as Lua calls it: no key
}
} // namespace
