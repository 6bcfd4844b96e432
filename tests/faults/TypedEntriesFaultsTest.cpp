// The typed layer's newer entries with the state's allocations refused one after another: each
// fails or succeeds, never lets an error out, leaves the stack as it was and leaks nothing (the
// sanitizer build would see a callable, a container or a handle left behind).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LuaTyped.h"
#include "faults/TestAllocator.h"

namespace
{
struct FaultEntry
{
    const char* pszName;
    // Runs the entry once; true when it succeeded.
    std::function<bool(XLuaScript& sc)> fnRun;
};

const std::string LONG_TEXT(200, 't');

const FaultEntry FAULT_ENTRIES[] = {
    {"LuaGet of a container", [](XLuaScript& sc)
     { return LuaGet<std::map<std::string, std::vector<int>>>(sc, "cfg.groups").has_value(); }},
    {"LuaSet of a container",
     [](XLuaScript& sc)
     {
         return LuaSet(sc, "cfg.names",
                       std::vector<std::string>{LONG_TEXT + "a", LONG_TEXT + "b"}) == 1;
     }},
    {"LuaMakeRef and Get",
     [](XLuaScript& sc)
     {
         XLuaRef ref = LuaMakeRef(sc, std::map<std::string, std::string>{{"k", LONG_TEXT}});
         return ref.Get<std::map<std::string, std::string>>().has_value();
     }},
    {"a callback read and called",
     [](XLuaScript& sc)
     {
         auto fn = LuaGet<std::function<std::optional<std::string>(std::string)>>(sc, "Twice");
         return fn && (*fn)(LONG_TEXT).has_value();
     }},
    {"a dotted registration with captures",
     [](XLuaScript& sc)
     {
         std::string strKept = LONG_TEXT;
         return LuaRegisterFunction(sc, "game.world.Name",
                                    [strKept](int n) { return strKept + std::to_string(n); }) == 1;
     }},
    {"an overload set",
     [](XLuaScript& sc)
     {
         std::string strKept = LONG_TEXT;
         return LuaRegisterTableFunction(sc, "game", "Pick",
                                         LuaOverload([strKept](int) { return strKept; },
                                                     [](const std::vector<std::string>& vec)
                                                     { return vec; })) == 1;
     }},
    {"a native given a container of callbacks",
     [](XLuaScript& sc) { return LuaCall<int>(sc, "RunCount").has_value(); }},
    {"a coroutine made and resumed",
     [](XLuaScript& sc)
     {
         luahost::Coroutine co(sc, "Gen");
         return co.Resume<std::vector<std::string>>(LONG_TEXT).has_value() &&
                co.Resume<std::string>().has_value();
     }},
};

TEST(TypedEntriesFaults, EveryRefusedAllocationIsContained)
{
    for (const FaultEntry& entry : FAULT_ENTRIES)
    {
        SCOPED_TRACE(entry.pszName);
        bool bRanThrough = false;
        for (long n = 0; n < 400 && !bRanThrough; n++)
        {
            XLuaScript script(1);
            lua_State* L = script.GetLuaState();
            ASSERT_EQ(script.DoBuffer("cfg = { groups = { a = { 1, 2 }, b = { 3 } } }\n"
                                      "function Twice(s) return s .. s end\n"
                                      "function Gen(s) coroutine.yield({ s, s .. '!' }) "
                                      "return s .. '?' end\n"
                                      "function RunCount() return CountAll({ function() return 1 "
                                      "end, function() return 2 end }) end",
                                      "faults"),
                      1);
            LuaRegisterFunction(script, "CountAll",
                                [](std::vector<std::function<int()>> vec)
                                {
                                    int nSum = 0;
                                    for (const std::function<int()>& fn : vec)
                                        nSum += fn();
                                    return nSum;
                                });
            LuaTestFailAllocations(n, 1);
            bool bOk = entry.fnRun(script);
            long nRefused = LuaTestRefusedAllocations();
            LuaTestFailAllocations(-1, 0);
            EXPECT_EQ(lua_gettop(L), 0) << n;
            bRanThrough = nRefused == 0;
            if (bRanThrough)
            {
                EXPECT_TRUE(bOk) << n;
            }
            // The state goes on after the refusals.
            EXPECT_EQ(LuaCall<std::string>(script, "Twice", "x"), std::optional<std::string>("xx"))
                << n;
        }
        EXPECT_TRUE(bRanThrough);
    }
}
} // namespace
