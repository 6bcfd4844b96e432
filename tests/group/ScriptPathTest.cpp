// One spelling per file ("./", repeated separators), and the confinement of script-side loads
// to the working folder.
#include "group/GroupFixture.h"

namespace
{
class ScriptPath : public GroupFixture
{
protected:
    ScriptPath() { EXPECT_EQ(Run("SEEN = { runs = 0 }"), ""); }
};

// Every spelling reaches the one file: it runs once, under the id of its plain path.
TEST_F(ScriptPath, SpellingsOfAPathAreOneFile)
{
    Write("scripts/a.lua", "SEEN.runs = SEEN.runs + 1\nname = 'a'\n");
    const char* const apszSpellings[] = {
        "scripts/a.lua",         "scripts/./a.lua",  "./scripts/a.lua",  "scripts//a.lua",
        ".//scripts/.//./a.lua", "/./scripts/a.lua", "scripts/.\\a.lua",
    };
    const std::string strEnv = "_FILE_" + std::to_string(Lua_GetScriptID("scripts/a.lua"));
    for (const char* pszPath : apszSpellings)
    {
        SCOPED_TRACE(pszPath);
        const std::string strQuoted = std::string("[[") + pszPath + "]]";
        EXPECT_EQ(Run("Require(" + strQuoted + ")"), "");
        EXPECT_EQ(Eval("SEEN.runs"), "1");
        EXPECT_EQ(m_Group.IsScriptLoaded(pszPath), 1);
        EXPECT_EQ(Eval("Import(" + strQuoted + ") == " + strEnv), "true");
        EXPECT_EQ(m_Group.GetFileCount(), 1u);
    }
    EXPECT_EQ(Eval(strEnv + ".name"), "a");

    // Freeing by any spelling frees the one file; loading by another runs it afresh.
    m_Group.FreeScript("./scripts//a.lua");
    EXPECT_EQ(m_Group.IsScriptLoaded("scripts/a.lua"), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
    EXPECT_EQ(m_Group.LoadScript("scripts/./a.lua"), 1);
    EXPECT_EQ(Eval("SEEN.runs"), "2");
    EXPECT_FALSE(m_Log.HasPrefix(0, "")) << m_Log.Dump();
}

// A group made for "./scripts" loads the same files that scripts name as "scripts/...".
TEST_F(ScriptPath, AGroupForDotSlashScriptsRunsEachFileOnce)
{
    Write("scripts/a.lua", "SEEN.runs = SEEN.runs + 1\n");
    Write("scripts/main.lua", "Require('scripts/a.lua') Require('scripts//a.lua')\n");
    XLuaGroup group("./scripts");
    ASSERT_EQ(group.GetScript()->DoBuffer("SEEN = { runs = 0 }", "setup"), 1);
    EXPECT_EQ(group.LoadAllScript(), 1);
    lua_State* L = group.GetScript()->GetLuaState();
    lua_getglobal(L, "SEEN");
    lua_getfield(L, -1, "runs");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 2);
    EXPECT_EQ(group.GetFileCount(), 2u);
    EXPECT_EQ(group.IsScriptLoaded("scripts/a.lua"), 1);
    EXPECT_EQ(group.GetPassLoadedCount(), 2);
    EXPECT_EQ(group.GetPassFailedCount(), 0);
}

// What each spelling is taken as: the same id and file, or another. A ".." folds the name
// before it, so every spelling of a file names one environment; one that has no name before it
// stays.
TEST_F(ScriptPath, DotSegmentsRepeatedSeparatorsAndFoldedNamesGo)
{
    struct Case
    {
        const char* pszPath;
        const char* pszSame; // the plain path it must share the environment with
        int bSame;
    };
    const Case cases[] = {
        {"x//a.lua", "x/a.lua", 1},       {"./a.lua", "a.lua", 1},
        {"x/./a.lua", "x/a.lua", 1},      {"X\\A.lua", "x/a.lua", 1}, // the id's own rules stay
        {"x/.a.lua", "x/a.lua", 0},       {"x/../a.lua", "a.lua", 1},
        {"x/y\\../../a.lua", "a.lua", 1}, {"w/x/../../a.lua", "a.lua", 1},
        {"x/a.lua/.", "x/a.lua", 0},      {"x/a.lua/..", "x/a.lua", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszPath);
        ASSERT_EQ(m_Group.Setup(), 1);
        Write(c.pszSame, "");
        ASSERT_EQ(m_Group.LoadScript(c.pszSame), 1);
        EXPECT_EQ(m_Group.IsScriptLoaded(c.pszPath), c.bSame);
    }
}

// "//a.lua" names the absolute path /a.lua, for every operation alike: Require of it twice
// does not run the file twice.
TEST_F(ScriptPath, ADoubleLeadingSeparatorIsOneFileForEveryOperation)
{
    Write("a.lua", "SEEN.runs = SEEN.runs + 1\n");
    const std::string strDouble = "/" + m_Dir.Path() + "/a.lua";
    EXPECT_EQ(Run("Require('" + strDouble + "') Require('" + strDouble + "')"), "");
    EXPECT_EQ(Eval("SEEN.runs"), "1");
    EXPECT_EQ(m_Group.IsScriptLoaded(strDouble.c_str()), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    m_Group.FreeScript(strDouble.c_str());
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
}

class Confinement : public GroupFixture
{
protected:
    // The working folder is "work" inside the fixture's folder; "outside.lua" lies above it.
    Confinement()
    {
        EXPECT_EQ(Run("SEEN = {}"), "");
        Write("outside.lua", "SEEN.out = (SEEN.out or 0) + 1\n");
        Write("work/in.lua", "SEEN.inside = (SEEN.inside or 0) + 1\n");
        Write("work/sub/deep.lua", "SEEN.deep = (SEEN.deep or 0) + 1\n");
    }
};

TEST_F(Confinement, OffByDefaultScriptsReachAnyPath)
{
    InDir inWork(m_Dir.Path() + "/work");
    EXPECT_EQ(m_Group.GetConfinePaths(), 0);
    EXPECT_EQ(Run("Require('../outside.lua') DoScript('sub/../../outside.lua')"), "");
    EXPECT_EQ(Eval("SEEN.out"), "2");
    EXPECT_EQ(Eval("Import('//" + m_Dir.Path().substr(1) + "/outside.lua') ~= nil"), "true");
}

TEST_F(Confinement, PathsThatLeaveTheFolderAreRefused)
{
    InDir inWork(m_Dir.Path() + "/work");
    m_Group.SetConfinePaths(1);
    EXPECT_EQ(m_Group.GetConfinePaths(), 1);
    const char* const CLIMBS = "'..' climbs out of the working folder";
    const std::string strAbsolute = "//" + m_Dir.Path().substr(1) + "/outside.lua";
    struct Case
    {
        const char* pszFunction;
        std::string strPath;
        const char* pszReason;
    };
    const Case cases[] = {
        {"Require", "../outside.lua", CLIMBS},
        {"DoScript", "sub/../../outside.lua", CLIMBS},
        {"Import", "./sub/..//../outside.lua", CLIMBS},
        {"Require", "..\\outside.lua", CLIMBS},
        {"Require", "..", CLIMBS},
        {"Require", strAbsolute, "absolute path"},
        {"DoScript", strAbsolute, "absolute path"},
        {"Import", strAbsolute, "absolute path"},
        {"Import", "/\\" + m_Dir.Path().substr(1) + "/outside.lua", "absolute path"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.strPath);
        m_Log.Clear();
        EXPECT_EQ(Run(std::string("assert(") + c.pszFunction + "([[" + c.strPath + "]]) == nil)"),
                  "");
        const std::string strHead = std::string("[script] ") + c.pszFunction + "('" + c.strPath +
                                    "') refused: " + c.pszReason + "\nstack traceback:";
        EXPECT_TRUE(m_Log.HasPrefix(0, strHead)) << m_Log.Dump();
    }
    EXPECT_EQ(Eval("SEEN.out"), "nil");
    EXPECT_EQ(m_Group.GetFileCount(), 0u);

    // Inside the folder, ".." that stays in it and the one leading separator are fine; the
    // host's own loads are not confined.
    m_Log.Clear();
    EXPECT_EQ(Run("Require('sub/../in.lua') Require('/sub/deep.lua') DoScript('./in.lua')"), "");
    EXPECT_EQ(Eval("SEEN.inside"), "2");
    EXPECT_EQ(Eval("SEEN.deep"), "1");
    EXPECT_FALSE(m_Log.HasPrefix(0, "[script]")) << m_Log.Dump();
    EXPECT_EQ(m_Group.LoadScript("../outside.lua"), 1);
    EXPECT_EQ(Eval("SEEN.out"), "1");

    m_Group.SetConfinePaths(0);
    EXPECT_EQ(Run("DoScript('../outside.lua')"), "");
    EXPECT_EQ(Eval("SEEN.out"), "2");
}
} // namespace

// A group for untrusted scripts confines their loads from the start; the host may still lift it.
TEST(ScriptPathSafeProfile, SafeProfileConfinesScriptLoads)
{
    XLuaGroup safe(NULL, KD_LUA_PROFILE_SAFE);
    EXPECT_EQ(safe.GetConfinePaths(), 1);
    XLuaGroup trusted(NULL);
    EXPECT_EQ(trusted.GetConfinePaths(), 0);
    safe.SetConfinePaths(0);
    EXPECT_EQ(safe.GetConfinePaths(), 0);
}
