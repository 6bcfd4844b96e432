// The group's record of its files: an id belongs to the first file that took it, a colliding
// path is refused everywhere without touching that file, and the file count follows only what
// the group itself loaded and freed.
#include "group/GroupFixture.h"

namespace
{
// Two paths with the same id.
struct KPair
{
    const char* pszFirst;
    const char* pszSecond;
};
const KPair PAIRS[] = {
    {"scripts/buspbwqg.lua", "scripts/pwppnffj.lua"},
    {"scripts/event/shop_oktpcx.lua", "scripts/skill/boss_bjhoqw.lua"},
};

class LoadedFiles : public GroupFixture
{
protected:
    LoadedFiles() { EXPECT_EQ(Run("RAN = {}"), ""); }

    // A file that notes each run in the global RAN and keeps its name in its environment.
    void WriteNoting(const std::string& strPath)
    {
        Write(strPath, "RAN[#RAN + 1] = '" + strPath + "'\nname = '" + strPath + "'\n");
    }
    std::string Ran() { return Eval("table.concat(RAN, ' ')"); }
    std::string Refusal(const KPair& pair)
    {
        return std::string("Script '") + pair.pszSecond + "' refused: its id " +
               std::to_string(Lua_GetScriptID(pair.pszFirst)) + " belongs to '" + pair.pszFirst +
               "'";
    }
    std::string EnvOf(const char* pszPath)
    {
        return "_FILE_" + std::to_string(Lua_GetScriptID(pszPath));
    }
};

TEST_F(LoadedFiles, ThePairsCollide)
{
    for (const KPair& pair : PAIRS)
        EXPECT_EQ(Lua_GetScriptID(pair.pszFirst), Lua_GetScriptID(pair.pszSecond))
            << pair.pszSecond;
    EXPECT_EQ(Lua_GetScriptID("scripts/buspbwqg.lua"), 1364435288u);
    EXPECT_EQ(Lua_GetScriptID("scripts/event/shop_oktpcx.lua"), 80717024u);
}

// Every way in refuses the second path and leaves the first file as it was.
TEST_F(LoadedFiles, ASecondPathWithTheIdIsRefusedEverywhere)
{
    lua_State* L = State();
    for (const KPair& pair : PAIRS)
    {
        SCOPED_TRACE(pair.pszSecond);
        WriteNoting(pair.pszFirst);
        WriteNoting(pair.pszSecond);
        ASSERT_EQ(m_Group.LoadScript(pair.pszFirst), 1);
        m_Log.Clear();

        EXPECT_EQ(m_Group.LoadScript(pair.pszSecond), 0);
        ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
        EXPECT_EQ(m_Log.Lines()[0].nLevel, 0);
        EXPECT_EQ(m_Log.Lines()[0].strText, Refusal(pair));
        EXPECT_EQ(m_Log.Lines()[1].strText,
                  std::string("LoadScript '") + pair.pszSecond + "' failed!");

        const std::string strSecond = std::string("'") + pair.pszSecond + "'";
        EXPECT_EQ(Run("Require(" + strSecond + ") DoScript(" + strSecond + ")"), "");
        EXPECT_EQ(Eval("Import(" + strSecond + ")"), "nil");
        EXPECT_EQ(m_Group.IsScriptLoaded(pair.pszSecond), 0);
        m_Group.GetScriptEnv(pair.pszSecond);
        EXPECT_TRUE(lua_isnil(L, -1));
        lua_pop(L, 1);
        EXPECT_EQ(m_Group.SetLoadScript(pair.pszSecond), 0);
        m_Group.FreeScript(pair.pszSecond);
        EXPECT_TRUE(m_Log.Has(0, Refusal(pair))) << m_Log.Dump();

        // The first file: still loaded, run once, its environment under the unchanged name.
        EXPECT_EQ(m_Group.IsScriptLoaded(pair.pszFirst), 1);
        EXPECT_EQ(Eval(EnvOf(pair.pszFirst) + ".name"), pair.pszFirst);
        EXPECT_EQ(Eval("Import('" + std::string(pair.pszFirst) + "').name"), pair.pszFirst);
        EXPECT_EQ(lua_gettop(L), 0);
    }
    EXPECT_EQ(Ran(), "scripts/buspbwqg.lua scripts/event/shop_oktpcx.lua");
    EXPECT_EQ(m_Group.GetFileCount(), 2u);

    // Once the first file is freed the id is free for the second.
    m_Group.FreeScript(PAIRS[0].pszFirst);
    EXPECT_EQ(m_Group.LoadScript(PAIRS[0].pszSecond), 1);
    EXPECT_EQ(Eval(EnvOf(PAIRS[0].pszFirst) + ".name"), PAIRS[0].pszSecond);
    EXPECT_EQ(m_Group.LoadScript(PAIRS[0].pszFirst), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 2u);
}

// In one directory the first path in walk order keeps the id; the other is reported and
// counted as a failure of the pass, and GetFileCount agrees with what is loaded.
TEST_F(LoadedFiles, ADirectoryWithAPairLoadsTheFirstAndReportsTheSecond)
{
    for (const KPair& pair : PAIRS)
    {
        WriteNoting(pair.pszFirst);
        WriteNoting(pair.pszSecond);
    }
    WriteNoting("scripts/other.lua");

    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 1, 0), 1);
    EXPECT_TRUE(m_Log.Has(2, "5 scripts loaded in path 'scripts'!")) << m_Log.Dump();
    for (const KPair& pair : PAIRS)
    {
        EXPECT_TRUE(m_Log.Has(0, Refusal(pair))) << m_Log.Dump();
        EXPECT_EQ(m_Group.IsScriptLoaded(pair.pszFirst), 1);
    }
    EXPECT_EQ(m_Group.GetFileCount(), 3u);
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 3);
    ASSERT_EQ(m_Group.GetPassFailedCount(), 2);
    EXPECT_STREQ(m_Group.GetPassFailedScript(0), "scripts/pwppnffj.lua");
    EXPECT_STREQ(m_Group.GetPassFailedScript(1), "scripts/skill/boss_bjhoqw.lua");
    EXPECT_EQ(Eval("#RAN"), "3");

    // A second pass over the same directory refuses the second paths again.
    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 1, 0), 1);
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 0);
    EXPECT_EQ(m_Group.GetPassFailedCount(), 2);
    EXPECT_TRUE(m_Log.Has(2, "2 scripts loaded in path 'scripts'!")) << m_Log.Dump();
}

// Queued files keep their ids the same way: the first queued one wins.
TEST_F(LoadedFiles, TheQueueRefusesASecondPathWithAQueuedId)
{
    const KPair& pair = PAIRS[1];
    WriteNoting(pair.pszFirst);
    WriteNoting(pair.pszSecond);
    EXPECT_EQ(m_Group.SetLoadScript(pair.pszFirst), 1);
    EXPECT_EQ(m_Group.SetLoadScript("Scripts\\Event\\Shop_Oktpcx.lua"), 1); // the same file
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
    EXPECT_EQ(m_Group.SetLoadScript(pair.pszSecond), 0);
    EXPECT_TRUE(m_Log.Has(0, Refusal(pair))) << m_Log.Dump();
    m_Group.LoadScriptTable();
    EXPECT_EQ(Ran(), pair.pszFirst);
}

// A script cannot move the count: clearing its own global, planting one, freeing either.
TEST_F(LoadedFiles, ScriptsCannotMoveTheFileCount)
{
    const std::string strId = std::to_string(Lua_GetScriptID("vanish.lua"));
    Write("vanish.lua", "runs = (runs or 0) + 1\nrawset(_G, '_FILE_" + strId + "', nil)\n");
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(m_Group.LoadScript("vanish.lua"), 1);
    EXPECT_EQ(Run("DoScript('vanish.lua') Require('vanish.lua')"), "");
    EXPECT_EQ(m_Group.IsScriptLoaded("vanish.lua"), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 1u); // loaded once by the group, never freed by it
    m_Group.FreeScript("vanish.lua");
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
    m_Group.FreeScript("vanish.lua");
    EXPECT_EQ(m_Group.GetFileCount(), 0u);

    // A planted environment is removed by FreeScript, but was never counted.
    const std::string strPlanted = std::to_string(Lua_GetScriptID("planted.lua"));
    ASSERT_EQ(Run("rawset(_G, '_FILE_" + strPlanted + "', {})"), "");
    EXPECT_EQ(m_Group.IsScriptLoaded("planted.lua"), 1);
    EXPECT_EQ(Run("FreeScript('planted.lua')"), "");
    EXPECT_EQ(m_Group.IsScriptLoaded("planted.lua"), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 0u); // not 4294967295

    // A file loaded into a planted table is the group's from then on.
    Write("planted.lua", "mine = true\n");
    ASSERT_EQ(Run("rawset(_G, '_FILE_" + strPlanted + "', { before = 1 })"), "");
    EXPECT_EQ(m_Group.LoadScript("planted.lua"), 1);
    EXPECT_EQ(Eval("Import('planted.lua').before"), "1");
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    m_Group.FreeScript("planted.lua");
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
}

// The record belongs to a state: after Setup the old files neither hold their ids nor count
// down, while the count itself keeps its value, as Setup always did.
TEST_F(LoadedFiles, AFreshStateStartsAFreshRecord)
{
    const KPair& pair = PAIRS[0];
    WriteNoting(pair.pszFirst);
    WriteNoting(pair.pszSecond);
    ASSERT_EQ(m_Group.LoadScript(pair.pszFirst), 1);
    ASSERT_EQ(m_Group.Setup(), 1);
    ASSERT_EQ(Run("RAN = {}"), "");
    m_Group.FreeScript(pair.pszFirst);
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    EXPECT_EQ(m_Group.LoadScript(pair.pszSecond), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 2u);
    EXPECT_EQ(m_Group.LoadScript(pair.pszFirst), 0);
    EXPECT_EQ(Ran(), pair.pszSecond);
}

// Loading and freeing over and over keeps the record small and correct.
TEST_F(LoadedFiles, ManyLoadsAndFreesKeepTheRecordRight)
{
    for (int i = 0; i < 50; i++)
        Write("many/f" + std::to_string(i) + ".lua", "n = (n or 0) + 1\n");
    for (int nRound = 0; nRound < 40; nRound++)
    {
        for (int i = 0; i < 50; i++)
            ASSERT_EQ(m_Group.LoadScript(("many/f" + std::to_string(i) + ".lua").c_str()), 1);
        for (int i = 0; i < 50; i += 2)
            m_Group.FreeScript(("many/f" + std::to_string(i) + ".lua").c_str());
        ASSERT_EQ(m_Group.GetFileCount(), 25u) << nRound;
        for (int i = 1; i < 50; i += 2)
            m_Group.FreeScript(("many/./F" + std::to_string(i) + ".lua").c_str());
        ASSERT_EQ(m_Group.GetFileCount(), 0u) << nRound;
    }
    EXPECT_EQ(m_Group.LoadScript("many/f7.lua"), 1);
    EXPECT_EQ(Eval("Import('many/f7.lua').n"), "1");
}
} // namespace
