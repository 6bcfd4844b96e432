// The typed layer beside the format API and the plain Lua C API, in the same run. Read the rows
// as ratios: Typed / Format and Typed / Plain.
//   TypedHostCall:   the host calls a two-argument script function and reads its number result
//                    (the format and plain forms are BM_HostCall_Lib and BM_HostCall_Plain).
//   TypedNativeCall: a script calls a two-number native function in a loop (per call).
//   TypedVector:     a std::vector<double> of 100 values to a new table and back into a new
//                    vector, through its trait, beside the plain C API loop doing the same.
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCase.h"

#include "AllocCounter.h"
#include "LuaTyped.h"
#include "PlainLua.h"

namespace
{
// Times one small addition through several routes into and out of Lua (typed calls, a held
// reference, the format API, the plain C API), then a vector copied to a table and back. Each case
// builds its own script with NewScript before the timed loop and deletes it after. The native and
// method cases go through RunLoop and RunMethodLoop, which register all their variants in one
// state and select one by name, so a row differs from its neighbours in the function called. Where
// a KAllocCounter is used, it is created after the set-up and deleted before the script whose
// state it was given.
const char* const SCRIPT = R"(
function Add(a, b) return a + b end
function Loop(f, n)
    local s = 0
    for i = 1, n do s = s + f(i, 2) end
    return s
end
)";

const int LOOP_CALLS = 1000;

// The caller owns the script and deletes it last, after the counter and any reference that uses
// its state.
XLuaScript* NewScript()
{
    XLuaScript* pScript = new XLuaScript(1);
    pScript->DoBuffer(SCRIPT, "bench");
    return pScript;
}

void BM_TypedHostCall_Typed(benchmark::State& state)
{
    XLuaScript* pScript = NewScript();
    int nSum = 0, i = 0;
    KAllocCounter* pCounter = new KAllocCounter(pScript->GetLuaState());
    for (auto _ : state)
    {
        // The function is named by string in every iteration, while the Handle case resolves it
        // once before its loop. The result is an optional, so a call that yields no int sets nSum
        // to 0 instead of dereferencing an empty value.
        std::optional<int> nResult = LuaCall<int>(*pScript, "Add", i++, 2);
        nSum = nResult ? *nResult : 0;
    }
    benchmark::DoNotOptimize(nSum);
    pCounter->Report(state, static_cast<double>(state.iterations()));
    delete pCounter;
    delete pScript;
}
LUAHOST_BENCHMARK(BM_TypedHostCall_Typed);

void BM_TypedHostCall_Handle(benchmark::State& state)
{
    XLuaScript* pScript = NewScript();
    XLuaRef add = LuaGetRef(*pScript, "Add");
    int nSum = 0, i = 0;
    KAllocCounter* pCounter = new KAllocCounter(pScript->GetLuaState());
    for (auto _ : state)
    {
        std::optional<int> nResult = add.Call<int>(i++, 2);
        nSum = nResult ? *nResult : 0;
    }
    benchmark::DoNotOptimize(nSum);
    pCounter->Report(state, static_cast<double>(state.iterations()));
    delete pCounter;
    // The reference was taken from this script's state, so it is given up while that state still
    // exists.
    add.Release();
    delete pScript;
}
LUAHOST_BENCHMARK(BM_TypedHostCall_Handle);

double TypedAdd(double dA, double dB)
{
    return dA + dB;
}

// The format string "nn" reads two numbers starting at stack index 1, and the returned 1 tells Lua
// that the single value on top is the result.
int FormatAdd(XLuaScript* pScript)
{
    double dA = 0, dB = 0;
    pScript->ReadList(1, "nn", &dA, &dB);
    pScript->PushNumber(dA + dB);
    return 1;
}

const KSCRIPT_FUNCTION s_Funcs[] = {
    {"FormatAdd", &FormatAdd, "n", "nn", NULL, NULL},
};

// Runs Loop(F[pszName], LOOP_CALLS) once per iteration: the time shown is that of 1000 calls.
void RunLoop(benchmark::State& state, const char* pszName)
{
    XLuaScript* pScript = NewScript();
    pScript->RegisterTableFunctions("F", s_Funcs, 1);
    TScriptFunc aPlain[] = {{"PlainAdd", &PlainAdd}};
    // The same table name is used for each registration, so all four functions are looked up as
    // fields of F, whichever API registered them.
    pScript->RegisterTableFunctions("F", aPlain, 1);
    LuaRegisterTableFunction(*pScript, "F", "TypedAdd", &TypedAdd);
    double dOffset = 0;
    // The lambda captures a reference, so unlike the TypedAdd pointer it carries data of its own.
    // dOffset is a local of this function and outlives the calls, which all happen in the loop
    // below.
    LuaRegisterTableFunction(*pScript, "F", "LambdaAdd",
                             [&dOffset](double dA, double dB) { return dA + dB + dOffset; });
    lua_State* L = pScript->GetLuaState();
    lua_pushcfunction(L, PlainTraceback);
    // The handler stays at this index for the whole run. Each iteration cuts the stack back to it,
    // which drops the number after a good call and the error message after a failed one.
    int nHandler = lua_gettop(L);
    KAllocCounter* pCounter = new KAllocCounter(L);
    double dSum = 0;
    for (auto _ : state)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, "Loop");
        lua_getfield(L, LUA_GLOBALSINDEX, "F");
        lua_getfield(L, -1, pszName);
        // Takes F out from under the function. The stack goes from Loop, F, function to Loop,
        // function, and with the count pushed next it has the two arguments that lua_pcall
        // expects.
        lua_remove(L, -2);
        lua_pushinteger(L, LOOP_CALLS);
        if (lua_pcall(L, 2, 1, nHandler) == 0)
            dSum = lua_tonumber(L, -1);
        lua_settop(L, nHandler);
    }
    benchmark::DoNotOptimize(dSum);
    // One iteration is 1000 native calls, so 3 iterations count as 3000 items.
    state.SetItemsProcessed(state.iterations() * LOOP_CALLS);
    pCounter->Report(state, static_cast<double>(state.iterations()) * LOOP_CALLS);
    delete pCounter;
    delete pScript;
}

void BM_TypedNativeCall_Typed(benchmark::State& state)
{
    RunLoop(state, "TypedAdd");
}
LUAHOST_BENCHMARK(BM_TypedNativeCall_Typed);

void BM_TypedNativeCall_Lambda(benchmark::State& state)
{
    RunLoop(state, "LambdaAdd");
}
LUAHOST_BENCHMARK(BM_TypedNativeCall_Lambda);

void BM_TypedNativeCall_Format(benchmark::State& state)
{
    RunLoop(state, "FormatAdd");
}
LUAHOST_BENCHMARK(BM_TypedNativeCall_Format);

void BM_TypedNativeCall_Plain(benchmark::State& state)
{
    RunLoop(state, "PlainAdd");
}
LUAHOST_BENCHMARK(BM_TypedNativeCall_Plain);
} // namespace

namespace
{
// TypedMethodCall: a script calls obj:Add(i) in a loop (per call): a typed member function, a
// LUNA_FUNC method reading its argument with ReadList, and a plain userdata method.
class KBenchUnit : public KLunaBase
{
    LUNA_DECLARE_CLASS(KBenchUnit);

public:
    double Add(double d) { return m_dTotal += d; }
    // Called as u:FormatAdd(i), so the object is at index 1 and the number is read from index 2.
    int LuaAdd(XLuaScript* pScript)
    {
        double d = 0;
        pScript->ReadList(2, "n", &d);
        pScript->PushNumber(m_dTotal += d);
        return 1;
    }
    double m_dTotal = 0;
};
LUNA_CLASS_BEGIN(KBenchUnit)
LUNA_FUNC("FormatAdd", "adds", &KBenchUnit::LuaAdd, "on", NULL, NULL)
LUNA_CLASS_END(KBenchUnit)

int PlainMethodAdd(lua_State* L)
{
    // luaL_checkudata raises a Lua error unless the value carries the "PlainUnit" metatable, so
    // the cast is reached only for a userdata given that metatable.
    double* pTotal = static_cast<double*>(luaL_checkudata(L, 1, "PlainUnit"));
    *pTotal += luaL_checknumber(L, 2);
    lua_pushnumber(L, *pTotal);
    return 1;
}

// The name is compared once per MethodLoop call, outside the inner loops, so the string test is
// not part of the cost of each method call. Each branch spells its method out as a constant key.
const char* const METHOD_SCRIPT = R"(
function MethodLoop(u, name, n)
    local s = 0
    if name == "TypedAdd" then for i = 1, n do s = s + u:TypedAdd(i) end
    elseif name == "FormatAdd" then for i = 1, n do s = s + u:FormatAdd(i) end
    else for i = 1, n do s = s + u:PlainAdd(i) end end
    return s
end
)";

void RunMethodLoop(benchmark::State& state, const char* pszName)
{
    XLuaScript* pScript = NewScript();
    pScript->DoBuffer(METHOD_SCRIPT, "methods");
    lua_State* L = pScript->GetLuaState();
    KBenchUnit::Register(L);
    LuaRegisterMethod<KBenchUnit>(*pScript, "TypedAdd", &KBenchUnit::Add);
    // The unit is made once, so its total keeps growing from iteration to iteration. As a local it
    // is destroyed at the end of the function, after the script that was handed it has been
    // deleted.
    KBenchUnit unit;
    luaL_newmetatable(L, "PlainUnit");
    lua_newtable(L);
    lua_pushcfunction(L, PlainMethodAdd);
    // Stores the method in the inner table; the next call stores that table as __index of the
    // metatable, which is how u:PlainAdd finds it. The pop then removes only the stack's copy, as
    // the registry keeps the metatable under its name.
    lua_setfield(L, -2, "PlainAdd");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    lua_pushcfunction(L, PlainTraceback);
    int nHandler = lua_gettop(L);
    KAllocCounter* pCounter = new KAllocCounter(L);
    double dSum = 0;
    for (auto _ : state)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, "MethodLoop");
        // The plain case makes a new userdata with a total of 0 in each iteration, a cost spread
        // over 1000 method calls.
        if (strcmp(pszName, "PlainAdd") == 0)
        {
            *static_cast<double*>(lua_newuserdata(L, sizeof(double))) = 0;
            luaL_getmetatable(L, "PlainUnit");
            lua_setmetatable(L, -2);
        }
        else
        {
            unit.PushToLua(L);
        }
        lua_pushstring(L, pszName);
        lua_pushinteger(L, LOOP_CALLS);
        if (lua_pcall(L, 3, 1, nHandler) == 0)
            dSum = lua_tonumber(L, -1);
        lua_settop(L, nHandler);
    }
    benchmark::DoNotOptimize(dSum);
    state.SetItemsProcessed(state.iterations() * LOOP_CALLS);
    pCounter->Report(state, static_cast<double>(state.iterations()) * LOOP_CALLS);
    delete pCounter;
    lua_settop(L, 0);
    delete pScript;
}

void BM_TypedMethodCall_Typed(benchmark::State& state)
{
    RunMethodLoop(state, "TypedAdd");
}
LUAHOST_BENCHMARK(BM_TypedMethodCall_Typed);

void BM_TypedMethodCall_Format(benchmark::State& state)
{
    RunMethodLoop(state, "FormatAdd");
}
LUAHOST_BENCHMARK(BM_TypedMethodCall_Format);

void BM_TypedMethodCall_Plain(benchmark::State& state)
{
    RunMethodLoop(state, "PlainAdd");
}
LUAHOST_BENCHMARK(BM_TypedMethodCall_Plain);
} // namespace

namespace
{
const int VECTOR_SIZE = 100;

// Gives 0, 0.5, 1 and so on up to 49.5, so the last element read back adds 49.5 to the sum.
std::vector<double> BenchVector()
{
    std::vector<double> vec;
    for (int i = 0; i < VECTOR_SIZE; i++)
        vec.push_back(i * 0.5);
    return vec;
}

void BM_TypedVector_Typed(benchmark::State& state)
{
    XLuaScript* pScript = NewScript();
    lua_State* L = pScript->GetLuaState();
    const std::vector<double> vec = BenchVector();
    double dSum = 0;
    for (auto _ : state)
    {
        KLuaTrait<std::vector<double>>::Push(L, vec);
        // The value is tested before it is read, so the typed row includes a check that the plain
        // loop does not make.
        if (KLuaTrait<std::vector<double>>::Test(L, -1))
        {
            std::vector<double> back = KLuaTrait<std::vector<double>>::Read(L, -1);
            dSum += back.back();
        }
        lua_pop(L, 1);
    }
    benchmark::DoNotOptimize(dSum);
    delete pScript;
}
BENCHMARK(BM_TypedVector_Typed);

void BM_TypedVector_Plain(benchmark::State& state)
{
    XLuaScript* pScript = NewScript();
    lua_State* L = pScript->GetLuaState();
    const std::vector<double> vec = BenchVector();
    double dSum = 0;
    for (auto _ : state)
    {
        // The array part is sized for all 100 values at once, so the loop below fills it without
        // growing the table.
        lua_createtable(L, static_cast<int>(vec.size()), 0);
        for (size_t i = 0; i < vec.size(); i++)
        {
            lua_pushnumber(L, vec[i]);
            // Lua arrays start at 1: vec[0] goes to t[1] and vec[99] to t[100], which makes
            // lua_objlen return 100.
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        size_t uLen = lua_objlen(L, -1);
        std::vector<double> back;
        back.reserve(uLen);
        for (size_t i = 1; i <= uLen; i++)
        {
            lua_rawgeti(L, -1, static_cast<int>(i));
            back.push_back(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        dSum += back.back();
        lua_pop(L, 1);
    }
    benchmark::DoNotOptimize(dSum);
    delete pScript;
}
BENCHMARK(BM_TypedVector_Plain);
} // namespace
