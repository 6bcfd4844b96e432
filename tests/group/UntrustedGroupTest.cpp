// A group running scripts it did not write: no precompiled chunk from any file, scripts
// confined to the group's folder, and what scripts make the group hold bounded.
#include "group/GroupFixture.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "LuaTyped.h"
#include "support/ChunkDump.h"

namespace
{
const char* const BINARY_REFUSED = "attempt to load a binary chunk";

// The runtime errors of loads in the log, for failure messages.
std::string LoadErrors(const LogCapture& log)
{
    std::string strErrors;
    for (const LogCapture::Line& line : log.Lines())
        if (line.strText.compare(0, 17, "[Lua] lua_pcall e") == 0)
            strErrors += line.strText.substr(0, 300) + "\n";
    return strErrors;
}

// The files of a folder in the fixture's working folder: "mods" holds what a mod may load,
// "secret.lua" beside it what it must not.
class UntrustedGroup : public GroupFixture
{
protected:
    UntrustedGroup()
    {
        EXPECT_EQ(Run("SEEN = {}"), "");
        Write("secret.lua", "SEEN.secret = (SEEN.secret or 0) + 1\n");
        Write("mods/main.lua", "SEEN.main = (SEEN.main or 0) + 1\n");
        Write("mods/lib/util.lua", "SEEN.util = (SEEN.util or 0) + 1\n");
        Write("mods/mods/nested.lua", "SEEN.nested = (SEEN.nested or 0) + 1\n");
    }

    // A group for untrusted scripts over "mods", with SEEN shared through the global table.
    void OpenSafe(XLuaGroup& group)
    {
        ASSERT_EQ(group.GetScript()->DoBuffer("SEEN = {}", "setup"), 1);
        EXPECT_EQ(group.GetConfinePaths(), 1);
    }

    static std::string EvalIn(XLuaGroup& group, const std::string& strExpr)
    {
        lua_State* L = group.GetScript()->GetLuaState();
        std::string strCode = "return tostring(" + strExpr + ")";
        if (luaL_loadstring(L, strCode.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            std::string strError = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + strError;
        }
        std::string strValue = lua_tostring(L, -1);
        lua_pop(L, 1);
        return strValue;
    }

    // The precompiled form of pszText, made where precompiled chunks are allowed.
    std::string Precompiled(const char* pszText) { return DumpChunk(State(), pszText); }
};

// Every way a file's bytes become a chunk refuses a precompiled one, with loadstring's message.
TEST_F(UntrustedGroup, NoPrecompiledChunkFromAnyFile)
{
    const std::string strChunk = Precompiled("SEEN.binary = (SEEN.binary or 0) + 1");
    ASSERT_FALSE(strChunk.empty());
    Write("mods/bin.lua", strChunk);
    Write("bin.lua", strChunk);

    XLuaGroup safe("mods", KD_LUA_PROFILE_SAFE);
    OpenSafe(safe);
    struct Case
    {
        const char* pszWhat;
        std::function<int()> fnLoad;
    };
    XLuaScript* pScript = safe.GetScript();
    const Case cases[] = {
        {"a pass", [&] { return safe.LoadAllScript() && safe.GetPassFailedCount() == 0; }},
        {"LoadScript", [&] { return safe.LoadScript("mods/bin.lua"); }},
        {"Require", [&] { return pScript->DoBuffer("Require('bin.lua')", "r"); }},
        {"DoScript", [&] { return pScript->DoBuffer("DoScript('bin.lua')", "d"); }},
        {"Import", [&] { return pScript->DoBuffer("assert(Import('bin.lua') == nil)", "i"); }},
        {"DoFile", [&] { return pScript->DoFile("bin.lua"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_Log.Clear();
        c.fnLoad();
        EXPECT_NE(m_Log.Dump().find(BINARY_REFUSED), std::string::npos) << m_Log.Dump();
        EXPECT_EQ(EvalIn(safe, "SEEN.binary"), "nil");
    }
    EXPECT_EQ(lua_gettop(pScript->GetLuaState()), 0);

    // The default profile keeps loading them.
    EXPECT_EQ(m_Group.LoadScript("bin.lua"), 1);
    EXPECT_EQ(Eval("SEEN.binary"), "1");
}

// With the profile for untrusted scripts, a script's path names a file of the group's folder;
// paths that leave the folder are refused with a report, and nothing of them runs.
TEST_F(UntrustedGroup, ScriptsReachOnlyTheGroupsFolder)
{
    XLuaGroup safe("mods", KD_LUA_PROFILE_SAFE);
    OpenSafe(safe);
    XLuaScript* pScript = safe.GetScript();
    EXPECT_EQ(pScript->DoBuffer("Require('lib/util.lua') Require('./lib//util.lua')", "in"), 1);
    EXPECT_EQ(EvalIn(safe, "SEEN.util"), "1");
    EXPECT_EQ(safe.IsScriptLoaded("mods/lib/util.lua"), 1); // the host's spelling of the file
    // "mods/..." names a folder inside "mods": the group's folder is not named again.
    EXPECT_EQ(pScript->DoBuffer("Require('mods/nested.lua')", "nested"), 1);
    EXPECT_EQ(EvalIn(safe, "SEEN.nested"), "1");

    const std::string strAbsolute = "//" + m_Dir.Path().substr(1) + "/secret.lua";
    struct Case
    {
        const char* pszFunction;
        std::string strPath;
        const char* pszReason;
    };
    const Case cases[] = {
        {"Require", "../secret.lua", "'..' climbs out of the group's folder"},
        {"DoScript", "lib/../../secret.lua", "'..' climbs out of the group's folder"},
        {"Import", "..\\secret.lua", "'..' climbs out of the group's folder"},
        {"FreeScript", "../secret.lua", "'..' climbs out of the group's folder"},
        {"Require", strAbsolute, "absolute path"},
        {"Import", strAbsolute, "absolute path"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.strPath);
        m_Log.Clear();
        EXPECT_EQ(pScript->DoBuffer(
                      (std::string("assert(") + c.pszFunction + "([[" + c.strPath + "]]) == nil)")
                          .c_str(),
                      "out"),
                  1);
        EXPECT_TRUE(m_Log.HasPrefix(0, std::string("[script] ") + c.pszFunction + "('" + c.strPath +
                                           "') refused: " + c.pszReason))
            << m_Log.Dump();
    }
    EXPECT_EQ(EvalIn(safe, "SEEN.secret"), "nil");
    EXPECT_EQ(lua_gettop(pScript->GetLuaState()), 0);
}

// Symbolic links inside the folder that lead out of it are refused, naming the path and its
// target; links that stay inside are followed.
TEST_F(UntrustedGroup, LinksLeadingOutOfTheFolderAreRefused)
{
    ASSERT_EQ(symlink("../secret.lua", (m_Dir / "mods/link.lua").c_str()), 0);
    ASSERT_EQ(symlink("..", (m_Dir / "mods/up").c_str()), 0);
    ASSERT_EQ(symlink("lib/util.lua", (m_Dir / "mods/inside.lua").c_str()), 0);
    XLuaGroup safe("mods", KD_LUA_PROFILE_SAFE);
    OpenSafe(safe);
    XLuaScript* pScript = safe.GetScript();
    const char* const OUT[] = {"link.lua", "up/secret.lua"};
    for (const char* pszPath : OUT)
    {
        SCOPED_TRACE(pszPath);
        m_Log.Clear();
        EXPECT_EQ(pScript->DoBuffer((std::string("Require('") + pszPath + "')").c_str(), "l"), 1);
        const std::string strHead = std::string("[script] Require('") + pszPath +
                                    "') refused: 'mods/" + pszPath + "' leads to '" + m_Dir.Path() +
                                    "/secret.lua', outside the group's folder";
        EXPECT_TRUE(m_Log.HasPrefix(0, strHead)) << m_Log.Dump();
    }
    EXPECT_EQ(EvalIn(safe, "SEEN.secret"), "nil");
    EXPECT_EQ(pScript->DoBuffer("Require('inside.lua')", "inside"), 1);
    EXPECT_EQ(EvalIn(safe, "SEEN.util"), "1");
}

// ".." that stays inside is folded before the id: every spelling of a file is one environment.
TEST_F(UntrustedGroup, EverySpellingIsOneEnvironment)
{
    XLuaGroup safe("mods", KD_LUA_PROFILE_SAFE);
    OpenSafe(safe);
    XLuaScript* pScript = safe.GetScript();
    EXPECT_EQ(pScript->DoBuffer("DoScript('main.lua') DoScript('lib/../main.lua')\n"
                                "assert(Import('./lib/..//main.lua') == Import('main.lua'))",
                                "spellings"),
              1);
    EXPECT_EQ(EvalIn(safe, "SEEN.main"), "2");
    EXPECT_EQ(safe.GetFileCount(), 1u);
    EXPECT_EQ(pScript->DoBuffer("FreeScript('lib/../main.lua')", "free"), 1);
    EXPECT_EQ(safe.GetFileCount(), 0u);
}

// A script that fails loads in a loop, with paths of 64 KiB and with paths of files that
// are not there: the group counts every failure but lists only the first ones, each cut, says
// how many it did not list, and logs no line beyond the bound. A confined group refuses the
// long paths at once; another fails their loads.
TEST_F(UntrustedGroup, FailedLoadsAreCountedButListedBounded)
{
    Write("mods/spam.lua", "local p = string.rep('x', 2^16) .. '.lua'\n"
                           "for i = 1, 300 do Require(p .. i) end\n"
                           "for i = 1, 300 do Require('missing' .. i .. '.lua') end\n");
    XLuaGroup safe("mods", KD_LUA_PROFILE_SAFE);
    OpenSafe(safe);
    struct Case
    {
        XLuaGroup* pGroup;
        int nFailed;
    };
    const Case cases[] = {{&safe, 300}, {&m_Group, 600}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nFailed);
        XLuaGroup& group = *c.pGroup;
        // No time limit: instrumented builds run the pass slowly, and its deadline has a test
        // of its own.
        ASSERT_EQ(group.GetScript()->SetLimits({0, 0, 0}), 1);
        m_Log.Clear();
        ASSERT_EQ(group.SetLoadScript("mods/spam.lua"), 1);
        group.LoadScriptTable();
        EXPECT_EQ(group.GetPassLoadedCount(), 1) /* spam.lua itself */ << LoadErrors(m_Log);
        EXPECT_EQ(group.GetPassFailedCount(), c.nFailed);
        ASSERT_NE(group.GetPassFailedScript(luahost::max_pass_failures_listed - 1), nullptr);
        EXPECT_EQ(group.GetPassFailedScript(luahost::max_pass_failures_listed), nullptr);
        for (int i = 0; i < luahost::max_pass_failures_listed; i++)
            EXPECT_LE(strlen(group.GetPassFailedScript(i)), luahost::max_script_path);
        const std::string strUnlisted =
            std::to_string(c.nFailed - luahost::max_pass_failures_listed) +
            " failed loads of the pass not listed (the first " +
            std::to_string(luahost::max_pass_failures_listed) + " are)";
        EXPECT_TRUE(m_Log.Has(1, strUnlisted)) << m_Log.Dump().substr(0, 2000);
        size_t uLongest = 0;
        for (const LogCapture::Line& line : m_Log.Lines())
            uLongest = std::max(uLongest, line.strText.size());
        EXPECT_LE(uLongest, luahost::max_log_line + 48);
    }
}

// A pass is one entry: once its budget ran out, the files left are not loaded, each counted a
// failure, and one line says how many.
TEST_F(UntrustedGroup, APassEndsAtItsDeadline)
{
    Write("pass/a0.lua", "while true do end\n");
    for (int i = 1; i <= 20; i++)
        Write("pass/b" + std::to_string(i) + ".lua", "SEEN.late = (SEEN.late or 0) + 1\n");
    XLuaGroup safe("pass", KD_LUA_PROFILE_SAFE);
    OpenSafe(safe);
    ASSERT_EQ(safe.GetScript()->SetLimits({0, 50, 16 << 20}), 1);
    // a0.lua must come first: the pass loads in ascending id order.
    unsigned long dwFirst = Lua_GetScriptID("pass/a0.lua");
    int nBefore = 0;
    for (int i = 1; i <= 20; i++)
        nBefore += Lua_GetScriptID(("pass/b" + std::to_string(i) + ".lua").c_str()) < dwFirst;
    m_Log.Clear();
    EXPECT_EQ(safe.LoadAllScript(), 1);
    EXPECT_EQ(safe.GetPassFailedCount(), 21 - nBefore);
    EXPECT_TRUE(m_Log.Has(1, std::to_string(20 - nBefore) +
                                 " scripts of the pass not loaded: its budget ran out"))
        << m_Log.Dump();
    EXPECT_EQ(EvalIn(safe, "SEEN.late"), nBefore ? std::to_string(nBefore) : "nil");
    // The next pass has its budget again.
    EXPECT_EQ(safe.LoadScript("pass/b1.lua"), 1);
}

// A script's error of megabytes is logged, and kept for LuaGetLastError, cut at the bound.
TEST_F(UntrustedGroup, LongErrorsAreKeptCut)
{
    XLuaScript* pScript = m_Group.GetScript();
    ASSERT_EQ(pScript->DoBuffer("function Fail() error(string.rep('e', 2^20)) end", "fail"), 1);
    m_Log.Clear();
    EXPECT_FALSE(LuaCall(*pScript, "Fail"));
    EXPECT_LE(strlen(LuaGetLastError(*pScript)), luahost::max_log_line);
    EXPECT_LE(strlen(LuaGetLastTraceback(*pScript)), luahost::max_log_line);
    ASSERT_FALSE(m_Log.Lines().empty());
    EXPECT_LE(m_Log.Lines().back().strText.size(), luahost::max_log_line + 48);
    EXPECT_NE(m_Log.Lines().back().strText.find(" bytes dropped]"), std::string::npos);
}

// The pending table holds a bounded number of paths; the next one is refused with a line.
TEST_F(UntrustedGroup, TheQueueIsBounded)
{
    for (size_t i = 0; i < luahost::max_queued_scripts; i++)
        ASSERT_EQ(m_Group.SetLoadScript(("q/" + std::to_string(i) + ".lua").c_str()), 1) << i;
    m_Log.Clear();
    EXPECT_EQ(m_Group.SetLoadScript("q/one-more.lua"), 0);
    EXPECT_TRUE(m_Log.HasPrefix(1, "Script 'q/one-more.lua' not queued: ")) << m_Log.Dump();
    EXPECT_EQ(m_Group.SetLoadScript("q/0.lua"), 1); // queued already
}

// "//x", "/x" and "x" are one record when they name one file: here the working folder is "/",
// where the absolute path and the relative one meet.
TEST_F(UntrustedGroup, AbsoluteAndRelativeSpellingsOfOneFileAreOneRecord)
{
    Write("dd.lua", "SEEN.dd = (SEEN.dd or 0) + 1\n");
    const std::string strRelative = m_Dir.Path().substr(1) + "/dd.lua";
    const std::string strOne = "/" + strRelative, strTwo = "//" + strRelative;
    InDir inRoot("/");
    EXPECT_EQ(m_Group.LoadScript(strTwo.c_str()), 1);
    EXPECT_TRUE(m_Log.Has(1, "Bad script name : " + strTwo)) << m_Log.Dump();
    for (const std::string& strPath : {strOne, strRelative, strTwo})
    {
        SCOPED_TRACE(strPath);
        EXPECT_EQ(m_Group.IsScriptLoaded(strPath.c_str()), 1);
        EXPECT_EQ(Run("Require([[" + strPath + "]])"), "");
        EXPECT_EQ(Eval("Import([[" + strPath + "]]) ~= nil"), "true");
    }
    EXPECT_EQ(Eval("SEEN.dd"), "1");
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    EXPECT_FALSE(m_Log.HasPrefix(0, "Script '")) << m_Log.Dump(); // no collision reported
    m_Group.FreeScript(strRelative.c_str());
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
}

// A folder that does not exist, or that dropping its leading separator turned into one, fails
// the load with a line naming both spellings; an absolute folder loads, its files keeping their
// absolute paths.
TEST_F(UntrustedGroup, AFolderIsLoadedOrRefused)
{
    const std::string strOne = m_Dir.Path() + "/mods", strTwo = "/" + strOne;
    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory(strOne.c_str(), 1, 0), 0);
    char szDir[1024];
    ASSERT_NE(getcwd(szDir, sizeof(szDir)), nullptr);
    EXPECT_TRUE(m_Log.Has(0, "[Lua] folder '" + strOne + "' not found (opened as '" +
                                 strOne.substr(1) + "' in '" + szDir + "')"))
        << m_Log.Dump();
    XLuaGroup group(strOne.c_str());
    EXPECT_EQ(group.LoadAllScript(), 0);
    EXPECT_EQ(m_Group.LoadScriptInDirectory("nowhere", 1, 0), 0);

    m_Log.Clear();
    EXPECT_EQ(m_Group.LoadScriptInDirectory(strTwo.c_str(), 1, 0), 1);
    EXPECT_EQ(m_Group.GetPassFailedCount(), 0) << m_Log.Dump();
    EXPECT_EQ(m_Group.GetPassLoadedCount(), 3);
    EXPECT_EQ(Eval("SEEN.main"), "1");
    EXPECT_EQ(m_Group.IsScriptLoaded(("/" + strOne + "/main.lua").c_str()), 1);
}
} // namespace
