// Throughput of many states at once: 1, 2, 4 and 8 threads, each with a state of its own, each
// making host calls into a script function that calls a checked native function. Beside it the
// same work with the plain Lua C API per thread. States share nothing, so items per second
// should grow with the threads up to the number of cores; read Lib against Plain at each count.
#include <benchmark/benchmark.h>

#include "PlainLua.h"
#include "Script.h"

namespace
{
const char* const SCRIPT = "function Step(i) return Native.Add(i, 1) end\n";

int CheckedAdd(XLuaScript* pScript)
{
    int nA, nB;
    pScript->ReadList(1, "dd", &nA, &nB);
    lua_pushnumber(pScript->GetLuaState(), nA + nB);
    return 1;
}

const KSCRIPT_FUNCTION s_Natives[] = {
    {"Add", &CheckedAdd, "d", "dd", NULL, NULL},
};

// Every thread runs this with a state of its own, made before the timed loop.
void BM_Threads_Lib(benchmark::State& state)
{
    XLuaScript script(1);
    script.RegisterTableFunctions("Native", s_Natives, 1);
    script.DoBuffer(SCRIPT, "bench");
    int nSum = 0, i = 0;
    for (auto _ : state)
    {
        int nTop;
        script.SafeCallBegin(nTop);
        if (script.CallGlobalFunction("Step", 1, "d", i++))
            script.ReadList(-1, "d", &nSum);
        script.SafeCallEnd(nTop);
    }
    benchmark::DoNotOptimize(nSum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Threads_Lib)->ThreadRange(1, 8)->UseRealTime();

void BM_Threads_Plain(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, PlainAdd);
    lua_setfield(L, -2, "Add");
    lua_setfield(L, LUA_GLOBALSINDEX, "Native");
    luaL_dostring(L, SCRIPT);
    lua_pushcfunction(L, PlainTraceback);
    int nHandler = lua_gettop(L);
    double dSum = 0;
    int i = 0;
    for (auto _ : state)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, "Step");
        lua_pushinteger(L, i++);
        if (lua_pcall(L, 1, 1, nHandler) == 0)
            dSum = lua_tonumber(L, -1);
        lua_settop(L, nHandler);
    }
    benchmark::DoNotOptimize(dSum);
    state.SetItemsProcessed(state.iterations());
    lua_close(L);
}
BENCHMARK(BM_Threads_Plain)->ThreadRange(1, 8)->UseRealTime();
} // namespace
