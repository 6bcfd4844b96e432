// What a pass tells the host: the loads that succeeded and the files that failed, for
// directory loads, LoadAllScript and LoadScriptTable; and a directory of thousands of files in
// which none is skipped, run twice or lost on reload.
#include "group/GroupFixture.h"

#include <algorithm>
#include <set>
#include <vector>

namespace
{
class PassResults : public GroupFixture
{
protected:
    std::vector<std::string> Failed()
    {
        std::vector<std::string> vecFailed;
        for (int i = 0; i < m_Group.GetPassFailedCount(); i++)
            vecFailed.push_back(m_Group.GetPassFailedScript(i) ? m_Group.GetPassFailedScript(i)
                                                               : "(null)");
        return vecFailed;
    }
};

TEST_F(PassResults, EveryKindOfFailureIsCountedAndListed)
{
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 0);
    EXPECT_EQ(m_Group.GetPassFailedCount(), 0);
    EXPECT_EQ(m_Group.GetPassFailedScript(0), nullptr);

    Write("d/good.lua", "Require('d/extra/missing.lua')\n");
    Write("d/syntax.lua", "x = = 1\n");
    Write("d/raises.lua", "error('boom')\n");
    Write("d/buspbwqg.lua", "");
    Write("d/pwppnffj.lua", "");
    ASSERT_EQ(Lua_GetScriptID("d/buspbwqg.lua"), Lua_GetScriptID("d/pwppnffj.lua"));

    EXPECT_EQ(m_Group.LoadScriptInDirectory("d", 1, 0), 1);
    EXPECT_TRUE(m_Log.Has(2, "5 scripts loaded in path 'd'!")) << m_Log.Dump();
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 2); // good.lua and buspbwqg.lua
    const std::vector<std::string> vecExpected = {"d/pwppnffj.lua", "d/extra/missing.lua",
                                                  "d/raises.lua", "d/syntax.lua"};
    std::vector<std::string> vecFailed = Failed();
    EXPECT_EQ(std::set<std::string>(vecFailed.begin(), vecFailed.end()),
              std::set<std::string>(vecExpected.begin(), vecExpected.end()));
    EXPECT_EQ(m_Group.GetPassFailedCount(), 4);
    EXPECT_EQ(m_Group.GetPassFailedScript(-1), nullptr);
    EXPECT_EQ(m_Group.GetPassFailedScript(4), nullptr);

    // LoadAllScript is such a pass too, and so is LoadScriptTable; each starts afresh.
    XLuaGroup group("d");
    EXPECT_EQ(group.LoadAllScript(), 1);
    EXPECT_EQ(group.GetPassLoadedCount(), 2);
    EXPECT_EQ(group.GetPassFailedCount(), 4);

    ASSERT_EQ(m_Group.SetLoadScript("d/syntax.lua"), 1);
    ASSERT_EQ(m_Group.SetLoadScript("d/good.lua"), 1); // loaded already: not loaded again
    m_Group.LoadScriptTable();
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 0);
    EXPECT_EQ(Failed(), std::vector<std::string>{"d/syntax.lua"});
}

// Loads that the files of a pass make count for it; loads outside a pass do not touch it.
TEST_F(PassResults, LoadsMadeByScriptsDuringAPassCount)
{
    Write("p/a.lua", "Require('lib/x.lua') DoScript('lib/x.lua') Import('lib/./y.lua')\n");
    Write("lib/x.lua", "");
    Write("lib/y.lua", "error('y fails')\n");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("p", 0, 0), 1);
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 3); // a.lua, x.lua twice
    EXPECT_EQ(Failed(), std::vector<std::string>{"lib/y.lua"});

    EXPECT_EQ(m_Group.LoadScript("lib/y.lua"), 0);
    EXPECT_EQ(m_Group.LoadScript("lib/x.lua"), 1);
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 3);
    EXPECT_EQ(m_Group.GetPassFailedCount(), 1);
}

// Thousands of files in nested folders, one colliding pair among them: every other file runs
// exactly once, in its own environment; one failure, the second of the pair.
class ThousandsOfFiles : public PassResults
{
protected:
    static constexpr int FILES = 3000;

    static std::string PathOf(int i)
    {
        return "big/dir" + std::to_string(i % 37) + "/sub" + std::to_string(i % 5) + "/file" +
               std::to_string(i) + ".lua";
    }
    void WriteAll()
    {
        std::set<unsigned long> setIds;
        for (int i = 0; i < FILES; i++)
        {
            std::string strPath = PathOf(i);
            ASSERT_TRUE(setIds.insert(Lua_GetScriptID(strPath.c_str())).second) << strPath;
            Write(strPath, "RUNS[" + std::to_string(i) + "] = (RUNS[" + std::to_string(i) +
                               "] or 0) + 1\nmine = " + std::to_string(i) +
                               "\nfunction Get() return 'v1', mine end\n");
        }
        Write("big/buspbwqg.lua", "me = 'first'\n");
        Write("big/pwppnffj.lua", "me = 'second'\n");
    }
    // "" when file i ran nRuns times, else what is wrong.
    std::string CheckRuns(int nRuns)
    {
        return Eval("(function() local n = 0 for i = 0, " + std::to_string(FILES - 1) +
                    " do if RUNS[i] ~= " + std::to_string(nRuns) +
                    " then return 'file ' .. i .. ' ran ' .. tostring(RUNS[i]) end n = n + 1 end "
                    "return n end)()");
    }
};

TEST_F(ThousandsOfFiles, NoneIsSkippedRunTwiceOrLostOnReload)
{
    WriteAll();
    ASSERT_EQ(Run("RUNS = {}"), "");
    EXPECT_EQ(m_Group.LoadScriptInDirectory("big", 1, 0), 1);
    EXPECT_EQ(CheckRuns(1), std::to_string(FILES));
    EXPECT_EQ(Eval("me"), "first");
    EXPECT_EQ(m_Group.GetFileCount(), static_cast<unsigned int>(FILES + 1));
    EXPECT_EQ(m_Group.GetPassLoadedCount(), FILES + 1);
    EXPECT_EQ(Failed(), std::vector<std::string>{"big/pwppnffj.lua"});
    EXPECT_TRUE(m_Log.Has(2, std::to_string(FILES + 2) + " scripts loaded in path 'big'!"));

    // The file in the middle of the load order gains a syntax error; the reload keeps its
    // old version and reloads every other file in a fresh environment.
    std::vector<std::pair<unsigned long, int>> vecOrder;
    for (int i = 0; i < FILES; i++)
        vecOrder.push_back({Lua_GetScriptID(PathOf(i).c_str()), i});
    std::sort(vecOrder.begin(), vecOrder.end());
    const int nMiddle = vecOrder[FILES / 2].second;
    const std::string strMiddle = PathOf(nMiddle);
    Write(strMiddle, "function Get( return 'v2' end\n");
    ASSERT_EQ(Run("RUNS = {}"), "");
    m_Log.Clear();

    EXPECT_EQ(m_Group.LoadScriptInDirectory("big", 0, 1), 1);
    EXPECT_EQ(Eval("RUNS[" + std::to_string(nMiddle) + "]"), "nil");
    EXPECT_EQ(Run("RUNS[" + std::to_string(nMiddle) + "] = 1"), "");
    EXPECT_EQ(CheckRuns(1), std::to_string(FILES));
    EXPECT_EQ(Eval("Import('" + strMiddle + "').Get()"), "v1");
    EXPECT_EQ(Eval("select(2, Import('" + strMiddle + "').Get())"), std::to_string(nMiddle));
    EXPECT_EQ(m_Group.GetFileCount(), static_cast<unsigned int>(FILES + 1));
    EXPECT_EQ(m_Group.GetPassLoadedCount(), FILES); // all but the middle file and the pair's
    EXPECT_EQ(Failed(), (std::vector<std::string>{"big/pwppnffj.lua", strMiddle}));
    EXPECT_TRUE(m_Log.HasPrefix(0, "[Lua] luaL_loadbuffer error: [string \"" + strMiddle + "\"]"))
        << m_Log.Dump().substr(0, 2000);
}
} // namespace
