// Library profiles: what each opens, what the profile for untrusted scripts takes out and what a
// refused feature reports; after each refusal an ordinary call must still work.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
// Runs code that must succeed, then an ordinary call.
void ExpectRuns(XLuaScript& script, const std::string& strCode)
{
    // The height on entry is the reference, not zero, so a caller may already hold values on the
    // stack; both runs together must leave it as they found it.
    int nTop = lua_gettop(script.GetLuaState());
    EXPECT_EQ(script.DoBuffer(strCode.c_str(), "case"), 1) << strCode;
    // Filling a small table needs allocation and the interpreter loop, so this fails if the case
    // before it left the state unusable even though its own asserts passed.
    EXPECT_EQ(script.DoBuffer("local t = {} for i = 1, 10 do t[i] = i end", "after"), 1);
    EXPECT_EQ(lua_gettop(script.GetLuaState()), nTop);
}

struct KCase
{
    const char* pszCode; // asserts in Lua what the profile offers
};

// Runs one set of Lua asserts on a state opened by the constructor argument 1 and on one opened by
// Init with the full profile, so a library present in one and absent from the other fails the
// test.
TEST(Profiles, FullProfileIsWhatInitOpens)
{
    // The second object is built without an argument and has no Lua state until Init gives it one.
    XLuaScript plain(1), full;
    ASSERT_EQ(full.Init(KD_LUA_PROFILE_FULL), 1);
    // Comparing package.loaded[name] with the global checks that both names lead to the same
    // table, not just that each exists. The dump line makes a round trip: a function compiled to a
    // binary chunk, loaded again and called, must still return 7, so this profile accepts binary
    // chunks.
    const char* const pszLibraries = R"(
        for _, name in ipairs{'coroutine', 'table', 'io', 'os', 'string', 'math', 'debug',
                              'package'} do
            assert(type(_G[name]) == 'table', name)
            assert(package.loaded[name] == _G[name], name)
        end
        for _, name in ipairs{'dofile', 'loadfile', 'load', 'loadstring', 'newproxy', 'xpcall',
                              'collectgarbage', 'require', 'module', 'print'} do
            assert(type(_G[name]) == 'function', name)
        end
        assert(os.exit and os.getenv and os.remove and io.open and string.dump)
        assert(package.loadlib and #package.loaders == 4 and package.path)
        assert(loadstring(string.dump(function() return 7 end))() == 7)
        assert(debug.traceback == package.loaded.debug.traceback)
    )";
    ExpectRuns(plain, pszLibraries);
    ExpectRuns(full, pszLibraries);
}

// Checks that the restricted profile still leaves enough for ordinary scripts. Each case raises on
// a false assert, which makes DoBuffer return 0 inside ExpectRuns.
TEST(Profiles, SafeProfileOffersTheHarmlessLibraries)
{
    XLuaScript script;
    ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1);
    // The load case feeds its reader's pieces in order: 'return ', then '40 + 2', then nil to end
    // the chunk, which gives 42. The xpcall case counts 2 results, false and what the handler
    // returned. The package.preload case shows that require works for modules the script defines
    // itself, without any file search.
    const KCase cases[] = {
        {"assert(type(os.time()) == 'number' and type(os.clock()) == 'number')"},
        {"assert(os.date('%Y', 0) and os.difftime(2, 1) == 1)"},
        {"assert(string.find('hello', 'l+') == 3 and ('x'):rep(3) == 'xxx')"},
        {"assert(table.concat({1, 2}, ',') == '1,2' and math.floor(2.5) == 2)"},
        {"local co = coroutine.wrap(function(a) coroutine.yield(a + 1) end) assert(co(1) == 2)"},
        {"assert(pcall(error, 'x') == false and select('#', xpcall(error, tostring)) == 2)"},
        {"assert(loadstring('return 1 + 1')() == 2)"},
        {"local parts = {'return ', '40 + 2'} local i = 0 "
         "assert(load(function() i = i + 1 return parts[i] end)() == 42)"},
        {"package.preload.m = function() return {v = 5} end assert(require('m').v == 5)"},
        {"assert(collectgarbage('count') > 0 and collectgarbage() == 0)"},
        {"assert(setmetatable({}, {__index = function() return 1 end}).x == 1)"},
    };
    for (const KCase& c : cases)
        ExpectRuns(script, c.pszCode);
}

// The counterpart of the previous test: what must be absent. The cases look the names up as a
// script would, so a name that comes back through a library change fails here.
TEST(Profiles, SafeProfileTakesOutWhatEndsEscapesOrCrashesTheHost)
{
    XLuaScript script;
    ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1);
    // The io and debug cases look in package.loaded as well as at the global, because require
    // returns what is stored there: clearing only the global would leave the library reachable
    // through require('io'). The single entry left in package.loaders is enough for
    // package.preload, which the previous test uses.
    const KCase cases[] = {
        {"assert(io == nil and package.loaded.io == nil)"},
        {"assert(debug == nil and package.loaded.debug == nil)"},
        {"for _, k in ipairs{'exit', 'execute', 'remove', 'rename', 'tmpname', 'getenv', "
         "'setlocale'} do assert(os[k] == nil, k) end"},
        {"assert(dofile == nil and loadfile == nil and newproxy == nil)"},
        {"assert(string.dump == nil)"},
        {"assert(package.loadlib == nil and package.path == nil and package.cpath == nil)"},
        {"assert(#package.loaders == 1)"},
    };
    for (const KCase& c : cases)
        ExpectRuns(script, c.pszCode);
}

// What each refused feature says to the script that asks for it.
TEST(Profiles, RefusedFeaturesReport)
{
    // Two states are needed: string.dump does not exist in the safe profile, so the full one makes
    // the binary chunk and its bytes are carried over in a C++ string.
    XLuaScript full(1);
    std::string strChunk;
    {
        // A precompiled chunk made where the full profile allows it.
        lua_State* L = full.GetLuaState();
        ASSERT_EQ(full.DoBuffer("chunk = string.dump(function() return 1 end)", "dump"), 1);
        lua_getglobal(L, "chunk");
        size_t uSize = 0;
        const char* pszChunk = lua_tolstring(L, -1, &uSize);
        // The pointer belongs to the Lua string, so the bytes are copied before the value is
        // popped. The explicit size matters because a binary chunk contains zero bytes.
        strChunk.assign(pszChunk, uSize);
        lua_pop(L, 1);
    }

    XLuaScript script;
    ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1);
    lua_State* L = script.GetLuaState();
    // Pushed with its length for the same reason: lua_pushstring would stop at the first zero byte
    // and the loader would see a truncated chunk.
    lua_pushlstring(L, strChunk.data(), strChunk.size());
    lua_setglobal(L, "chunk");
    // Each case catches the refusal itself and asserts on it, so DoBuffer still succeeds. In the
    // load case the reader hands over the chunk on its first call and nil on the second, so the
    // binary check is reached through a reader too. The os.exit case searches with plain matching,
    // since the parentheses in the message would otherwise be pattern characters.
    const KCase cases[] = {
        {"local f, e = loadstring(chunk) assert(f == nil and e == 'attempt to load a binary "
         "chunk', e)"},
        {"local done = false local f, e = load(function() if done then return nil end done = "
         "true return chunk end) assert(f == nil and e:find('attempt to load a binary chunk'), "
         "e)"},
        {"local ok, e = pcall(require, 'socket') assert(not ok and e:find(\"module 'socket' "
         "not found\"), e)"},
        {"local ok, e = pcall(collectgarbage, 'stop') assert(not ok and e:find('invalid "
         "option'), e)"},
        {"local ok, e = pcall(collectgarbage, 'setpause', 1000) assert(not ok)"},
        {"local ok, e = pcall(function() os.exit(3) end) "
         "assert(not ok and e:find([[call field 'exit' (a nil value)]], 1, true), e)"},
    };
    for (const KCase& c : cases)
        ExpectRuns(script, c.pszCode);
}

// A profile of chosen libraries, trusted: only those are there, and errors still come with a
// traceback although scripts have no debug library.
TEST(Profiles, ChosenLibrariesOnly)
{
    // The first field picks the libraries. With 0 in the second nothing is taken out of them:
    // dofile, loadfile, newproxy and string.dump are all still there, as the second run below
    // asserts.
    KLuaProfile profile = {KE_LUA_LIB_BASE | KE_LUA_LIB_STRING, 0};
    XLuaScript script;
    ASSERT_EQ(script.Init(profile), 1);
    // coroutine is expected although no flag names it, because Lua 5.1 opens it together with the
    // base library. require is missing because it comes with the package library.
    ExpectRuns(script, "assert(string and not table and not os and not io and not debug and "
                       "not math and not package and not require and coroutine)");
    ExpectRuns(script, "assert(dofile and loadfile and newproxy and string.dump)");

    LogCapture log;
    EXPECT_EQ(script.DoBuffer("local function f() error('boom') end f()", "tb"), 0);
    // Fatal on a wrong count, because the next lines index the first entry.
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_NE(log.Lines()[0].strText.find("stack traceback:"), std::string::npos) << log.Dump();
    EXPECT_NE(log.Lines()[0].strText.find("boom"), std::string::npos);
}

// A script that defines its own debug.traceback in the safe profile does not get it run by the
// host's reports: the library's kept traceback is used.
TEST(Profiles, SafeReportsUseTheLibrarysTraceback)
{
    XLuaScript script;
    ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1);
    // The replacement loops forever, so a report that looked up debug.traceback through the
    // globals would hang the test instead of failing an expectation.
    ASSERT_EQ(script.DoBuffer("debug = {traceback = function() while true do end end}", "d"), 1);
    LogCapture log;
    EXPECT_EQ(script.DoBuffer("error('boom')", "tb"), 0);
    EXPECT_EQ(script.OutPutErrMsgF("report %d", 1), 1);
    // One line comes from the failed DoBuffer and one from OutPutErrMsgF, in that order; both
    // report paths run while the replaced debug table is in place.
    ASSERT_EQ(log.Lines().size(), 2u) << log.Dump();
    EXPECT_NE(log.Lines()[0].strText.find("stack traceback:"), std::string::npos) << log.Dump();
    // Compares just the first 8 characters, the length of "report 1", so whatever follows the
    // message is left open.
    EXPECT_EQ(log.Lines()[1].strText.compare(0, 8, "report 1"), 0) << log.Dump();
}

// Checks a group's script twice, before and after Setup, because Setup adds globals of its own and
// must not bring back what the profile took out. Require and DoScript are expected before Setup,
// Log after it.
TEST(Profiles, GroupOpensItsStatesWithItsProfile)
{
    XLuaGroup group(NULL, KD_LUA_PROFILE_SAFE);
    XLuaScript* pScript = group.GetScript();
    ExpectRuns(*pScript, "assert(io == nil and os.exit == nil and Require and DoScript)");
    ASSERT_EQ(group.Setup(), 1);
    ExpectRuns(*pScript, "assert(io == nil and debug == nil and Log)");

    // Without arguments the group's state has io, debug and os.exit, so a restricted group has to
    // ask for its profile.
    XLuaGroup plain;
    ExpectRuns(*plain.GetScript(), "assert(io and debug and os.exit)");
}
} // namespace

namespace
{
// Coroutines resuming coroutines share the C stack: Lua counts their C calls together and
// refuses the chain before the stack overflows, in every profile.
TEST(Profiles, DeepCoroutineChainsFailCleanly)
{
    XLuaScript full(1), safe;
    ASSERT_EQ(safe.Init(KD_LUA_PROFILE_SAFE), 1);
    // nest resumes a new coroutine at every level. coroutine.resume returns a failure instead of
    // raising it, so nest raises it again, with level 0 to keep each level from adding a position
    // to the message. wrapped covers coroutine.wrap, which passes the error on by itself. The
    // depth of 100000 is far beyond what Lua allows, so both must fail with an error that pcall
    // can catch.
    const char* const pszChain = R"(
        local function nest(n)
            if n == 0 then return 0 end
            local ok, v = coroutine.resume(coroutine.create(nest), n - 1)
            if not ok then error(v, 0) end
            return v
        end
        local wrapped
        wrapped = function(n) if n > 0 then coroutine.wrap(wrapped)(n - 1) end end
        local ok, e = pcall(nest, 100000)
        assert(not ok and e:find('C stack overflow'), e)
        ok, e = pcall(wrapped, 100000)
        assert(not ok and e:find('C stack overflow'), e)
    )";
    ExpectRuns(full, pszChain);
    ExpectRuns(safe, pszChain);
}
} // namespace
