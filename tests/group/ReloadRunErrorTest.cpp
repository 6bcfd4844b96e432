// A loaded file whose new version raises while it runs keeps its working version, in a
// reloading directory pass and in LoadScript, and is tried again on the next reload.
#include <gtest/gtest.h>

#include <string>

#include "group/GroupFixture.h"

namespace
{
const char* const SHOP = "scripts/shop.lua";
const char* const SHOP_V1 = "function OnOpen() return 'open' end\nprice = 10\nlist = { 1 }\n";
// Raises on its first line, as an edit that compiles and breaks at once.
const char* const SHOP_BROKEN = "x = tonumber(nil) + 1\nfunction OnOpen() return 'new' end\n";

class ReloadRunError : public GroupFixture
{
protected:
    ReloadRunError()
    {
        Write(SHOP, SHOP_V1);
        EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 1, 0), 1);
        EXPECT_EQ(Run("oldShop = Import('scripts/shop.lua')"), "");
        m_Log.Clear();
    }
    void TearDown() override { EXPECT_EQ(lua_gettop(State()), 0); }

    // The error of the broken first line, with its traceback, then the closing line.
    void ExpectRunErrorLogged()
    {
        ASSERT_GE(m_Log.Lines().size(), 2u) << m_Log.Dump();
        const std::string& strError = m_Log.Lines()[0].strText;
        EXPECT_EQ(m_Log.Lines()[0].nLevel, 0);
        EXPECT_EQ(strError.rfind("[Lua] lua_pcall error: [string \"scripts/shop.lua\"]:1: "
                                 "attempt to perform arithmetic on a nil value\nstack traceback:\n",
                                 0),
                  0u)
            << m_Log.Dump();
        EXPECT_EQ(m_Log.Lines()[0].eKind, luahost::log_kind::runtime_error);
        EXPECT_TRUE(m_Log.Has(0, "LoadScript 'scripts/shop.lua' failed!")) << m_Log.Dump();
    }

    // The working version, in the environment it always had.
    void ExpectOldVersion()
    {
        EXPECT_EQ(Eval("Import('scripts/shop.lua') == oldShop"), "true");
        EXPECT_EQ(Eval("oldShop.OnOpen()"), "open");
        EXPECT_EQ(Eval("oldShop.price"), "10");
        EXPECT_EQ(Eval("rawget(oldShop, 'x')"), "nil");
        EXPECT_EQ(m_Group.IsScriptLoaded(SHOP), 1);
        EXPECT_EQ(m_Group.GetFileCount(), 1u);
    }
};

TEST_F(ReloadRunError, AReloadingPassKeepsTheWorkingVersionAndTriesAgain)
{
    Write(SHOP, SHOP_BROKEN);
    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 0, 1), 1);
    ExpectRunErrorLogged();
    ExpectOldVersion();
    ASSERT_EQ(m_Group.GetPassFailedCount(), 1);
    EXPECT_STREQ(m_Group.GetPassFailedScript(0), SHOP);

    // The next reloading pass tries it again: still broken, still kept.
    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 0, 1), 1);
    ExpectRunErrorLogged();
    ExpectOldVersion();

    // Mended: the next reload replaces it with a fresh environment.
    Write(SHOP, "function OnOpen() return 'mended' end\n");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 0, 1), 1);
    EXPECT_EQ(m_Group.GetPassFailedCount(), 0);
    EXPECT_EQ(Eval("Import('scripts/shop.lua').OnOpen()"), "mended");
    EXPECT_EQ(Eval("Import('scripts/shop.lua') == oldShop"), "false");
    EXPECT_EQ(Eval("Import('scripts/shop.lua').price"), "nil");
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
}

TEST_F(ReloadRunError, LoadScriptKeepsTheWorkingVersion)
{
    Write(SHOP, SHOP_BROKEN);
    EXPECT_EQ(m_Group.LoadScript(SHOP), 0);
    ExpectRunErrorLogged();
    ExpectOldVersion();

    // Mended: it runs again in its environment, which keeps the values it does not overwrite.
    Write(SHOP, "function OnOpen() return 'mended' end\n");
    EXPECT_EQ(m_Group.LoadScript(SHOP), 1);
    EXPECT_EQ(Eval("Import('scripts/shop.lua') == oldShop"), "true");
    EXPECT_EQ(Eval("oldShop.OnOpen()"), "mended");
    EXPECT_EQ(Eval("oldShop.price"), "10");
}

// What a new version changed before it raised: its own environment is put back (in place for
// LoadScript, by the old table for a reloading pass), but what it wrote elsewhere stays: the
// shared names, the global table, tables it changed in place.
TEST_F(ReloadRunError, AHalfRunFileKeepsWhatItChangedOutsideItsEnvironment)
{
    Write(SHOP, "price = 99\nextra = 1\nme = 'half'\nrawset(_G, 'leaked', true)\n"
                "table.insert(list, 2)\nfunction OnOpen() return 'new' end\nerror('late')\n");
    EXPECT_EQ(m_Group.LoadScript(SHOP), 0);
    ExpectOldVersion();
    EXPECT_EQ(Eval("rawget(oldShop, 'extra')"), "nil");
    EXPECT_EQ(Eval("me"), "half");
    EXPECT_EQ(Eval("leaked"), "true");
    EXPECT_EQ(Eval("#oldShop.list"), "2"); // changed in place: the same table

    ASSERT_EQ(Run("me = nil leaked = nil"), "");
    Write(SHOP, "price = 99\nme = 'half'\nrawset(_G, 'leaked', true)\n"
                "function OnOpen() return 'new' end\nerror('late')\n");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 0, 1), 1);
    ExpectOldVersion();
    EXPECT_EQ(Eval("me"), "half");
    EXPECT_EQ(Eval("leaked"), "true");
}

// A file that never loaded keeps, as ever, the environment of its failed first run.
TEST_F(ReloadRunError, AFirstLoadThatRaisesKeepsItsNewEnvironment)
{
    Write("scripts/new.lua", "before = 1\nerror('boom')\n");
    EXPECT_EQ(m_Group.LoadScript("scripts/new.lua"), 0);
    EXPECT_EQ(m_Group.IsScriptLoaded("scripts/new.lua"), 1);
    EXPECT_EQ(Eval("Import('scripts/new.lua').before"), "1");
    EXPECT_EQ(m_Group.GetFileCount(), 2u);
}
} // namespace
