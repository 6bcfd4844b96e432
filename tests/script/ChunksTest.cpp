// Loading and running script text and files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Script.h"
#include "support/ChunkDump.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Feeds good, broken and missing script text to one state, through LoadBuffer, DoBuffer and
// DoFile, and checks the return value, the stack height and the captured log lines. File tests
// write their scripts into the fixture folder and then make it the working directory, so that
// relative names reach them. The log level tells the failures apart: 3 for an error from Lua, 1
// for a bad file name, 0 for a file that could not be read. A last test repeats the file runs with
// the other form of chunk names, for a single script and for a group.
const char* const SRC = "Script.cpp";

// Members are built in declaration order: the log capture comes first, so it is there while the
// state opens and closes, and L must follow m_Script, which it is read from.
class Chunks : public ::testing::Test
{
protected:
    Chunks() : m_Script(1), L(m_Script.GetLuaState()) {}

    // Runs with the working directory in the fixture folder, for relative paths.
    struct InDir
    {
        explicit InDir(const std::string& strDir)
        {
            // With a null buffer getcwd allocates one of the right size by malloc, hence the free
            // in the destructor.
            m_pszOld = getcwd(NULL, 0);
            EXPECT_EQ(chdir(strDir.c_str()), 0);
        }
        // An InDir is a local of the test body, so the old directory is back before the fixture's
        // members are destroyed.
        ~InDir()
        {
            EXPECT_EQ(chdir(m_pszOld), 0);
            free(m_pszOld);
        }
        char* m_pszOld;
    };

    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
    TempDir m_Dir;
};

TEST_F(Chunks, LoadBufferLeavesOneChunkOrNothing)
{
    // The length passed leaves out the literal's terminating zero: 14 bytes in the array, 13 of
    // text.
    unsigned char abyText[] = "return 40 + 2";
    ASSERT_EQ(m_Script.LoadBuffer(abyText, sizeof(abyText) - 1, "bytes"), 1);
    ASSERT_EQ(lua_gettop(L), 1);
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tonumber(L, -1), 42);
    lua_settop(L, 0);

    // Nothing stays behind after a compile error: the message goes to the log and not to the
    // stack.
    EXPECT_EQ(m_Script.LoadBuffer("return return", "broken"), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    ASSERT_EQ(m_Log.Lines().size(), 1u);
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 3);
    EXPECT_EQ(m_Log.Lines()[0].strText, "[string \"broken\"]:1: unexpected symbol near 'return'\n");
}

TEST_F(Chunks, LoadBufferTakesPrecompiledChunks)
{
    // A dump is binary and may hold zero bytes, so its size goes along with it.
    std::string strDump = DumpChunk(L, "return 'dumped'");
    ASSERT_FALSE(strDump.empty());

    ASSERT_EQ(m_Script.LoadBuffer(reinterpret_cast<unsigned char*>(&strDump[0]),
                                  static_cast<unsigned int>(strDump.size()), "dump"),
              1);
    lua_call(L, 0, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "dumped");
}

TEST_F(Chunks, DoBufferKeepsStackWhateverHappens)
{
    struct Case
    {
        const char* pszText;
        int nExpected;
        size_t nLogLines;
    };
    // Three results are dropped on success; a syntax error, a raised error and an index of nil
    // each give 0 and one log line.
    const Case aCases[] = {
        {"return 1, 2, 3", 1, 0},
        {"x = (", 0, 1},
        {"error('runtime')", 0, 1},
        {"local t = nil; return t.field", 0, 1},
    };
    // A value of the caller's own tells a restored stack from a cleared one: the height must come
    // back to 1, not 0.
    lua_pushstring(L, "below");
    for (const Case& c : aCases)
    {
        m_Log.Clear();
        EXPECT_EQ(m_Script.DoBuffer(c.pszText, "case"), c.nExpected) << c.pszText;
        EXPECT_EQ(lua_gettop(L), 1) << c.pszText;
        EXPECT_EQ(m_Log.Lines().size(), c.nLogLines) << c.pszText << m_Log.Dump();
    }
    EXPECT_STREQ(lua_tostring(L, 1), "below");
}

TEST_F(Chunks, RuntimeErrorIsLoggedOnceWithTraceback)
{
    ASSERT_EQ(m_Script.DoBuffer("local function inner() error('deep') end\ninner()", "tb"), 0);
    ASSERT_EQ(m_Log.Lines().size(), 1u);
    const LogCapture::Line& line = m_Log.Lines()[0];
    EXPECT_EQ(line.nLevel, 3);
    // rfind with position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(line.strText.rfind("[string \"tb\"]:1: deep\nstack traceback:", 0), 0u)
        << line.strText;
    EXPECT_NE(line.strText.find("in function 'inner'"), std::string::npos) << line.strText;
    EXPECT_EQ(line.strText.back(), '\n');
}

TEST_F(Chunks, NonStringErrorValue)
{
    // A table has no text to log, so a fixed message takes its place.
    ASSERT_EQ(m_Script.DoBuffer("error({})", "tbl"), 0);
    EXPECT_TRUE(m_Log.Has(3, "(error object is not a string)\n")) << m_Log.Dump();
}

TEST_F(Chunks, DoFileRunsFileAndEmptyFile)
{
    // Paths are relative to the working directory: a leading separator is dropped.
    m_Dir.Write("sub/ok.lua", "ran = (ran or 0) + 1\nreturn 'ignored'");
    m_Dir.Write("empty.lua", "");
    InDir inDir(m_Dir.Path());

    EXPECT_EQ(m_Script.DoFile("sub/ok.lua"), 1);
    EXPECT_EQ(m_Script.DoFile("empty.lua"), 1); // an empty file is an empty chunk
    EXPECT_EQ(lua_gettop(L), 0);
    // The file counts its runs in a global, so 1 means that it ran exactly once.
    EXPECT_EQ(m_Script.DoBuffer("assert(ran == 1)", "check"), 1);
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(Chunks, DoFileReportsMissingFile)
{
    EXPECT_EQ(m_Script.DoFile("no-such-file.lua"), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    // Two lines for one failure: the open that failed, then the load that gave up.
    ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_TRUE(m_Log.Has(0, "Failed to open file: no-such-file.lua"));
    EXPECT_EQ(m_Log.Lines()[1].nLevel, 0);
    EXPECT_EQ(m_Log.Lines()[1].strText.rfind("[script] file 'no-such-file.lua' read failed!", 0),
              0u);

    m_Log.Clear();
    InDir inDir(m_Dir.Path());
    m_Dir.MakeDir("folder");
    EXPECT_EQ(m_Script.DoFile("folder"), 0); // a directory is no file
    EXPECT_TRUE(m_Log.HasPrefix(0, "Failed to open file: ")) << m_Log.Dump();
}

TEST_F(Chunks, DoFileDropsOneLeadingSeparator)
{
    // The script raises on purpose, as its error message shows the chunk name. The 0 from DoFile
    // thus comes from running the file, not from failing to find it.
    m_Dir.Write("lead.lua", "error('from lead')");
    InDir inDir(m_Dir.Path());

    EXPECT_EQ(m_Script.DoFile("/lead.lua"), 0);
    EXPECT_TRUE(m_Log.Has(1, "Bad file name: /lead.lua")) << m_Log.Dump();
    // The shortened name is the chunk name in the error.
    EXPECT_TRUE(m_Log.HasPrefix(3, "[string \"lead.lua\"]:1: from lead")) << m_Log.Dump();

    m_Log.Clear();
    // A backslash counts as a separator too; the file is absent, so the shortened name shows up in
    // the read failure.
    EXPECT_EQ(m_Script.DoFile("\\missing.lua"), 0);
    EXPECT_TRUE(m_Log.Has(1, "Bad file name: \\missing.lua"));
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script] file 'missing.lua' read failed!")) << m_Log.Dump();
}

TEST_F(Chunks, DoFileCompileErrorIsReportedTwice)
{
    m_Dir.Write("bad.lua", "local = 1");
    InDir inDir(m_Dir.Path());
    EXPECT_EQ(m_Script.DoFile("bad.lua"), 0);
    // The compile error comes first, at level 3, then the file's own line at level 0.
    ASSERT_EQ(m_Log.Lines().size(), 2u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].nLevel, 3);
    EXPECT_EQ(m_Log.Lines()[0].strText.rfind("[string \"bad.lua\"]:1:", 0), 0u);
    EXPECT_TRUE(m_Log.HasPrefix(0, "[script] file 'bad.lua' read failed!"));
}

TEST_F(Chunks, DoFileWithNullName)
{
    EXPECT_EQ(m_Script.DoFile(NULL), 0);
    // The name is checked in _LoadFile, so the log names that function and not DoFile.
    EXPECT_TRUE(m_Log.HasFailedCheck("pszFileName", SRC, "XLuaScript::_LoadFile")) << m_Log.Dump();
    EXPECT_EQ(lua_gettop(L), 0);
}
} // namespace

namespace
{
// With file chunk names a file's errors name it as Lua names files, path:line:, and its
// source is "@path"; by default they stay [string "path"]:line:. The same holds for a group's
// files, and the choice outlives Init.
TEST_F(Chunks, FileChunkNamesInLuaFileForm)
{
    ASSERT_EQ(mkdir((m_Dir / "scripts").c_str(), 0755), 0);
    // The source is stored before the error is raised, so it can be read after the failed run.
    ASSERT_TRUE(m_Dir.WriteFile("scripts/main.lua", "source = debug.getinfo(1, 'S').source\n"
                                                    "error('boom')"));
    InDir inDir(m_Dir.Path());
    EXPECT_EQ(m_Script.GetFileChunkNames(), 0);
    EXPECT_EQ(m_Script.DoFile("scripts/main.lua"), 0);
    EXPECT_NE(m_Log.Dump().find("3: [string \"scripts/main.lua\"]:2: boom"), std::string::npos)
        << m_Log.Dump();

    m_Script.SetFileChunkNames(1);
    ASSERT_EQ(m_Script.Init(), 1);
    EXPECT_EQ(m_Script.GetFileChunkNames(), 1);
    m_Log.Clear();
    EXPECT_EQ(m_Script.DoFile("/scripts/main.lua"), 0); // the separator is dropped as before
    EXPECT_NE(m_Log.Dump().find("3: scripts/main.lua:2: boom"), std::string::npos) << m_Log.Dump();
    // Init has run again since the fixture read L, so the state is fetched anew.
    lua_State* L2 = m_Script.GetLuaState();
    lua_getglobal(L2, "source");
    EXPECT_STREQ(lua_tostring(L2, -1), "@scripts/main.lua");
    lua_pop(L2, 1);

    XLuaGroup group("");
    // The group has a script of its own, which needs the setting separately.
    group.GetScript()->SetFileChunkNames(1);
    m_Log.Clear();
    EXPECT_EQ(group.LoadScript("scripts/main.lua"), 0);
    EXPECT_TRUE(m_Log.HasPrefix(0, "[Lua] lua_pcall error: scripts/main.lua:2: boom"))
        << m_Log.Dump();
    // Leaves the file's environment on top of the stack; source is read from there, since a
    // group's file does not write to the fixture's globals.
    group.GetScriptEnv("scripts/main.lua");
    lua_getfield(group.GetScript()->GetLuaState(), -1, "source");
    EXPECT_STREQ(lua_tostring(group.GetScript()->GetLuaState(), -1), "@scripts/main.lua");
}
} // namespace
