// Work that one instruction starts inside a C function (a search, a sort, a copy, a collection)
// counts against the entry's budget while it goes on: every vector ends with the budget's
// error, well before it would end on its own, and the next call works. The deadline is checked
// within the work itself; how close to it the work stops is what the time fuzz target
// (fuzz/ScriptDeadlineFuzzer.cpp) holds to 10 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
const unsigned int MILLISECONDS = 100;
const unsigned long long INSTRUCTIONS = 1000000;
const size_t MEMORY = 16 << 20;

const char* const WORK[] = {
    // A naive search of a needle of 2 MiB that almost matches everywhere in 4 MiB.
    "local n = string.rep('a', 2 * 2^20) local h = n .. n string.find(h, n .. 'b', 1, true)",
    "while true do string.rep('', 2^31 - 1) end",
    "local t = {} for i = 1, 400000 do t[i] = (i * 7919) % 400000 end\n"
    "while true do table.sort(t) end",
    "local t = {} for i = 1, 100000 do t[i] = i end\n"
    "while true do table.sort(t, function(a, b) return a > b end) end",
    "local f = string.rep('%c', 2^16) while true do os.date(f) end",
    "t = {} for i = 1, 100000 do t[i] = {i} end while true do collectgarbage() end",
    "t = {} for i = 1, 100000 do t[i] = {i} end while true do collectgarbage('step', 2^20) end",
    "local t = {} for i = 1, 400000 do t[i] = 'ab' end while true do table.concat(t) end",
    "while true do table.insert({}, -2^31 + 2, 1) end",
    "local s = string.rep('a', 3e6) while true do s:upper() end",
    "local s = string.rep('a', 3e6) while true do string.format('%s', s) end",
    "local s = string.rep('a', 1e5) while true do string.gsub(s, 'a', '%0%0%0%0') end",
    "local t = {} for i = 1, 400000 do t[i] = i end while true do table.maxn(t) end",
    "local s = string.rep('local a = 1 ', 5e5) while true do loadstring(s) end",
    "local s = string.rep('a', 2e6) while true do local t = s:sub(2) end",
    "local s = string.rep('1', 4e6) while true do tonumber(s) end",
    // Quick instructions first, then calls that each do less than a batch of work: the work
    // adds up from call to call.
    "for i = 1, 1e5 do end local s = string.rep('abcdefgh', 1200)\n"
    "while true do local u = s:upper():lower() end",
};

// One instruction each, comparing or joining strings of megabytes: an instruction budget
// counts them as one each, a time budget ends them at the deadline.
const char* const SLOW_INSTRUCTIONS[] = {
    "local a = string.rep('a', 2 * 2^20) local b, c = a .. 'b', a .. 'c'\n"
    "while true do local x = b < c end",
    "local b = string.rep('a', 2 * 2^20) .. 'b' while true do local x = '' .. b end",
};

class ChargedWork : public ::testing::TestWithParam<int>
{
protected:
    // Runs pszCode under limits and expects pszError; returns how long the run took, in ms.
    long long ExpectEnds(const char* pszCode, const KLuaLimits& limits, const char* pszError)
    {
        XLuaScript script;
        EXPECT_EQ(script.Init(GetParam() ? KD_LUA_PROFILE_SAFE : KD_LUA_PROFILE_FULL), 1);
        EXPECT_EQ(script.SetLimits(limits), 1);
        LogCapture log;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(script.DoBuffer(pszCode, "work"), 0);
        long long nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_NE(log.Dump().find(pszError), std::string::npos) << log.Dump().substr(0, 1000);
        // The next call gets its memory and its budget back.
        EXPECT_EQ(script.DoBuffer("local t = {} for i = 1, 1000 do t[i] = tostring(i) end\n"
                                  "assert(#table.concat(t) == 2893)",
                                  "next"),
                  1)
            << log.Dump().substr(0, 1000);
        EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
        return nMs;
    }
};

TEST_P(ChargedWork, EachVectorEndsAtTheDeadline)
{
    std::vector<const char*> vecCodes(std::begin(WORK), std::end(WORK));
    vecCodes.insert(vecCodes.end(), std::begin(SLOW_INSTRUCTIONS), std::end(SLOW_INSTRUCTIONS));
    for (const char* pszCode : vecCodes)
    {
        SCOPED_TRACE(pszCode);
        long long nMs = ExpectEnds(pszCode, {0, MILLISECONDS, MEMORY}, "time limit reached");
        // A bound against runs of seconds and more, whatever the machine's load.
        EXPECT_LT(nMs, MILLISECONDS + 2000);
    }
}

TEST_P(ChargedWork, EachVectorSpendsTheInstructionBudget)
{
    for (const char* pszCode : WORK)
    {
        SCOPED_TRACE(pszCode);
        ExpectEnds(pszCode, {INSTRUCTIONS, 0, MEMORY}, "instruction limit reached");
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ChargedWork, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return info.param ? "Safe" : "Full"; });

// Under a budget the library's functions stand in for Lua's own: they do what those do.
TEST(ChargedWorkFunctions, BehaveAsLuasOwn)
{
    XLuaScript script;
    ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1);
    ASSERT_EQ(script.SetLimits({INSTRUCTIONS, 1000, MEMORY}), 1);
    LogCapture log;
    const char* const CHECKS[] = {
        "assert(string.rep('ab', 3) == 'ababab' and string.rep('x', 0) == '')",
        "assert(string.rep('ab', 1) == 'ab' and ('x'):rep(-1) == '')",
        "assert(string.rep('abc', 10000) == ('abc'):rep(5000) .. ('abc'):rep(5000))",
        "assert(('aBc'):upper() == 'ABC' and ('aBc'):lower() == 'abc')",
        "assert(('abc'):reverse() == 'cba' and (''):reverse() == '')",
        "assert(('hello'):sub(2, -2) == 'ell' and ('x'):sub(5) == '' and ('abc'):sub(-2) == 'bc')",
        "assert(('abc'):sub(0) == 'abc' and ('abc'):sub(2, 1) == '' and ('abc'):sub(-9, 9) == "
        "'abc')",
        "assert(tonumber('0x10') == 16 and tonumber('z', 36) == 35 and tonumber('x') == nil)",
        "assert(table.concat({1, 'a', 2.5}, ',') == '1,a,2.5')",
        "assert(table.concat({'a', 'b', 'c'}, '-', 2, 3) == 'b-c')",
        "local ok, e = pcall(table.concat, {1, {}, 3})\n"
        "assert(e:find(\"invalid value %(table%) at index 2 in table for 'concat'\"), e)",
        "local t = {1, 2} table.insert(t, 3) table.insert(t, 1, 0)\n"
        "assert(table.concat(t, ',') == '0,1,2,3')",
        "local ok, e = pcall(table.insert, {}, 1, 2, 3)\n"
        "assert(e:find(\"wrong number of arguments to 'insert'\"), e)",
        "local t = {1, 2, 3} assert(table.remove(t, 1) == 1 and table.concat(t) == '23')",
        "assert(table.maxn({1, 2, [10] = 3}) == 10)",
        "local t = {5, 2, 8, 1} table.sort(t) assert(table.concat(t, ',') == '1,2,5,8')",
        "local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end)\n"
        "assert(table.concat(t, ',') == '8,5,2,1')",
        "local ok, e = pcall(table.sort, {3, 2, 1, 5, 4}, function(a, b) return true end)\n"
        "assert(not ok and e:find('invalid order function for sorting'), e)",
        "assert(os.date('!%Y-%m-%d', 0) == '1970-01-01')",
        "local t = os.date('!*t', 86400) assert(t.day == 2 and t.month == 1 and t.year == 1970)",
        "assert(os.date('%', 0) == '%' and os.date('!x%Yx', 0) == 'x1970x')",
        "collectgarbage() assert(collectgarbage('count') > 0)",
        "assert(type(collectgarbage('step', 1)) == 'boolean')",
        "assert(string.format('%d-%s', 5, 'x') == '5-x')",
        "assert(loadstring('return 1 + 1')() == 2)",
        "assert(select(2, loadstring('return +')):find('unexpected symbol'))",
        "local ok, e = pcall(function() local s = string.rep() return s end)\n"
        "assert(e:find(\"bad argument #1 to 'rep'\"), e)",
    };
    for (const char* pszCheck : CHECKS)
        EXPECT_EQ(script.DoBuffer(pszCheck, "check"), 1) << pszCheck << "\n" << log.Dump();
    EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
}
} // namespace
