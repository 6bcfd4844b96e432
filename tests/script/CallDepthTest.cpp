// Scripts nesting calls through the library's native entry points: a checked native, a method,
// a member read and a group's DoScript that call back into Lua. Past a fixed depth the innermost
// entry raises "C stack overflow", which its caller's protected call logs; the outer calls
// return and the host goes on. Every case runs on a thread with a 1 MiB stack, which the
// nesting would overflow without the limit (LuaJIT sets none of its own).
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "Script.h"
#include "group/GroupFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
const int MAX_DEPTH = 200; // the library's limit

// ThreadSanitizer's instrumented frames are several times larger than normal ones; the limit is
// sized for normal frames, so its build gives the thread a larger stack.
#if defined(__SANITIZE_THREAD__)
const size_t SMALL_STACK = 4 << 20;
#else
const size_t SMALL_STACK = 1 << 20;
#endif

// Runs fn on a new thread with a small stack and waits for it.
template <typename TFunc> void OnSmallStack(TFunc fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, SMALL_STACK), 0);
    pthread_t thread;
    auto pfnRun = [](void* pvFunc) -> void*
    {
        (*static_cast<TFunc*>(pvFunc))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, pfnRun, &fn), 0);
    pthread_join(thread, NULL);
    pthread_attr_destroy(&attr);
}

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
