// Directory loading: the ".lua" rule, load order by id, the two flags, path separators, the
// pending table, passes started from scripts, and a directory that makes the globals strict.
#include "group/GroupFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
class DirectoryLoading : public GroupFixture
{
protected:
    DirectoryLoading() { EXPECT_EQ(Run("LOADED = {}"), ""); }

    // A file that records its name in the global LOADED and its runs in its own environment.
    void WriteRecorder(const std::string& strPath)
    {
        Write(strPath, "table.insert(LOADED, '" + strPath + "')\nruns = (runs or 0) + 1\n");
    }
    std::string Loaded() { return Eval("table.concat(LOADED, ' ')"); }
    std::string Runs(const std::string& strPath)
    {
        return Eval("_FILE_" + std::to_string(Lua_GetScriptID(strPath.c_str())) + ".runs");
    }
};

TEST_F(DirectoryLoading, LoadsInAscendingIdOrder)
{
    for (const char* pszPath : {"scripts/a.lua", "scripts/ab.lua", "scripts/main.lua",
                                "scripts/util.lua", "scripts/zz.lua"})
        WriteRecorder(pszPath);
    lua_State* L = State();

    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 0, 0), 1);
    EXPECT_EQ(Loaded(),
              "scripts/zz.lua scripts/main.lua scripts/util.lua scripts/a.lua scripts/ab.lua");
    EXPECT_EQ(m_Group.GetFileCount(), 5u);
    EXPECT_EQ(lua_gettop(L), 0);
    ASSERT_EQ(m_Log.Lines().size(), 1u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 2);
    EXPECT_EQ(m_Log.Lines()[0].strText, "5 scripts loaded in path 'scripts'!");
}

TEST_F(DirectoryLoading, OnlyExactLuaExtensionsAreQueued)
{
    for (const char* pszPath : {"d/x.lua", "d/y.LUA", "d/z.lua.bak", "d/w.txt", "d/sub.lua/v"})
        WriteRecorder(pszPath);
    WriteRecorder("d/sub/deep.lua"); // the walk goes into subdirectories

    EXPECT_EQ(m_Group.LoadScriptInDirectory("d", 1, 0), 1);
    EXPECT_EQ(Loaded(), "d/x.lua d/sub/deep.lua"); // by id, not by walk order
    EXPECT_TRUE(m_Log.Has(2, "2 scripts loaded in path 'd'!")) << m_Log.Dump();
}

TEST_F(DirectoryLoading, FlagsDecideWhatHappensToLoadedFiles)
{
    WriteRecorder("d/one.lua");
    WriteRecorder("d/two.lua");
    ASSERT_EQ(m_Group.LoadScript("d/one.lua"), 1); // two.lua is not loaded yet
    ASSERT_EQ(Run("_FILE_" + std::to_string(Lua_GetScriptID("d/one.lua")) + ".kept = 'old'"), "");

    struct Case
    {
        int bSkipLoaded;
        int bReload;
        const char* pszSummary;
        const char* pszLoaded; // LOADED after the call
        const char* pszOneRuns;
        const char* pszKept;
    };
    const Case cases[] = {
        // skip: two.lua is new and loads; one.lua is left alone
        {1, 0, "1 scripts loaded in path 'd'!", "d/one.lua d/two.lua", "1", "old"},
        // skip wins over reload; nothing is new
        {1, 1, "0 scripts loaded in path 'd'!", "d/one.lua d/two.lua", "1", "old"},
        // neither: counted, not run again
        {0, 0, "2 scripts loaded in path 'd'!", "d/one.lua d/two.lua", "1", "old"},
        // reload: freed and run again in a fresh environment
        {0, 1, "2 scripts loaded in path 'd'!", "d/one.lua d/two.lua d/one.lua d/two.lua", "1",
         "nil"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(m_Group.LoadScriptInDirectory("d", c.bSkipLoaded, c.bReload), 1);
        std::string strCase = std::to_string(c.bSkipLoaded) + std::to_string(c.bReload);
        EXPECT_TRUE(m_Log.Has(2, c.pszSummary)) << strCase << "\n" << m_Log.Dump();
        EXPECT_EQ(Loaded(), c.pszLoaded) << strCase;
        EXPECT_EQ(Runs("d/one.lua"), c.pszOneRuns) << strCase;
        EXPECT_EQ(Eval("_FILE_" + std::to_string(Lua_GetScriptID("d/one.lua")) + ".kept"),
                  c.pszKept)
            << strCase;
        EXPECT_EQ(m_Group.GetFileCount(), 2u) << strCase;
    }
}

TEST_F(DirectoryLoading, SeparatorsAtEitherEndAreDropped)
{
    WriteRecorder("d/x.lua");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("d/", 1, 0), 1);
    ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 1);
    EXPECT_EQ(m_Log.Lines()[0].strText, "Bad path name : d/");
    EXPECT_EQ(m_Log.Lines()[1].strText, "1 scripts loaded in path 'd/'!");
    EXPECT_EQ(Loaded(), "d/x.lua"); // walked as "d": the id is that of d/x.lua

    // Both ends: the leading one is skipped first, the trailing one is reported without it.
    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory("/d\\", 0, 1), 1);
    ASSERT_EQ(m_Log.Lines().size(), 3u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].strText, "Bad path name : /d\\");
    EXPECT_EQ(m_Log.Lines()[1].strText, "Bad path name : d\\");
    EXPECT_EQ(m_Log.Lines()[2].strText, "1 scripts loaded in path 'd\\'!");
    EXPECT_EQ(Loaded(), "d/x.lua d/x.lua"); // reloaded under the same id

    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory("/", 1, 0), 1);
    EXPECT_TRUE(m_Log.Has(2, "0 scripts loaded in path ''!")) << m_Log.Dump();
    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory("", 1, 0), 0);
    EXPECT_EQ(m_Group.LoadScriptInDirectory(NULL, 1, 0), 0);
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(DirectoryLoading, LoadAllScriptUsesTheConstructorPath)
{
    WriteRecorder("all/x.lua");
    XLuaGroup group("all/");
    ASSERT_EQ(group.GetScript()->DoBuffer("LOADED = {}", "setup"), 1);
    EXPECT_EQ(group.LoadAllScript(), 1);
    EXPECT_EQ(group.LoadAllScript(), 1); // loaded files are left alone
    EXPECT_EQ(group.GetFileCount(), 1u);
    EXPECT_TRUE(m_Log.Has(2, "1 scripts loaded in path 'all/'!")) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has(2, "0 scripts loaded in path 'all/'!")) << m_Log.Dump();
}

TEST_F(DirectoryLoading, PendingTableQueuesOncePerIdAndLoadsWhatIsNotLoaded)
{
    WriteRecorder("q/a.lua");
    WriteRecorder("q/b.lua");
    Write("q/bad.lua", "x = = 1\n");

    EXPECT_EQ(m_Group.SetLoadScript("q/a.lua"), 1);
    EXPECT_EQ(m_Group.SetLoadScript("Q/A.lua"), 1); // same id: the first path stays queued
    EXPECT_EQ(m_Group.SetLoadScript("q/bad.lua"), 1);
    EXPECT_EQ(m_Group.SetLoadScript(""), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("dwScriptID", GROUP_SRC, "XLuaGroup::SetLoadScript"));

    m_Log.Clear();
    m_Group.LoadScriptTable();
    EXPECT_EQ(Loaded(), "q/a.lua");
    EXPECT_TRUE(m_Log.Has(0, "LoadScript 'q/bad.lua' failed!")) << m_Log.Dump();

    // The queue stays: a second pass loads nothing new, but tries the file that failed to
    // compile again.
    m_Log.Clear();
    m_Group.LoadScriptTable();
    EXPECT_EQ(Loaded(), "q/a.lua");
    EXPECT_TRUE(m_Log.Has(0, "LoadScript 'q/bad.lua' failed!")) << m_Log.Dump();
    EXPECT_EQ(Runs("q/a.lua"), "1");

    // A directory load drops what was queued before it.
    EXPECT_EQ(m_Group.SetLoadScript("q/b.lua"), 1);
    Write("other/c.lua", "");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("other", 1, 0), 1);
    m_Group.LoadScriptTable();
    EXPECT_EQ(m_Group.IsScriptLoaded("q/b.lua"), 0);
    EXPECT_EQ(m_Group.IsScriptLoaded("other/c.lua"), 1);
}

// What the pass finds under a queued file's environment global when its turn comes decides:
// a table an earlier file of the pass put there counts as loaded, anything else does not.
TEST_F(DirectoryLoading, AnEarlierFileOfThePassDecidesWhatCountsAsLoaded)
{
    std::vector<std::string> vecPaths = {"s/n1.lua", "s/n2.lua", "s/n3.lua"};
    std::sort(vecPaths.begin(), vecPaths.end(),
              [](const std::string& a, const std::string& b)
              { return Lua_GetScriptID(a.c_str()) < Lua_GetScriptID(b.c_str()); });
    auto EnvName = [](const std::string& strPath)
    { return "_FILE_" + std::to_string(Lua_GetScriptID(strPath.c_str())); };
    Write(vecPaths[0], "table.insert(LOADED, 'first')\n"
                       "_G['" +
                           EnvName(vecPaths[1]) +
                           "'] = { planted = true }\n"
                           "_G['" +
                           EnvName(vecPaths[2]) + "'] = 7\n");
    Write(vecPaths[1], "table.insert(LOADED, 'second')\n");
    Write(vecPaths[2], "table.insert(LOADED, 'third') runs = (runs or 0) + 1\n");

    for (int bSkipLoaded : {0, 1})
    {
        SCOPED_TRACE(bSkipLoaded);
        EXPECT_EQ(Run("LOADED = {} for _, n in ipairs({'" + EnvName(vecPaths[0]) + "', '" +
                      EnvName(vecPaths[1]) + "', '" + EnvName(vecPaths[2]) +
                      "'}) do _G[n] = nil end"),
                  "");
        m_Log.Clear();
        int nTop = lua_gettop(State());
        EXPECT_EQ(m_Group.LoadScriptInDirectory("s", bSkipLoaded, 0), 1);
        EXPECT_EQ(lua_gettop(State()), nTop);
        EXPECT_EQ(Loaded(), "first third");
        EXPECT_EQ(Eval(EnvName(vecPaths[1]) + ".planted"), "true");
        EXPECT_EQ(Runs(vecPaths[2]), "1");
        EXPECT_EQ(m_Group.IsScriptLoaded(vecPaths[1].c_str()), 1);
        EXPECT_TRUE(m_Log.Has(2, "3 scripts loaded in path 's'!")) << m_Log.Dump();
    }
}

// A host function that starts a directory load or a queue pass from a script.
int LuaStartLoad(lua_State* L)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(L);
    const char* pszDir = lua_tostring(L, 1);
    if (pszDir)
    {
        lua_pushinteger(L, pGroup->LoadScriptInDirectory(pszDir, 1, 0));
        return 1;
    }
    pGroup->LoadScriptTable();
    return 0;
}

TEST_F(DirectoryLoading, PassStartedFromARunningPassIsRefused)
{
    // The first file (lowest id) tries to start other loads; the pass goes on undisturbed.
    Write("p/zz.lua", "table.insert(LOADED, 'zz')\n"
                      "inner = StartLoad('other')\n"
                      "StartLoad()\n"
                      "Require('p/main.lua')\n");
    Write("p/main.lua", "table.insert(LOADED, 'main')\n");
    Write("p/a.lua", "table.insert(LOADED, 'a')\n");
    Write("other/x.lua", "table.insert(LOADED, 'x')\n");
    ASSERT_LT(Lua_GetScriptID("p/zz.lua"), Lua_GetScriptID("p/main.lua"));
    ASSERT_LT(Lua_GetScriptID("p/main.lua"), Lua_GetScriptID("p/a.lua"));
    lua_register(State(), "StartLoad", LuaStartLoad);

    EXPECT_EQ(m_Group.LoadScriptInDirectory("p", 1, 0), 1);
    EXPECT_EQ(Loaded(), "zz main a");
    EXPECT_EQ(Eval("_FILE_" + std::to_string(Lua_GetScriptID("p/zz.lua")) + ".inner"), "0");
    EXPECT_TRUE(
        m_Log.HasFailedCheck("!m_bInLoadPass", GROUP_SRC, "XLuaGroup::LoadScriptInDirectory"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.HasFailedCheck("!m_bInLoadPass", GROUP_SRC, "XLuaGroup::LoadScriptTable"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has(2, "3 scripts loaded in path 'p'!")) << m_Log.Dump();

    // Outside a pass, a script may start one.
    m_Log.Clear();
    EXPECT_EQ(Run("assert(StartLoad('other') == 1)"), "");
    EXPECT_EQ(Loaded(), "zz main a x");
    EXPECT_FALSE(m_Log.HasPrefix(3, "ZQLOG_FAILED_JUMP")) << m_Log.Dump();

    // The same for a pass over the queue started by the host.
    Write("q/b.lua", "table.insert(LOADED, 'b') StartLoad() StartLoad('other')\n");
    ASSERT_EQ(m_Group.SetLoadScript("q/b.lua"), 1);
    m_Log.Clear();
    m_Group.LoadScriptTable();
    EXPECT_EQ(Loaded(), "zz main a x b");
    EXPECT_TRUE(m_Log.HasFailedCheck("!m_bInLoadPass", GROUP_SRC, "XLuaGroup::LoadScriptTable"))
        << m_Log.Dump();
    EXPECT_TRUE(
        m_Log.HasFailedCheck("!m_bInLoadPass", GROUP_SRC, "XLuaGroup::LoadScriptInDirectory"))
        << m_Log.Dump();
}

// An early file makes the global table strict (undeclared globals raise on read and write);
// the files after it still get their environments and load.
TEST_F(DirectoryLoading, StrictGlobalsFromAnEarlyFileDoNotStopTheRest)
{
    Write("strict/guard.lua", StrictGlobalsCode());
    Write("strict/init.lua", "settings = { level = 3 }\nme = 'shared'\n");
    Write("strict/shop.lua", "price = 10\nlocal x = undeclared_name\n");
    Write("strict/npc.lua", "local init = Import('strict/init.lua')\n"
                            "level = init.settings.level\n"
                            "Require('strict/init.lua')\n"
                            "table.insert(LOADED, 'npc ' .. me)\n");
    const char* apszOrder[] = {"strict/guard.lua", "strict/init.lua", "strict/shop.lua",
                               "strict/npc.lua"};
    for (int i = 0; i + 1 < 4; i++)
        ASSERT_LT(Lua_GetScriptID(apszOrder[i]), Lua_GetScriptID(apszOrder[i + 1]));
    lua_State* L = State();

    EXPECT_EQ(m_Group.LoadScriptInDirectory("strict", 1, 0), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(Eval("pcall(function() return undeclared_global end)"), "false");
    for (const char* pszPath : apszOrder)
        EXPECT_EQ(m_Group.IsScriptLoaded(pszPath), 1) << pszPath;
    EXPECT_EQ(m_Group.GetFileCount(), 4u);
    EXPECT_TRUE(
        m_Log.HasPrefix(0, "[Lua] lua_pcall error: variable 'undeclared_name' is not declared\n"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has(0, "LoadScript 'strict/shop.lua' failed!"));
    EXPECT_TRUE(m_Log.Has(2, "4 scripts loaded in path 'strict'!"));
    EXPECT_EQ(Eval("LOADED[1]"), "npc shared");
    EXPECT_EQ(Eval("_FILE_" + std::to_string(Lua_GetScriptID("strict/npc.lua")) + ".level"), "3");

    // Reloading the directory frees and recreates every environment under the strict table.
    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory("strict", 0, 1), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 4u);
    EXPECT_EQ(Eval("LOADED[2]"), "npc shared");
    EXPECT_TRUE(m_Log.Has(2, "4 scripts loaded in path 'strict'!")) << m_Log.Dump();
}
// A reload in which the middle file of the load order no longer compiles: it keeps its old
// environment and functions, the others run afresh, and the next reload tries it again.
TEST_F(DirectoryLoading, AReloadKeepsAFileWhoseNewTextDoesNotCompile)
{
    // zz.lua, main.lua and util.lua load in this order.
    const char* const apszFiles[] = {"scripts/zz.lua", "scripts/main.lua", "scripts/util.lua"};
    for (const char* pszPath : apszFiles)
        Write(pszPath, "table.insert(LOADED, '" + std::string(pszPath) +
                           "')\nfunction Version() return 1 end\nkept = (kept or 0) + 1\n");
    ASSERT_EQ(m_Group.LoadScriptInDirectory("scripts", 1, 0), 1);
    ASSERT_EQ(Run("LOADED = {} oldMain = Import('scripts/main.lua')"), "");

    Write("scripts/main.lua", "function Version() return 2 end\nlocal = 1\n");
    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 0, 1), 1);
    EXPECT_EQ(Loaded(), "scripts/zz.lua scripts/util.lua");
    EXPECT_EQ(Eval("Import('scripts/main.lua') == oldMain"), "true");
    EXPECT_EQ(Eval("Import('scripts/main.lua').Version()"), "1");
    EXPECT_EQ(Eval("Import('scripts/main.lua').kept"), "1");
    EXPECT_EQ(Eval("Import('scripts/zz.lua').kept"), "1"); // fresh: the old value is gone
    EXPECT_EQ(m_Group.GetFileCount(), 3u);
    EXPECT_TRUE(m_Log.Has(0, "[Lua] luaL_loadbuffer error: [string \"scripts/main.lua\"]:2: "
                             "'<name>' expected near '='"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has(0, "LoadScript 'scripts/main.lua' failed!"));
    EXPECT_TRUE(m_Log.Has(2, "3 scripts loaded in path 'scripts'!"));
    EXPECT_EQ(m_Group.GetPassFailedCount(), 1);

    // Fixed: the next reload replaces it.
    Write("scripts/main.lua", "function Version() return 3 end\n");
    ASSERT_EQ(Run("LOADED = {}"), "");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("scripts", 0, 1), 1);
    EXPECT_EQ(Eval("Import('scripts/main.lua').Version()"), "3");
    EXPECT_EQ(Eval("Import('scripts/main.lua') == oldMain"), "false");
    EXPECT_EQ(m_Group.GetPassFailedCount(), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 3u);

    // A single LoadScript of a broken text keeps the loaded version too.
    Write("scripts/main.lua", "x = = 1\n");
    EXPECT_EQ(m_Group.LoadScript("scripts/main.lua"), 0);
    EXPECT_EQ(Eval("Import('scripts/main.lua').Version()"), "3");
}

// A file that an earlier file of a reloading pass reaches gets its new version, once, and the
// pass does not run it again at its own turn.
TEST_F(DirectoryLoading, AReloadingPassHandsOutNewVersions)
{
    Write("r/zz.lua", "local main = Import('r/main.lua')\nseen = main.Version()\n"
                      "Require('r/util.lua')\n");
    Write("r/main.lua", "table.insert(LOADED, 'main')\nfunction Version() return 1 end\n");
    Write("r/util.lua", "table.insert(LOADED, 'util')\n");
    ASSERT_LT(Lua_GetScriptID("r/zz.lua"), Lua_GetScriptID("r/main.lua"));
    ASSERT_LT(Lua_GetScriptID("r/main.lua"), Lua_GetScriptID("r/util.lua"));
    ASSERT_EQ(m_Group.LoadScriptInDirectory("r", 1, 0), 1);
    ASSERT_EQ(Loaded(), "main util");

    Write("r/main.lua", "table.insert(LOADED, 'main2')\nfunction Version() return 2 end\n");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("r", 0, 1), 1);
    EXPECT_EQ(Loaded(), "main util main2 util");
    EXPECT_EQ(Eval("Import('r/zz.lua').seen"), "2");
    EXPECT_EQ(m_Group.IsScriptLoaded("r/main.lua"), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 3u);
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 3);
}
} // namespace

namespace
{
// A host function that queues a path from a script: SetLoadScript's result.
int LuaQueueScript(lua_State* L)
{
    lua_pushinteger(L, XLuaGroup::GetThis(L)->SetLoadScript(lua_tostring(L, 1)));
    return 1;
}

// A path "late/<n>.lua" whose id lies below (bBelow) or above dwScriptID.
std::string LatePath(unsigned long dwScriptID, bool bBelow)
{
    for (int i = 0;; i++)
    {
        std::string strPath = "late/" + std::to_string(i) + ".lua";
        unsigned long dwLate = Lua_GetScriptID(strPath.c_str());
        if (bBelow ? dwLate < dwScriptID : dwLate > dwScriptID)
            return strPath;
    }
}
} // namespace

// Many queued paths, more than the pending table keeps in the order queued, load once each in
// ascending id order; of the paths a file queues while the pass runs, those with a higher id
// than its own load in the same pass, the others in the next.
TEST_F(DirectoryLoading, ALargeQueueLoadsInIdOrderWithPathsQueuedDuringThePass)
{
    std::vector<std::string> vecPaths;
    for (int i = 0; i < 300; i++)
        vecPaths.push_back("big/f" + std::to_string(i) + ".lua");
    std::vector<std::string> vecById = vecPaths;
    auto ById = [](const std::string& a, const std::string& b)
    { return Lua_GetScriptID(a.c_str()) < Lua_GetScriptID(b.c_str()); };
    std::sort(vecById.begin(), vecById.end(), ById);
    const std::string& strMiddle = vecById[150];
    const unsigned long dwMiddle = Lua_GetScriptID(strMiddle.c_str());
    const std::string strLow = LatePath(dwMiddle, true), strHigh = LatePath(dwMiddle, false);
    for (const std::string& strPath : vecPaths)
        WriteRecorder(strPath);
    Write(strMiddle, "table.insert(LOADED, '" + strMiddle + "')\n" + "assert(QueueScript('" +
                         strLow + "') == 1)\nassert(QueueScript('" + strHigh + "') == 1)\n");
    WriteRecorder(strLow);
    WriteRecorder(strHigh);
    lua_register(State(), "QueueScript", LuaQueueScript);

    for (const std::string& strPath : vecPaths)
        ASSERT_EQ(m_Group.SetLoadScript(strPath.c_str()), 1) << strPath;
    for (const std::string& strPath : vecById) // each id once: the first spelling stays
        ASSERT_EQ(m_Group.SetLoadScript(("./" + strPath).c_str()), 1) << strPath;
    int nTop = lua_gettop(State());
    m_Group.LoadScriptTable();
    EXPECT_EQ(lua_gettop(State()), nTop);

    std::vector<std::string> vecExpected = vecById;
    vecExpected.push_back(strHigh);
    std::sort(vecExpected.begin(), vecExpected.end(), ById);
    std::string strExpected;
    for (const std::string& strPath : vecExpected)
        strExpected += (strExpected.empty() ? "" : " ") + strPath;
    EXPECT_EQ(Loaded(), strExpected);
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 301);
    EXPECT_EQ(m_Group.IsScriptLoaded(strLow.c_str()), 0);

    m_Group.LoadScriptTable(); // the queue stays: only the path queued too late is new
    EXPECT_EQ(Loaded(), strExpected + " " + strLow);
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 302u);
}
