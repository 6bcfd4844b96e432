// End-to-end: the built luahost command, run as a user runs it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/ChunkDump.h"
#include "support/TempDir.h"

namespace
{
// Starts the luahost binary in a shell once per check and compares its exit code and its two
// output streams with what a user should see. The fixture's Run builds the command line, sends
// each stream to a file in the temporary directory, then reads both files back into a KRun. Tests
// place scripts and packed files in that same directory and can name them by relative path,
// because the command starts there. Files stay between runs of one test, so a later run can dump
// what an earlier one packed.
struct KRun
{
    // -1 when the shell itself did not exit normally. A shell usually reports a child killed by a
    // signal as 128 plus the signal number, so a crash can also show up as a value above 128.
    int nExit;
    std::string strOut;
    std::string strErr;
};

// Reads in binary mode so bytes compare unchanged. A file that cannot be opened yields an empty
// string, the same as an empty file.
std::string ReadAll(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// Single-quotes an argument for sh.
std::string Quote(const std::string& strArg)
{
    std::string strOut = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : strArg)
        strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strOut + "'";
}

class LuahostCommand : public ::testing::Test
{
protected:
    // strArgs reaches the shell as it stands, so callers quote whatever the shell would split or
    // expand. It must hold no zero byte, since system() reads the command only up to the first
    // one.
    KRun Run(const std::string& strArgs)
    {
        std::string strOut = m_Dir / "stdout", strErr = m_Dir / "stderr";
        // The && stops the command from running in the wrong directory when cd fails. Reading from
        // /dev/null gives end of file at once, so a run cannot wait for terminal input.
        std::string strCommand = "cd " + Quote(m_Dir.Path()) + " && " + Quote(LUAHOST_CLI_PATH) +
                                 " " + strArgs + " >" + Quote(strOut) + " 2>" + Quote(strErr) +
                                 " </dev/null";
        int nStatus = system(strCommand.c_str());
        // system() returns a wait status, not the exit code, so it has to be decoded first.
        KRun run = {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, ReadAll(strOut),
                    ReadAll(strErr)};
        return run;
    }

    static bool Contains(const std::string& strText, const std::string& strPart)
    {
        return strText.find(strPart) != std::string::npos;
    }

    TempDir m_Dir;
};

TEST_F(LuahostCommand, ExampleSceneRunsStepByStep)
{
    std::string strScene = std::string(LUAHOST_EXAMPLES_DIR) + "/scene";
    KRun run = Run("run " + Quote(strScene));
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, ReadAll(strScene + "/expected-output.txt"));
    // What the scene does wrong on purpose is logged with a traceback, and nothing else fails.
    EXPECT_TRUE(Contains(run.strErr, "[0] [LUNA]<KHero>:maxhp Error read only!")) << run.strErr;
    EXPECT_TRUE(Contains(run.strErr, "[0] [script] error param when call function Roll(d)"));
    EXPECT_TRUE(Contains(run.strErr, "[2] 4 scripts loaded in path 'scene'!"));
    EXPECT_FALSE(Contains(run.strErr, "failed!")) << run.strErr;

    // --quiet may only thin out the log: the script's own output has to stay identical.
    KRun quiet = Run("run " + Quote(strScene) + " --quiet");
    EXPECT_EQ(quiet.strOut, run.strOut);
    EXPECT_FALSE(Contains(quiet.strErr, "scripts loaded")) << quiet.strErr;
}

TEST_F(LuahostCommand, RunReportsLoadAndCallFailures)
{
    m_Dir.Write("bad.lua", "x = = 1");
    // Loading this file only defines the two functions, so the failures below come from --call.
    // Add also returns type(b) because Lua's + converts numeric strings: the sum would be 5.5 even
    // if 3.5 had arrived as text.
    m_Dir.Write("good.lua", "function Fail() error('boom') end\n"
                            "function Add(a, b) return a + b, type(b), b end\n");

    KRun missing = Run("run no-such-dir");
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_TRUE(Contains(missing.strErr, "no such file or directory 'no-such-dir'"));

    KRun syntax = Run("run bad.lua");
    EXPECT_EQ(syntax.nExit, 1);
    EXPECT_TRUE(Contains(syntax.strErr, "[0] [Lua] luaL_loadbuffer error: [string \"bad.lua\"]:1:"))
        << syntax.strErr;
    EXPECT_TRUE(Contains(syntax.strErr, "[0] LoadScript 'bad.lua' failed!"));

    KRun failing = Run("run good.lua --call Fail");
    EXPECT_EQ(failing.nExit, 1);
    EXPECT_TRUE(Contains(failing.strErr, "[3] [string \"good.lua\"]:1: boom\nstack traceback:"))
        << failing.strErr;
    EXPECT_TRUE(Contains(failing.strErr, "the call to 'Fail' failed"));

    KRun called = Run("run good.lua --call Add 2 3.5 --verbose");
    EXPECT_EQ(called.nExit, 0) << called.strErr;
    // One result per line, with strings in quotes: 2 + 3.5, then the type of b, then b itself.
    EXPECT_EQ(called.strOut, "5.5\n\"number\"\n3.5\n");

    KRun words = Run("run good.lua --call Add 2 x");
    EXPECT_EQ(words.nExit, 1); // 2 + "x" raises in the script
    EXPECT_TRUE(Contains(words.strErr, "attempt to perform arithmetic")) << words.strErr;

    KRun absent = Run("run good.lua --call Nothing");
    EXPECT_EQ(absent.nExit, 1);
    EXPECT_TRUE(Contains(absent.strErr, "no function 'Nothing'"));
}

// --safe runs the scripts as untrusted ones: a precompiled file is refused as loadstring refuses
// one, and the scripts reach only files inside the folder that holds PATH.
TEST_F(LuahostCommand, SafeRunsUntrustedScripts)
{
    lua_State* L = luaL_newstate();
    const std::string strChunk = DumpChunk(L, "function main() return 'bytecode ran' end");
    // The chunk is already copied into a std::string, and closing before the assertion means a
    // failed assertion cannot leak the state.
    lua_close(L);
    ASSERT_FALSE(strChunk.empty());
    m_Dir.Write("secret.lua", "function main() return 'secret ran' end");
    m_Dir.Write("bin/bin.lua", strChunk);
    m_Dir.Write("mod/main.lua", "Require('../secret.lua')\n"
                                "function Main() return os.exit ~= nil, io ~= nil end\n");

    KRun binary = Run("run bin/bin.lua --safe --call main");
    EXPECT_EQ(binary.nExit, 1);
    EXPECT_TRUE(Contains(binary.strErr, "[0] [Lua] luaL_loadbuffer error: attempt to load a "
                                        "binary chunk"))
        << binary.strErr;
    // The same file runs without --safe, which shows that the refusal above comes from the option
    // and not from a broken chunk.
    EXPECT_EQ(Run("run bin/bin.lua --call main").strOut, "\"bytecode ran\"\n");

    KRun confined = Run("run mod --safe --call Main");
    // A refused Require is logged but does not fail the load, so Main is still defined and called.
    // Its two false results mean that os.exit and io are absent.
    EXPECT_EQ(confined.nExit, 0) << confined.strErr;
    EXPECT_EQ(confined.strOut, "false\nfalse\n");
    EXPECT_TRUE(Contains(confined.strErr,
                         "[script] Require('../secret.lua') refused: '..' climbs out of the "
                         "working folder"))
        << confined.strErr;
}

// Numbers print as Lua's tostring writes them, in dump and in run's results.
TEST_F(LuahostCommand, NumbersPrintAsLuaWritesThem)
{
    ASSERT_EQ(Run("pack '{ 10, 70, 1000, 0.5, -3, 1e300 }' numbers.bin").nExit, 0);
    EXPECT_EQ(Run("dump numbers.bin").strOut,
              "{\n  10,\n  70,\n  1000,\n  0.5,\n  -3,\n  1e+300,\n}\n");
    m_Dir.Write("numbers.lua", "function Numbers() return 10, 70, 1000, 0.5 end");
    EXPECT_EQ(Run("run numbers.lua --call Numbers").strOut, "10\n70\n1000\n0.5\n");
}

TEST_F(LuahostCommand, PackThenDumpRoundTrips)
{
    // The doubled backslashes leave \0 as two characters for Lua to interpret, so no real zero
    // byte enters the command line. Keep {} last: the check after the loop reads the first.bin it
    // leaves behind.
    const char* const apszValues[] = {
        "{ 1, 2, { 3, { 4, { deep = true } } }, name = 'hero', [0] = -1.5 }",
        "'zero\\0bytes\\0inside'",
        "{ ['a\\0b'] = 'c\\0d', [1e300] = 1/0, [-7] = -1/0, x = 0/0 }",
        "42",
        "{}",
    };
    for (const char* pszValue : apszValues)
    {
        KRun pack = Run("pack " + Quote(pszValue) + " first.bin");
        ASSERT_EQ(pack.nExit, 0) << pszValue << pack.strErr;
        KRun dump = Run("dump first.bin");
        ASSERT_EQ(dump.nExit, 0) << pszValue << dump.strErr;

        // The dump is Lua text for the same value: packing it again dumps the same text.
        KRun repack = Run("pack " + Quote(dump.strOut) + " second.bin");
        ASSERT_EQ(repack.nExit, 0) << dump.strOut << repack.strErr;
        // Comparing text instead of values also covers 0/0, which is not equal to itself in Lua.
        EXPECT_EQ(Run("dump second.bin").strOut, dump.strOut) << pszValue;
    }
    EXPECT_EQ(Run("dump first.bin").strOut, "{}\n");
    // Within double quotes the shell keeps the backslash before 0, so Lua sees 'a\0b'. The dump
    // writes the zero byte with three digits, so a digit after it could not be read as part of the
    // escape.
    Run("pack \"'a\\0b'\" zero.bin");
    EXPECT_EQ(Run("dump zero.bin").strOut, "\"a\\000b\"\n");
}

TEST_F(LuahostCommand, DumpRefusesBadFilesInOneLine)
{
    ASSERT_EQ(Run("pack '{ 1, 2, { name = \"x\" } }' good.bin").nExit, 0);
    std::string strGood = ReadAll(m_Dir / "good.bin");
    // One byte short, so the file is well formed right up to its end.
    m_Dir.Write("truncated.bin", strGood.substr(0, strGood.size() - 1));
    m_Dir.Write("garbage.bin", "\x01\x02\xff garbage");
    // The length 3 keeps the zero byte, where a plain C string would stop. "ab" is appended
    // separately because a and b are hex digits and would be read as part of the \x00 escape.
    m_Dir.Write("badlength.bin", std::string("s\xff\x00", 3) + "ab");
    m_Dir.Write("empty.bin", "");

    for (const char* pszFile :
         {"truncated.bin", "garbage.bin", "badlength.bin", "empty.bin", "missing.bin"})
    {
        KRun run = Run(std::string("dump ") + pszFile);
        EXPECT_EQ(run.nExit, 1) << pszFile;
        EXPECT_EQ(run.strOut, "") << pszFile;
        // Exactly one newline means that the whole complaint fits on one line.
        EXPECT_EQ(std::count(run.strErr.begin(), run.strErr.end(), '\n'), 1) << run.strErr;
        EXPECT_TRUE(Contains(run.strErr, pszFile)) << run.strErr;
    }
}

TEST_F(LuahostCommand, UsageAndHelp)
{
    struct Case
    {
        const char* pszArgs;
        int nExit;
        const char* pszInOut;
        const char* pszInErr;
    };
    // Misuse of the command line exits with 2, unlike the 1 that the tests above expect from a
    // failed load, call or dump. Requested help exits with 0 and is looked for on stdout, while
    // usage errors are looked for on stderr.
    const Case aCases[] = {
        {"", 2, "", "usage: luahost run PATH"},
        {"frob", 2, "", "unknown command 'frob'"},
        {"run", 2, "", "usage: luahost run PATH"},
        {"run a b", 2, "", "usage: luahost run PATH"},
        {"run x --call", 2, "", "usage: luahost run PATH"},
        {"pack onlyone", 2, "", "usage: luahost pack EXPR FILE"},
        {"dump", 2, "", "usage: luahost dump FILE"},
        {"--help", 0, "Example:", ""},
        {"run --help", 0, "Example:", ""},
        {"pack --help", 0, "Example:", ""},
        {"dump --help", 0, "Example:", ""},
    };
    for (const Case& c : aCases)
    {
        KRun run = Run(c.pszArgs);
        EXPECT_EQ(run.nExit, c.nExit) << c.pszArgs;
        EXPECT_TRUE(Contains(run.strOut, c.pszInOut)) << c.pszArgs << ": " << run.strOut;
        EXPECT_TRUE(Contains(run.strErr, c.pszInErr)) << c.pszArgs << ": " << run.strErr;
    }
}
} // namespace
