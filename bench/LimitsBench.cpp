// What budgets and the memory cap cost, each beside the same work in a state without them and
// in a plain state of the Lua C API. Read the pairs as ratios.
//   Loop:     a Lua loop of LOOP_STEPS iterations, two VM instructions each (ADD, FORLOOP), run
//             by one host call; items/s are instructions per second.
//   Alloc:    a Lua loop that makes a small table per iteration (the allocator's cost).
//   HostCall: the host calls a two-argument script function (the cost of starting a budget on
//             every entry).
#include <benchmark/benchmark.h>

#include "BenchCase.h"

#include "PlainLua.h"
#include "Script.h"

namespace
{
const char* const SCRIPT = R"(
function Loop(n) local s = 0 for i = 1, n do s = s + i end return s end
function Alloc(n) local t for i = 1, n do t = {i} end return t end
function Add(a, b) return a + b end
)";

const int LOOP_STEPS = 100000;
const int ALLOC_STEPS = 10000;

// Budgets far beyond what a run spends: the cost measured is that of counting.
const KLuaLimits NO_LIMITS = {0, 0, 0};
const KLuaLimits INSTRUCTION_BUDGET = {1ULL << 50, 0, 0};
const KLuaLimits TIME_BUDGET = {0, 1000000, 0};
const KLuaLimits MEMORY_CAP = {0, 0, 1ULL << 40};
const KLuaLimits ALL_LIMITS = {1ULL << 50, 1000000, 1ULL << 40};

XLuaScript* NewScript(const KLuaLimits& limits)
{
    XLuaScript* pScript = new XLuaScript(1);
    pScript->DoBuffer(SCRIPT, "bench");
    pScript->SetLimits(limits);
    return pScript;
}

// The host's call through the library: CallGlobalFunction, one number argument.
void RunLib(benchmark::State& state, const KLuaLimits& limits, const char* pszFunc, int nSteps)
{
    XLuaScript* pScript = NewScript(limits);
    for (auto _ : state)
    {
        int nTop;
        pScript->SafeCallBegin(nTop);
        pScript->CallGlobalFunction(pszFunc, 1, "d", nSteps);
        pScript->SafeCallEnd(nTop);
    }
    delete pScript;
}

// The same call with the plain C API in a state of luaL_newstate.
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

void BM_Loop_Plain(benchmark::State& state)
{
    RunPlain(state, "Loop", LOOP_STEPS);
    state.SetItemsProcessed(state.iterations() * LOOP_STEPS * 2);
}
LUAHOST_BENCHMARK(BM_Loop_Plain);

void BM_Loop_LibNoLimits(benchmark::State& state)
{
    RunLib(state, NO_LIMITS, "Loop", LOOP_STEPS);
    state.SetItemsProcessed(state.iterations() * LOOP_STEPS * 2);
}
LUAHOST_BENCHMARK(BM_Loop_LibNoLimits);

void BM_Loop_LibInstructionBudget(benchmark::State& state)
{
    RunLib(state, INSTRUCTION_BUDGET, "Loop", LOOP_STEPS);
    state.SetItemsProcessed(state.iterations() * LOOP_STEPS * 2);
}
LUAHOST_BENCHMARK(BM_Loop_LibInstructionBudget);

void BM_Loop_LibTimeBudget(benchmark::State& state)
{
    RunLib(state, TIME_BUDGET, "Loop", LOOP_STEPS);
    state.SetItemsProcessed(state.iterations() * LOOP_STEPS * 2);
}
LUAHOST_BENCHMARK(BM_Loop_LibTimeBudget);

void BM_Loop_LibAllLimits(benchmark::State& state)
{
    RunLib(state, ALL_LIMITS, "Loop", LOOP_STEPS);
    state.SetItemsProcessed(state.iterations() * LOOP_STEPS * 2);
}
LUAHOST_BENCHMARK(BM_Loop_LibAllLimits);

void BM_Alloc_Plain(benchmark::State& state)
{
    RunPlain(state, "Alloc", ALLOC_STEPS);
    state.SetItemsProcessed(state.iterations() * ALLOC_STEPS);
}
LUAHOST_BENCHMARK(BM_Alloc_Plain);

void BM_Alloc_LibNoCap(benchmark::State& state)
{
    RunLib(state, NO_LIMITS, "Alloc", ALLOC_STEPS);
    state.SetItemsProcessed(state.iterations() * ALLOC_STEPS);
}
LUAHOST_BENCHMARK(BM_Alloc_LibNoCap);

void BM_Alloc_LibCap(benchmark::State& state)
{
    RunLib(state, MEMORY_CAP, "Alloc", ALLOC_STEPS);
    state.SetItemsProcessed(state.iterations() * ALLOC_STEPS);
}
LUAHOST_BENCHMARK(BM_Alloc_LibCap);

// One short call per iteration: what starting the budgets on each entry adds.
void RunHostCall(benchmark::State& state, const KLuaLimits& limits)
{
    XLuaScript* pScript = NewScript(limits);
    int i = 0;
    for (auto _ : state)
    {
        int nTop;
        pScript->SafeCallBegin(nTop);
        pScript->CallGlobalFunction("Add", 1, "dd", i++, 2);
        pScript->SafeCallEnd(nTop);
    }
    delete pScript;
}

void BM_HostCallLimits_LibNoLimits(benchmark::State& state)
{
    RunHostCall(state, NO_LIMITS);
}
LUAHOST_BENCHMARK(BM_HostCallLimits_LibNoLimits);

void BM_HostCallLimits_LibAllLimits(benchmark::State& state)
{
    RunHostCall(state, ALL_LIMITS);
}
LUAHOST_BENCHMARK(BM_HostCallLimits_LibAllLimits);
} // namespace
