// Calls across the host/script boundary, each beside the same work written with the plain Lua
// C API. Read the pairs as ratios: Lib time / Plain time.
//   HostCall:   the host calls a two-argument script function and reads its number result.
//   NativeCall: a script calls a two-number native function in a loop, f(i, i), the function
//               in a local (per call).
//   NativeCallInTable: the same, reading the function from its table on every call, T.f(i, i).
//   Each native three ways: a checked native (KSCRIPT_FUNCTION, format "dd") reading its
//   arguments with ReadList or from the stack, a typed native (LuaRegisterTableFunction of a
//   double (double, double) function) and a plain C function.
// The library cases also give the allocator requests per operation.
#include <benchmark/benchmark.h>

#include "BenchCase.h"

#include <stdio.h>

#include "AllocCounter.h"
#include "LuaTyped.h"
#include "PlainLua.h"
#include "Script.h"

namespace
{
const char* const SCRIPT = R"(
function Add(a, b) return a + b end
function Loop(f, n)
    local s = 0
    for i = 1, n do s = s + f(i, i) end
    return s
end
)";

const int LOOP_CALLS = 1000;

XLuaScript* NewScript()
{
    XLuaScript* pScript = new XLuaScript(1);
    pScript->DoBuffer(SCRIPT, "bench");
    return pScript;
}

void BM_HostCall_Lib(benchmark::State& state)
{
    XLuaScript* pScript = NewScript();
    int nSum = 0, i = 0;
    KAllocCounter* pCounter = new KAllocCounter(pScript->GetLuaState());
    for (auto _ : state)
    {
        int nTop;
        pScript->SafeCallBegin(nTop);
        if (pScript->CallGlobalFunction("Add", 1, "dd", i++, 2))
            pScript->ReadList(-1, "d", &nSum);
        pScript->SafeCallEnd(nTop);
    }
    benchmark::DoNotOptimize(nSum);
    pCounter->Report(state, static_cast<double>(state.iterations()));
    delete pCounter;
    delete pScript;
}
LUAHOST_BENCHMARK(BM_HostCall_Lib);

// The handler pushed for every call, as lua.c does.
void BM_HostCall_Plain(benchmark::State& state)
{
    XLuaScript* pScript = NewScript();
    lua_State* L = pScript->GetLuaState();
    int nSum = 0, i = 0;
    for (auto _ : state)
    {
        int nTop = lua_gettop(L);
        lua_pushcfunction(L, PlainTraceback);
        lua_getfield(L, LUA_GLOBALSINDEX, "Add");
        lua_pushnumber(L, i++);
        lua_pushnumber(L, 2);
        if (lua_pcall(L, 2, 1, nTop + 1) == 0)
            nSum = static_cast<int>(lua_tonumber(L, -1));
        lua_settop(L, nTop);
    }
    benchmark::DoNotOptimize(nSum);
    delete pScript;
}
LUAHOST_BENCHMARK(BM_HostCall_Plain);

// The cheapest plain form: one handler kept on the stack for every call.
void BM_HostCall_PlainKeptHandler(benchmark::State& state)
{
    XLuaScript* pScript = NewScript();
    lua_State* L = pScript->GetLuaState();
    lua_pushcfunction(L, PlainTraceback);
    int nHandler = lua_gettop(L);
    int nSum = 0, i = 0;
    for (auto _ : state)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, "Add");
        lua_pushnumber(L, i++);
        lua_pushnumber(L, 2);
        if (lua_pcall(L, 2, 1, nHandler) == 0)
            nSum = static_cast<int>(lua_tonumber(L, -1));
        lua_settop(L, nHandler);
    }
    benchmark::DoNotOptimize(nSum);
    delete pScript;
}
LUAHOST_BENCHMARK(BM_HostCall_PlainKeptHandler);

// Checked native functions: the body reads its arguments with ReadList, as a host usually
// writes it, or directly, since the parameter test has already proved their types.
int CheckedAddReadList(XLuaScript* pScript)
{
    int nA, nB;
    pScript->ReadList(1, "dd", &nA, &nB);
    lua_pushnumber(pScript->GetLuaState(), nA + nB);
    return 1;
}

int CheckedAddDirect(XLuaScript* pScript)
{
    lua_State* L = pScript->GetLuaState();
    lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
    return 1;
}

double TypedAdd(double dA, double dB)
{
    return dA + dB;
}

const KSCRIPT_FUNCTION s_Funcs[] = {
    {"AddReadList", &CheckedAddReadList, "d", "dd", NULL, NULL},
    {"AddDirect", &CheckedAddDirect, "d", "dd", NULL, NULL},
};

// Runs LOOP_CALLS calls of F[pszName] per iteration: through a local (Loop) or read from F on
// every call (a loop made for that name). The time shown is that of 1000 calls.
void RunLoop(benchmark::State& state, const char* pszName, bool bInTable)
{
    XLuaScript* pScript = NewScript();
    pScript->RegisterTableFunctions("F", s_Funcs, 2);
    TScriptFunc aPlain[] = {{"PlainAdd", &PlainAdd}};
    pScript->RegisterTableFunctions("F", aPlain, 1);
    LuaRegisterTableFunction(*pScript, "F", "TypedAdd", &TypedAdd);
    char szLoop[256];
    snprintf(szLoop, sizeof(szLoop),
             "function LoopInTable(n)\n"
             "    local s = 0\n"
             "    for i = 1, n do s = s + F.%s(i, i) end\n"
             "    return s\n"
             "end\n",
             pszName);
    pScript->DoBuffer(szLoop, "loop");
    lua_State* L = pScript->GetLuaState();
    lua_pushcfunction(L, PlainTraceback);
    int nHandler = lua_gettop(L);
    KAllocCounter* pCounter = new KAllocCounter(L);
    double dSum = 0;
    for (auto _ : state)
    {
        if (bInTable)
        {
            lua_getfield(L, LUA_GLOBALSINDEX, "LoopInTable");
        }
        else
        {
            lua_getfield(L, LUA_GLOBALSINDEX, "Loop");
            lua_getfield(L, LUA_GLOBALSINDEX, "F");
            lua_getfield(L, -1, pszName);
            lua_remove(L, -2);
        }
        lua_pushinteger(L, LOOP_CALLS);
        if (lua_pcall(L, bInTable ? 1 : 2, 1, nHandler) == 0)
            dSum = lua_tonumber(L, -1);
        lua_settop(L, nHandler);
    }
    benchmark::DoNotOptimize(dSum);
    double dOps = static_cast<double>(state.iterations()) * LOOP_CALLS;
    state.SetItemsProcessed(static_cast<int64_t>(dOps));
    pCounter->Report(state, dOps);
    delete pCounter;
    delete pScript;
}

void BM_NativeCall_Lib(benchmark::State& state)
{
    RunLoop(state, "AddReadList", false);
}
LUAHOST_BENCHMARK(BM_NativeCall_Lib);

void BM_NativeCall_LibDirectReads(benchmark::State& state)
{
    RunLoop(state, "AddDirect", false);
}
LUAHOST_BENCHMARK(BM_NativeCall_LibDirectReads);

void BM_NativeCall_Typed(benchmark::State& state)
{
    RunLoop(state, "TypedAdd", false);
}
LUAHOST_BENCHMARK(BM_NativeCall_Typed);

void BM_NativeCall_Plain(benchmark::State& state)
{
    RunLoop(state, "PlainAdd", false);
}
LUAHOST_BENCHMARK(BM_NativeCall_Plain);

void BM_NativeCallInTable_Lib(benchmark::State& state)
{
    RunLoop(state, "AddReadList", true);
}
LUAHOST_BENCHMARK(BM_NativeCallInTable_Lib);

void BM_NativeCallInTable_LibDirectReads(benchmark::State& state)
{
    RunLoop(state, "AddDirect", true);
}
LUAHOST_BENCHMARK(BM_NativeCallInTable_LibDirectReads);

void BM_NativeCallInTable_Typed(benchmark::State& state)
{
    RunLoop(state, "TypedAdd", true);
}
LUAHOST_BENCHMARK(BM_NativeCallInTable_Typed);

void BM_NativeCallInTable_Plain(benchmark::State& state)
{
    RunLoop(state, "PlainAdd", true);
}
LUAHOST_BENCHMARK(BM_NativeCallInTable_Plain);
} // namespace
