// Loading a file into its environment, freeing it, testing it, pushing it; the log lines and
// stack heights of each path.
#include "group/GroupFixture.h"
#include "support/ChunkDump.h"

namespace
{
// Follows a file through the host's calls: LoadScript reads and compiles it, gives it an
// environment stored as a global named after its id, and runs it there; IsScriptLoaded and
// GetScriptEnv look that table up, and FreeScript drops it. How far a load got decides what
// remains: a file that is missing or does not compile leaves nothing, one that raises while
// running leaves its environment. The tests also hold each path to its exact log lines and to an
// unchanged Lua stack.
class ScriptLoading : public GroupFixture
{
protected:
    // Gives the global under which a file's environment is stored, so a test can read it without
    // Import, which might load the file; "a.lua" gives _FILE_754485911.
    std::string EnvName(const char* pszPath)
    {
        return "_FILE_" + std::to_string(Lua_GetScriptID(pszPath));
    }
};

TEST_F(ScriptLoading, LoadsRunsAndCountsOnce)
{
    Write("a.lua", "runs = (runs or 0) + 1\n");
    lua_State* L = State();
    // A value already on the stack stands in for the host's own data; the height of 1 at the end
    // shows that the loads neither popped it nor left anything above it.
    lua_pushinteger(L, 7);

    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 0);
    EXPECT_EQ(m_Group.LoadScript("a.lua"), 1);
    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    // Loaded again: same environment, runs again, counted once.
    EXPECT_EQ(m_Group.LoadScript("a.lua"), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    EXPECT_EQ(Eval(EnvName("a.lua") + ".runs"), "2");

    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(ScriptLoading, LeadingSeparatorsAreSkippedOnce)
{
    Write("a.lua", "x = 1\n");
    EXPECT_EQ(m_Group.LoadScript("/a.lua"), 1);
    ASSERT_EQ(m_Log.Lines().size(), 1u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 1);
    EXPECT_EQ(m_Log.Lines()[0].strText, "Bad script name : /a.lua");
    EXPECT_EQ(Eval("_FILE_754485911.x"), "1");

    // "//a.lua" is what LoadScript opens it as: the absolute path /a.lua, another file than
    // a.lua with the same id, which a.lua holds. The id of "/a.lua" is not consulted.
    m_Log.Clear();
    EXPECT_EQ(m_Group.IsScriptLoaded("//a.lua"), 0);
    EXPECT_TRUE(m_Log.Has(1, "Bad file name : //a.lua")) << m_Log.Dump();
    // 1514300596 is the id that the hash gives the raw text "//a.lua". A table planted under that
    // name must not make the path count as loaded, while "/a.lua" still finds the environment of
    // a.lua.
    ASSERT_EQ(Run("rawset(_G, '_FILE_1514300596', {})"), "");
    EXPECT_EQ(m_Group.IsScriptLoaded("//a.lua"), 0);
    EXPECT_EQ(m_Group.IsScriptLoaded("/a.lua"), 1);
}

TEST_F(ScriptLoading, DoubleSeparatorOpensTheRestAndHashesWithoutTheSecond)
{
    // LoadScript drops the first separator and opens the rest; the id then drops the second.
    // An absolute path into the fixture folder shows it with a real file.
    const std::string strAbs = m_Dir.Path() + "/a.lua";
    Write("a.lua", "x = 'abs'\n");
    const std::string strDouble = "/" + strAbs;

    EXPECT_EQ(m_Group.LoadScript(strDouble.c_str()), 1);
    // Each dropped separator is reported where it is dropped: first by LoadScript with the full
    // text, then by the hash with what LoadScript left.
    ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].strText, "Bad script name : " + strDouble);
    EXPECT_EQ(m_Log.Lines()[1].nLevel, 1);
    EXPECT_EQ(m_Log.Lines()[1].strText, "Bad file name : " + strAbs);
    // The hash would skip the leading separator anyway, so starting after it gives the same id
    // without another warning.
    EXPECT_EQ(Eval(EnvName(strAbs.c_str() + 1) + ".x"), "abs");
}

TEST_F(ScriptLoading, SyntaxErrorCreatesNoEnvironment)
{
    Write("bad.lua", "x = = 1\n");
    lua_State* L = State();
    // Compiling comes before the environment is made, so a syntax error leaves no table, no count
    // and nothing on the stack.
    EXPECT_EQ(m_Group.LoadScript("bad.lua"), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 0);
    EXPECT_EQ(m_Log.Lines()[0].strText,
              "[Lua] luaL_loadbuffer error: [string \"bad.lua\"]:1: unexpected symbol near '='");
    EXPECT_EQ(m_Log.Lines()[1].nLevel, 0);
    EXPECT_EQ(m_Log.Lines()[1].strText, "LoadScript 'bad.lua' failed!");
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
    EXPECT_EQ(m_Group.IsScriptLoaded("bad.lua"), 0);
}

TEST_F(ScriptLoading, RuntimeErrorKeepsTheEnvironment)
{
    Write("fail.lua", "before = 1\nerror('boom')\nafter = 1\n");
    lua_State* L = State();
    EXPECT_EQ(m_Group.LoadScript("fail.lua"), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 0);
    EXPECT_EQ(m_Log.Lines()[0].strText.substr(0, m_Log.Lines()[0].strText.find('\n')),
              "[Lua] lua_pcall error: [string \"fail.lua\"]:2: boom");
    EXPECT_NE(m_Log.Lines()[0].strText.find("\nstack traceback:\n"), std::string::npos);
    EXPECT_EQ(m_Log.Lines()[1].strText, "LoadScript 'fail.lua' failed!");
    // The environment is stored before the chunk runs, so the file counts as loaded although
    // LoadScript returned 0. What ran before the error stays, and the line after it never ran.
    EXPECT_EQ(m_Group.IsScriptLoaded("fail.lua"), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    EXPECT_EQ(Eval(EnvName("fail.lua") + ".before"), "1");
    EXPECT_EQ(Eval(EnvName("fail.lua") + ".after"), "nil");
}

TEST_F(ScriptLoading, ErrorValueWithoutTextIsNamed)
{
    // A table has no text to report, so the log line carries a fixed placeholder instead of a
    // message.
    Write("table.lua", "error({})\n");
    EXPECT_EQ(m_Group.LoadScript("table.lua"), 0);
    EXPECT_TRUE(m_Log.Has(0, "[Lua] lua_pcall error: err_info=NULL")) << m_Log.Dump();
}

TEST_F(ScriptLoading, MissingFileEmptyFileAndPrecompiledChunk)
{
    EXPECT_EQ(m_Group.LoadScript("missing.lua"), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("piFile", GROUP_SRC, "XLuaGroup::Lua_LoadFileChunk"))
        << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has(0, "LoadScript 'missing.lua' failed!"));
    EXPECT_EQ(m_Group.GetFileCount(), 0u);

    m_Log.Clear();
    Write("empty.lua", "");
    EXPECT_EQ(m_Group.LoadScript("empty.lua"), 1);
    // next ignores metatables, so nil means that the environment holds no keys of its own, even
    // though globals can be read through it.
    EXPECT_EQ(Eval("next(" + EnvName("empty.lua") + ")"), "nil");

    lua_State* L = State();
    std::string strDump = DumpChunk(L, "dumped = 'yes'");
    ASSERT_FALSE(strDump.empty());
    Write("dumped.lua", strDump);
    // Precompiled code takes the same route as source, and its global assignment lands in the
    // file's environment.
    EXPECT_EQ(m_Group.LoadScript("dumped.lua"), 1);
    EXPECT_EQ(Eval(EnvName("dumped.lua") + ".dumped"), "yes");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(ScriptLoading, NullOrEmptyPath)
{
    EXPECT_EQ(m_Group.LoadScript(NULL), 0);
    EXPECT_TRUE(m_Log.Lines().empty());
    // The empty path has id 0, which IsScriptLoaded reports as a failed check, while FreeScript
    // ignores it silently. The log is cleared in between so that the second case is judged alone.
    EXPECT_EQ(m_Group.IsScriptLoaded(""), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("dwScriptID", GROUP_SRC, "XLuaGroup::IsScriptLoaded"));
    m_Log.Clear();
    m_Group.FreeScript("");
    EXPECT_TRUE(m_Log.Lines().empty());
}

TEST_F(ScriptLoading, FreeScriptCountsDownOnceAndLeavesTheTableIntact)
{
    Write("a.lua", "function Get() return value end\nvalue = 'kept'\n");
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    // This reference keeps the environment alive once FreeScript has dropped the group's own, so
    // the function can be called afterwards.
    ASSERT_EQ(Run("held = Import('a.lua')"), "");
    lua_State* L = State();
    lua_pushnil(L);

    m_Group.FreeScript("a.lua");
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 0);
    // Freeing a file twice, or one that was never loaded, must not take the count below zero.
    m_Group.FreeScript("a.lua");
    m_Group.FreeScript("never.lua");
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(Eval("held.Get()"), "kept"); // functions still run in the old environment

    // A later load makes a fresh environment.
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    EXPECT_EQ(Eval("held == " + EnvName("a.lua")), "false");
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
}

TEST_F(ScriptLoading, GetScriptEnvPushesExactlyOneValue)
{
    Write("a.lua", "x = 3\n");
    lua_State* L = State();
    // A file that is not loaded still pushes a value, nil, so the caller can pop one in either
    // case.
    m_Group.GetScriptEnv("a.lua");
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    m_Group.GetScriptEnv("a.lua");
    m_Group.GetScriptEnv(Lua_GetScriptID("a.lua"));
    ASSERT_EQ(lua_gettop(L), 3);
    EXPECT_TRUE(lua_istable(L, 2));
    EXPECT_TRUE(lua_rawequal(L, 2, 3));
    lua_getfield(L, 3, "x");
    EXPECT_EQ(lua_tointeger(L, -1), 3);
    // The suffix picks the overload that takes an id, since a plain 0 converts equally well to a
    // null path. The final height of 5 is nil, the environment twice, the field x and this nil.
    m_Group.GetScriptEnv(0ul);
    EXPECT_TRUE(lua_isnil(L, -1));
    EXPECT_EQ(lua_gettop(L), 5);
}

// The group's own globals bypass a strict global table: without raw access the lookup of a new
// file's environment raises outside any protected call and the host aborts.
TEST_F(ScriptLoading, StrictGlobalTableDoesNotSeeTheGroupsGlobals)
{
    Write("a.lua", "x = 1\n");
    Write("b.lua", "y = undeclared\n");
    ASSERT_EQ(Run(StrictGlobalsCode()), "");
    // Proves that the strict table is in force; without this the checks below would pass for the
    // wrong reason.
    ASSERT_EQ(Run("probe = 1"), "[string \"probe = 1\"]:1: assign to undeclared variable 'probe'")
        << "the fixture is not strict";
    lua_State* L = State();

    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 0);
    m_Group.GetScriptEnv("a.lua");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(m_Group.LoadScript("a.lua"), 1);
    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 1);
    m_Group.FreeScript("a.lua");
    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
    EXPECT_EQ(lua_gettop(L), 0);

    // Reads that fall through to the global table still see the metatable.
    m_Log.Clear();
    // Assigning y would stay in the file's environment, but reading an undeclared name goes on to
    // the global table, whose metatable raises. The error is caught and logged, and the
    // environment remains.
    EXPECT_EQ(m_Group.LoadScript("b.lua"), 0);
    EXPECT_TRUE(
        m_Log.HasPrefix(0, "[Lua] lua_pcall error: variable 'undeclared' is not declared\n"))
        << m_Log.Dump();
    EXPECT_EQ(m_Group.IsScriptLoaded("b.lua"), 1);
    EXPECT_EQ(XLuaGroup::GetThis(L), &m_Group);
}

TEST_F(ScriptLoading, WithoutAStateNothingHappens)
{
    Write("a.lua", "");
    // The file exists on disk, so the failed load below comes from the missing state and not from
    // a missing file.
    m_Group.Clear();
    EXPECT_EQ(m_Group.LoadScript("a.lua"), 0);
    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 0);
    m_Group.FreeScript("a.lua");
    m_Group.GetScriptEnv("a.lua");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
}
// A runtime error two loads deep is logged with the traceback through both files.
TEST_F(ScriptLoading, RuntimeErrorsCarryTheirTraceback)
{
    Write("outer.lua", "Require('inner.lua')\n");
    Write("inner.lua", "local function Fail() error('deep') end\nFail()\n");
    // The outer file succeeds because Require logs the inner failure and returns instead of
    // raising it again.
    EXPECT_EQ(m_Group.LoadScript("outer.lua"), 1);
    const LogCapture::Line* pLine = NULL;
    for (const LogCapture::Line& line : m_Log.Lines())
        if (line.strText.compare(0, 22, "[Lua] lua_pcall error:") == 0)
            pLine = &line;
    ASSERT_NE(pLine, nullptr) << m_Log.Dump();
    EXPECT_EQ(pLine->nLevel, 0);
    const std::string& strText = pLine->strText;
    EXPECT_EQ(strText.substr(0, strText.find('\n')),
              "[Lua] lua_pcall error: [string \"inner.lua\"]:1: deep");
    for (const char* pszFrame :
         {"stack traceback:", "in function 'Fail'", "[string \"inner.lua\"]:2: in main chunk",
          "in function 'Require'", "[string \"outer.lua\"]:1: in main chunk"})
        EXPECT_NE(strText.find(pszFrame), std::string::npos) << pszFrame << "\n" << strText;
    EXPECT_TRUE(m_Log.Has(0, "LoadScript 'inner.lua' failed!"));
}

// A missing file names itself, as given and as opened, with the folder it was looked for in.
TEST_F(ScriptLoading, AMissingFileNamesItself)
{
    // With a null buffer getcwd allocates the result itself, so it is copied into the string and
    // then freed here.
    char* pszDir = getcwd(NULL, 0);
    const std::string strDir = pszDir;
    free(pszDir);
    struct Case
    {
        const char* pszCode;
        const char* pszGiven;
        const char* pszOpened;
    };
    // The opened name has its "./" parts, doubled separators and leading separator removed:
    // "/x/./gone.lua" becomes "x/gone.lua". The not-found line gives both spellings, the closing
    // line only the opened one.
    const Case cases[] = {
        {"Require('./lib//missing.lua')", "./lib//missing.lua", "lib/missing.lua"},
        {"Import('gone.lua')", "gone.lua", "gone.lua"},
        {"DoScript('/x/./gone.lua')", "/x/./gone.lua", "x/gone.lua"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszCode);
        m_Log.Clear();
        EXPECT_EQ(Run(c.pszCode), "");
        EXPECT_TRUE(m_Log.HasFailedCheck("piFile", GROUP_SRC, "XLuaGroup::Lua_LoadFileChunk"));
        EXPECT_TRUE(m_Log.Has(0, std::string("[Lua] script '") + c.pszGiven +
                                     "' not found (opened as '" + c.pszOpened + "' in '" + strDir +
                                     "')"))
            << m_Log.Dump();
        EXPECT_TRUE(m_Log.Has(0, std::string("LoadScript '") + c.pszOpened + "' failed!"));
    }
}
} // namespace
