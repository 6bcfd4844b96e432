// What charging C work to the budget costs the string functions: the same mix of string and
// table calls in a plain state of the Lua C API, in a library state without limits, in one with
// a time budget (which puts the charging functions in place), and in one with the same budget
// whose host put Lua's own functions back. Read the pairs as ratios.
//   Strings: short texts (a few dozen bytes): the cost per call.
//   Bulk:    texts of 64 KiB: the cost per byte, where the charging reads the clock.
#include <benchmark/benchmark.h>

#include "PlainLua.h"
#include "Script.h"

namespace
{
const char* const SCRIPT = R"(
local s = string.rep('abcdefgh', 8)
local t = {} for i = 1, 16 do t[i] = s end
function Strings(n)
  local k = 0
  for i = 1, n do
    local r = s:rep(2)
    k = k + #r:upper() + #r:lower() + #r:reverse() + (s:find('h', 1, true) or 0)
    k = k + #s:gsub('a', 'A') + #string.format('%s:%d', s, i) + #table.concat(t, ',')
  end
  return k
end
local big = string.rep('abcdefgh', 8192)
local tb = {} for i = 1, 1024 do tb[i] = 'abcdefgh' end
function Bulk(n)
  local k = 0
  for i = 1, n do
    k = k + #big:upper() + #big:rep(2) + (big:find('abcdefghz', 1, true) or 0)
    k = k + #big:gsub('a', 'A') + #string.format('%s', big) + #table.concat(tb)
  end
  return k
end
)";

const int STRING_STEPS = 1000;
const int BULK_STEPS = 10;
const KLuaLimits NO_LIMITS = {0, 0, 0};
const KLuaLimits TIME_BUDGET = {0, 1000000, 0};

// The functions a budget replaces, kept by the host before SetLimits and put back after it: the
// same budget with Lua's own functions, which tells what the charging alone costs.
const char* const KEEP_OWN = R"(
OWN = {rep = string.rep, sub = string.sub, upper = string.upper, lower = string.lower,
       reverse = string.reverse, concat = table.concat, insert = table.insert}
)";
const char* const PUT_BACK_OWN = R"(
string.rep, string.sub, string.upper, string.lower = OWN.rep, OWN.sub, OWN.upper, OWN.lower
string.reverse, table.concat, table.insert = OWN.reverse, OWN.concat, OWN.insert
)";

void RunLib(benchmark::State& state, const KLuaLimits& limits, const char* pszFunc, int nSteps,
            bool bOwnFunctions = false)
{
    XLuaScript script(1);
    script.DoBuffer(KEEP_OWN, "keep");
    script.SetLimits(limits);
    if (bOwnFunctions)
        script.DoBuffer(PUT_BACK_OWN, "put back");
    script.DoBuffer(SCRIPT, "bench");
    for (auto _ : state)
    {
        int nTop;
        script.SafeCallBegin(nTop);
        script.CallGlobalFunction(pszFunc, 1, "d", nSteps);
        script.SafeCallEnd(nTop);
    }
}

void RunPlain(benchmark::State& state, const char* pszFunc, int nSteps)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, SCRIPT);
    lua_pushcfunction(L, PlainTraceback);
    int nHandler = lua_gettop(L);
    for (auto _ : state)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, pszFunc);
        lua_pushinteger(L, nSteps);
        lua_pcall(L, 1, 1, nHandler);
        lua_settop(L, nHandler);
    }
    lua_close(L);
}

void BM_ChargedStrings_Plain(benchmark::State& state)
{
    RunPlain(state, "Strings", STRING_STEPS);
}
BENCHMARK(BM_ChargedStrings_Plain);

void BM_ChargedStrings_LibNoLimits(benchmark::State& state)
{
    RunLib(state, NO_LIMITS, "Strings", STRING_STEPS);
}
BENCHMARK(BM_ChargedStrings_LibNoLimits);

void BM_ChargedStrings_LibTimeBudget(benchmark::State& state)
{
    RunLib(state, TIME_BUDGET, "Strings", STRING_STEPS);
}
BENCHMARK(BM_ChargedStrings_LibTimeBudget);

void BM_ChargedStrings_LibTimeBudgetOwnFunctions(benchmark::State& state)
{
    RunLib(state, TIME_BUDGET, "Strings", STRING_STEPS, true);
}
BENCHMARK(BM_ChargedStrings_LibTimeBudgetOwnFunctions);

void BM_ChargedBulk_Plain(benchmark::State& state)
{
    RunPlain(state, "Bulk", BULK_STEPS);
}
BENCHMARK(BM_ChargedBulk_Plain);

void BM_ChargedBulk_LibNoLimits(benchmark::State& state)
{
    RunLib(state, NO_LIMITS, "Bulk", BULK_STEPS);
}
BENCHMARK(BM_ChargedBulk_LibNoLimits);

void BM_ChargedBulk_LibTimeBudget(benchmark::State& state)
{
    RunLib(state, TIME_BUDGET, "Bulk", BULK_STEPS);
}
BENCHMARK(BM_ChargedBulk_LibTimeBudget);

void BM_ChargedBulk_LibTimeBudgetOwnFunctions(benchmark::State& state)
{
    RunLib(state, TIME_BUDGET, "Bulk", BULK_STEPS, true);
}
BENCHMARK(BM_ChargedBulk_LibTimeBudgetOwnFunctions);
} // namespace
