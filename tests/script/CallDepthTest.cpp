// Scripts nesting calls through the library's native entry points: a checked native, a method,
// a member read and a group's DoScript that call back into Lua. Past a fixed depth the innermost
// entry raises "C stack overflow", which its caller's protected call logs; the outer calls
// return and the host goes on. Every case runs on a thread with a 1 MiB stack, which the
// nesting would overflow without the limit (LuaJIT sets none of its own).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "Script.h"
#include "group/GroupFixture.h"
#include "support/Backend.h"
#include "support/LogCapture.h"
#include "support/SmallStack.h"
#include "support/TempDir.h"

namespace
{
const int MAX_DEPTH = 200; // the library's limit

// Calls the global "again" from inside a native call: one level of recursion through the host.
int CallAgain(XLuaScript* pScript)
{
    int nTop = 0;
    pScript->SafeCallBegin(nTop);
    pScript->CallGlobalFunction("again", 0, "");
    pScript->SafeCallEnd(nTop);
    return 0;
}

int Raise(XLuaScript* pScript)
{
    return luaL_error(pScript->GetLuaState(), "raised");
}

// Calls the global "down" without protection: an error below unwinds through every level.
int CallDown(XLuaScript* pScript)
{
    lua_State* L = pScript->GetLuaState();
    lua_getglobal(L, "down");
    lua_call(L, 0, 0);
    return 0;
}

const KSCRIPT_FUNCTION s_Funcs[] = {
    {"Again", &CallAgain, NULL, "", NULL, NULL},
    {"Raise", &Raise, NULL, "", NULL, NULL},
    {"Down", &CallDown, NULL, "", NULL, NULL},
};

// A method and a member getter that both call back into the script.
class KDeep : public KLunaBase
{
    LUNA_DECLARE_CLASS(KDeep);

public:
    int LuaAgain(XLuaScript* pScript) { return CallAgain(pScript); }
    int GetBack() const
    {
        CallAgain(XLuaScript::GetThis(m_pState));
        return 0;
    }
    lua_State* m_pState = NULL;
};

LUNA_CLASS_BEGIN(KDeep)
LUNA_FUNC("Again", "calls the script's again", &KDeep::LuaAgain, NULL, "", NULL)
LUNA_DATA_INTEGER("back", "reading it calls the script's again", &KDeep::GetBack, NULL)
LUNA_CLASS_END(KDeep)

bool LoggedOverflow(const LogCapture& log)
{
    for (const LogCapture::Line& line : log.Lines())
        if (line.strText.find("C stack overflow") != std::string::npos)
            return true;
    return false;
}

TEST(CallDepth, NestingThroughTheHostEndsInALoggedError)
{
    const char* const apszRecursions[] = {
        "function again() depth = depth + 1; F.Again() end",
        "function again() depth = depth + 1; deep:Again() end",
        "function again() depth = depth + 1; local x = deep.back end",
    };
    for (const char* pszRecursion : apszRecursions)
    {
        SCOPED_TRACE(pszRecursion);
        OnSmallStack(
            [pszRecursion]
            {
                LogCapture log;
                XLuaScript script(1);
                lua_State* L = script.GetLuaState();
                ASSERT_EQ(script.RegisterTableFunctions("F", s_Funcs, 3), 1);
                ASSERT_EQ(KDeep::Register(L), 1);
                KDeep deep;
                deep.m_pState = L;
                deep.PushToLua(L);
                lua_setglobal(L, "deep");
                ASSERT_EQ(script.DoBuffer(pszRecursion, "recursion"), 1);
                EXPECT_EQ(script.DoBuffer("depth = 0; again()", "start"), 1);
                EXPECT_TRUE(LoggedOverflow(log)) << log.Dump().substr(0, 2000);
                lua_getglobal(L, "depth");
                EXPECT_LE(lua_tonumber(L, -1), MAX_DEPTH + 1);
                EXPECT_GE(lua_tonumber(L, -1), MAX_DEPTH / 2);
                lua_pop(L, 1);
                EXPECT_EQ(lua_gettop(L), 0);
                // The levels ended: the state nests as deep as before.
                log.Clear();
                EXPECT_EQ(script.DoBuffer("depth = 0; again()", "again"), 1);
                EXPECT_TRUE(LoggedOverflow(log));
            });
    }
}

TEST(CallDepth, GroupLoadsNestedWithoutEndAreContained)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile("self.lua", "DoScript('self.lua')"));
    ASSERT_TRUE(dir.WriteFile("fine.lua", "fine = true"));
    InDir inDir(dir.Path());
    OnSmallStack(
        []
        {
            LogCapture log;
            XLuaGroup group("");
            EXPECT_EQ(group.LoadScript("self.lua"), 1); // the outermost run itself succeeds
            // PUC Lua counts the parser's nesting with its calls: there its own limit may end
            // the recursion first, while a level compiles.
            EXPECT_TRUE(LoggedOverflow(log) ||
                        log.Dump().find("chunk has too many syntax levels") != std::string::npos)
                << log.Dump().substr(0, 2000);
            EXPECT_EQ(group.LoadScript("fine.lua"), 1);
            EXPECT_EQ(lua_gettop(group.GetScript()->GetLuaState()), 0);
        });
}

// Coroutines resuming coroutines nest on the C stack too: resume, and calls of wrapped
// coroutines, count as levels, a long chain fails with "C stack overflow" and the depth is free
// again afterwards.
TEST(CallDepth, CoroutineChainsEndInALoggedError)
{
    const char* const apszChains[] = {
        "local function nest(n) depth = depth + 1\n"
        "  local ok, e = coroutine.resume(coroutine.create(nest), n + 1)\n"
        "  if not ok then error(e, 0) end end\n"
        "nest(0)",
        "local function nest() depth = depth + 1; coroutine.wrap(nest)() end nest()",
    };
    for (const char* pszChain : apszChains)
    {
        SCOPED_TRACE(pszChain);
        OnSmallStack(
            [pszChain]
            {
                LogCapture log;
                XLuaScript script(1);
                ASSERT_EQ(script.DoBuffer("depth = 0", "init"), 1);
                EXPECT_EQ(script.DoBuffer(pszChain, "chain"), 0);
                EXPECT_NE(log.Dump().find("C stack overflow"), std::string::npos)
                    << log.Dump().substr(0, 2000);
                EXPECT_EQ(script.DoBuffer("depth = 0", "again"), 1);
                EXPECT_EQ(script.DoBuffer("local co = coroutine.wrap(function() return 5 end)\n"
                                          "assert(co() == 5)",
                                          "after"),
                          1);
                EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
            });
    }
}

// An error that unwinds through many levels to the host leaves their records behind. On the
// same thread the next outer call drops them by their frames; when the host then uses the state
// on another thread, whose stack lies elsewhere, they must not count either.
TEST(CallDepth, LevelsAnErrorLeftDoNotCountOnAnotherThread)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(script.RegisterTableFunctions("F", s_Funcs, 3), 1);
    ASSERT_EQ(script.DoBuffer("function down()\n"
                              "  depth = depth + 1\n"
                              "  if depth < 150 then F.Down() else error('bottom') end\n"
                              "end\n"
                              "function again()\n"
                              "  depth = depth + 1\n"
                              "  if depth < 150 then F.Again() end\n"
                              "end",
                              "levels"),
              1);
    const char* const apszNests[] = {"same thread", "another thread"};
    for (const char* pszWhere : apszNests)
    {
        SCOPED_TRACE(pszWhere);
        EXPECT_EQ(script.DoBuffer("depth = 0; down()", "down"), 0);
        log.Clear();
        auto nest = [&]
        {
            EXPECT_EQ(script.DoBuffer("depth = 0; again()", "nest"), 1);
            lua_getglobal(L, "depth");
            EXPECT_EQ(lua_tonumber(L, -1), 150);
            lua_pop(L, 1);
        };
        if (pszWhere == apszNests[0])
            nest();
        else
            OnSmallStack(nest);
        EXPECT_FALSE(LoggedOverflow(log)) << log.Dump().substr(0, 2000);
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

// Errors that jump over the entry points (a native that raises, caught by the script's pcall)
// leave no level behind: after many of them the full depth is still there.
TEST(CallDepth, ErrorsThroughEntryPointsLeaveNoLevelsBehind)
{
    OnSmallStack(
        []
        {
            LogCapture log;
            XLuaScript script(1);
            lua_State* L = script.GetLuaState();
            ASSERT_EQ(script.RegisterTableFunctions("F", s_Funcs, 3), 1);
            ASSERT_EQ(script.DoBuffer("function again()\n"
                                      "  depth = depth + 1\n"
                                      "  for i = 1, 3 do assert(not pcall(F.Raise)) end\n"
                                      "  if depth < 150 then F.Again() end\n"
                                      "end",
                                      "bounded"),
                      1);
            EXPECT_EQ(script.DoBuffer("for i = 1, 1000 do pcall(F.Raise) end", "raise"), 1);
            EXPECT_EQ(script.DoBuffer("depth = 0; again()", "nest"), 1);
            lua_getglobal(L, "depth");
            EXPECT_EQ(lua_tonumber(L, -1), 150);
            lua_pop(L, 1);
            EXPECT_FALSE(LoggedOverflow(log)) << log.Dump().substr(0, 2000);
        });
}
} // namespace

namespace
{
// Recursion through the C functions a profile offers that call back into Lua: Lua's own and
// the library's replacements. Each ends in a logged error that names a stack limit, on a 1 MiB
// thread, in both profiles, and the state works afterwards. A gsub level keeps an 8 KiB buffer
// on the C stack and a load level can sit deep inside the parser: the bound measures the stack
// the levels span, so such levels end the recursion the sooner.
const char* const CALLING_RECURSIONS[] = {
    "local function r(c) return (('xy'):gsub('.', r)) end r()",
    "local t = setmetatable({}, {__index = function(t, k) return (('xy'):gsub('.', t)) end})\n"
    "local x = ('xy'):gsub('.', t)",
    "local function c(a, b) table.sort({3, 2, 1}, c) return a < b end table.sort({3, 2, 1}, c)",
    "local mt = {} mt.__lt = function(a, b)\n"
    "  table.sort({setmetatable({}, mt), setmetatable({}, mt)}) return false end\n"
    "table.sort({setmetatable({}, mt), setmetatable({}, mt)})",
    "local function rd() local f, e = load(rd) error(e, 0) end local f, e = load(rd) error(e, 0)",
    // Each level of load sits 99 blocks deep in the parser when its reader loads again.
    "local n = 0 local function rd() n = n + 1 if n % 100 ~= 0 then return 'do ' end\n"
    "  local f, e = load(rd) error(e, 0) end\n"
    "local f, e = load(rd) error(e, 0)",
    "local t = setmetatable({}, {__tostring = function(s) print(s) return 'x' end}) print(t)",
    "local t = setmetatable({}, {__tostring = function(s) return tostring(s) .. '' end})\n"
    "tostring(t)",
    "local t = setmetatable({}, {__tostring = function(s) return string.format('%s', s) end})\n"
    "string.format('%s', t)",
    "local n = 0 setmetatable(package.preload, {__index = function(t, k)\n"
    "  return function() n = n + 1 require('m' .. n) end end}) require('m0')",
    "local function f() local ok, e = xpcall(f, function(e) return e end) error(e, 0) end f()",
    "local function f() local ok, e = pcall(f) error(e, 0) end f()",
    "local t = {year = 2000, month = 1}\n"
    "setmetatable(t, {__index = function(_, k) os.time(t) end}) os.time(t)",
    "local function nest() coroutine.wrap(nest)() end nest()",
    "local mod = module local n = 0\n"
    "local function f(m) n = n + 1 mod('m' .. n, f) end mod('m0', f)",
    "local mt = {} mt.__concat = function(a, b) return setmetatable({}, mt) .. 'x' end\n"
    "local x = setmetatable({}, mt) .. 'x'",
};

bool LoggedStackLimit(const LogCapture& log)
{
    for (const LogCapture::Line& line : log.Lines())
        if (line.strText.find("stack overflow") != std::string::npos ||
            line.strText.find("too many syntax levels") != std::string::npos)
            return true;
    return false;
}

// string.format("%s") calls __tostring on LuaJIT only: on PUC Lua the recursion ends at once,
// with the argument error.
bool EndedAsItMust(const char* pszRecursion, const LogCapture& log)
{
    bool bFormat = strstr(pszRecursion, "string.format") != NULL;
    if (bFormat && !IS_LUAJIT)
        return log.Dump().find("bad argument #2 to 'format'") != std::string::npos;
    return LoggedStackLimit(log);
}

TEST(CallDepth, RecursionThroughCallingFunctionsEndsInALoggedError)
{
    const KLuaProfile profiles[] = {KD_LUA_PROFILE_FULL, KD_LUA_PROFILE_SAFE};
    for (const KLuaProfile& profile : profiles)
        for (const char* pszRecursion : CALLING_RECURSIONS)
        {
            SCOPED_TRACE(pszRecursion);
            SCOPED_TRACE(profile.bUntrusted ? "safe" : "full");
            OnSmallStack(
                [&profile, pszRecursion]
                {
                    LogCapture log;
                    XLuaScript script;
                    ASSERT_EQ(script.Init(profile), 1);
                    script.DoBuffer(pszRecursion, "recursion");
                    EXPECT_TRUE(EndedAsItMust(pszRecursion, log)) << log.Dump().substr(0, 2000);
                    EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
                    EXPECT_EQ(
                        script.DoBuffer("local t = {} for i = 1, 100 do t[i] = tostring(i) end\n"
                                        "assert(table.concat(t):len() == 192)",
                                        "after"),
                        1);
                });
        }
}

// The same through the group's environments: a file reads a name no environment holds, and the
// global table's __index reads another one from the file's environment.
TEST(CallDepth, RecursionThroughEnvironmentReadsEndsInALoggedError)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile("env.lua", "setmetatable(_G, {__index = function(t, k)\n"
                                         "  return READER() end})\n"
                                         "function READER() return nosuch end\n"
                                         "local x = nosuch\n"));
    InDir inDir(dir.Path());
    OnSmallStack(
        []
        {
            LogCapture log;
            XLuaGroup group("");
            EXPECT_EQ(group.LoadScript("env.lua"), 0);
            EXPECT_TRUE(LoggedStackLimit(log)) << log.Dump().substr(0, 2000);
            EXPECT_EQ(lua_gettop(group.GetScript()->GetLuaState()), 0);
        });
}
} // namespace
