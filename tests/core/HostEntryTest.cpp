// The guarantees of the entry core on the paths that used to miss them: typed calls under each
// budget alone, typed arguments that run into the memory cap, and states whose allocator the
// host wraps.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "LuaTyped.h"
#include "support/LogCapture.h"

namespace
{
const char* const SPIN = "function Spin() while true do end end\n"
                         "function One() return 1 end\n"
                         "function Take(s) return #s end";

// Both typed ways in stop an endless loop with either budget alone, as the format call does.
TEST(HostEntry, TypedCallsHoldEitherBudgetAlone)
{
    struct Case
    {
        KLuaLimits limits;
        const char* pszLogged;
    };
    const Case cases[] = {
        {{100000, 0, 0}, "instruction limit reached"},
        {{0, 20, 0}, "time limit reached"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszLogged);
        LogCapture log;
        XLuaScript script(1);
        script.Init(KD_LUA_PROFILE_SAFE);
        ASSERT_EQ(script.DoBuffer(SPIN, "spin"), 1);
        ASSERT_EQ(script.SetLimits(c.limits), 1);
        lua_State* L = script.GetLuaState();

        EXPECT_FALSE(LuaCall<>(script, "Spin"));
        EXPECT_NE(std::string(LuaGetLastError(script)).find(c.pszLogged), std::string::npos);
        XLuaRef spin = LuaGetRef(script, "Spin");
        EXPECT_FALSE(spin.Call<>());
        EXPECT_EQ(LuaCall<int>(script, "One"), 1);
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_NE(log.Dump().find(c.pszLogged), std::string::npos);
    }
}

// A typed argument too big for the cap fails the call without ending the process, and the
// next call finds the memory free again.
TEST(HostEntry, TypedArgumentsThatHitTheCapFailTheCallOnly)
{
    const size_t CAP = 8 << 20;
    LogCapture log;
    XLuaScript script(1);
    script.Init(KD_LUA_PROFILE_SAFE);
    ASSERT_EQ(script.DoBuffer(SPIN, "spin"), 1);
    ASSERT_EQ(script.SetLimits({1000000, 100, CAP}), 1);
    lua_State* L = script.GetLuaState();

    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(LuaCall<int>(script, "Take", std::string(CAP + 1, 'x')), std::nullopt);
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_EQ(LuaCall<int>(script, "Take", std::string("abc")), 3) << LuaGetLastError(script);
        EXPECT_LT(script.GetMemoryUse(), CAP / 2);
    }
    EXPECT_NE(log.Dump().find("not enough memory"), std::string::npos);
}

int Twice(XLuaScript* psc)
{
    int n = 0;
    psc->ReadList(1, "d", &n);
    lua_pushinteger(psc->GetLuaState(), 2 * n);
    return 1;
}
const KSCRIPT_FUNCTION s_aFuncs[] = {{"Twice", &Twice, NULL, "d", NULL, NULL}};

struct KCounting
{
    lua_Alloc pfnInner;
    void* pvInner;
    size_t uRequests;
};

void* CountingAlloc(void* pvUser, void* pvBlock, size_t uOld, size_t uNew)
{
    KCounting* pCount = static_cast<KCounting*>(pvUser);
    pCount->uRequests++;
    return pCount->pfnInner(pCount->pvInner, pvBlock, uOld, uNew);
}

// A host that wraps the allocator behind the library's back keeps working natives; the library
// says once what no longer holds.
TEST(HostEntry, AReplacedAllocatorIsFoundAndReportedOnce)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(script.RegisterTableFunctions("F", s_aFuncs, 1), 1);
    KCounting count = {nullptr, nullptr, 0};
    count.pfnInner = lua_getallocf(L, &count.pvInner);
    lua_setallocf(L, CountingAlloc, &count);

    EXPECT_EQ(XLuaScript::GetThis(L), &script);
    ASSERT_EQ(script.DoBuffer("r = F.Twice(21) .. string.rep('y', 100)", "call"), 1);
    EXPECT_EQ(LuaGetRef(script, "r").IsValid(), 1);
    EXPECT_EQ(script.DoBuffer("r2 = F.Twice(2)", "again"), 1);
    EXPECT_GT(count.uRequests, 0u);
    int nReports = 0;
    for (const LogCapture::Line& line : log.Lines())
        nReports += line.strText.find("was replaced with lua_setallocf") != std::string::npos;
    EXPECT_EQ(nReports, 1) << log.Dump();
    EXPECT_EQ(log.Dump().find("ZQLOG_FAILED_JUMP"), std::string::npos) << log.Dump();
    lua_setallocf(L, count.pfnInner, count.pvInner);
    EXPECT_EQ(lua_gettop(L), 0);
}

void* SystemAlloc(void*, void* pvBlock, size_t, size_t uNew)
{
    if (uNew == 0)
        return free(pvBlock), nullptr;
    return realloc(pvBlock, uNew);
}

// The supported way: the state is opened on the host's allocator, and the cap still holds.
TEST(HostEntry, AHostAllocatorSeesEveryRequestAndTheCapHolds)
{
    LogCapture log;
    KCounting count = {SystemAlloc, nullptr, 0};
    XLuaScript script;
    KLuaProfile profile = KD_LUA_PROFILE_SAFE;
    profile.pfnAlloc = CountingAlloc;
    profile.pvAllocUser = &count;
    ASSERT_EQ(script.Init(profile), 1);
    size_t uOpened = count.uRequests;
    EXPECT_GT(uOpened, 0u);
    ASSERT_EQ(script.RegisterTableFunctions("F", s_aFuncs, 1), 1);
    ASSERT_EQ(script.SetLimits({0, 0, 4 << 20}), 1);
    EXPECT_EQ(script.DoBuffer("local t = {} for i = 1, 1e7 do t[i] = {} end", "fill"), 0);
    EXPECT_NE(log.Dump().find("not enough memory"), std::string::npos);
    EXPECT_EQ(script.DoBuffer("r = F.Twice(4)", "after"), 1);
    EXPECT_GT(count.uRequests, uOpened);
    EXPECT_EQ(log.Dump().find("was replaced"), std::string::npos);
    script.Exit();
}
} // namespace
