// Arbitrary script text through DoBuffer in a fresh state with bound classes, checked natives
// and objects in it, and class tables that already hold what a hostile script would put there:
// natives, closures of Lua's libraries, Lua functions, another class's descriptors and light
// userdata. Scripts can make objects and destroy them while boxes and methods of them live on.
// Script errors are logged (to a sink that drops them), never fatal; no crash, no sanitizer
// report, no Lua panic, and the stack as on entry afterwards.
//
// Built twice: script_fuzzer runs without the debug library, script_debug_fuzzer with it (all
// but sethook and debug.debug), so that scripts can also swap metatables, rewrite upvalues of
// method closures and edit the registry.
//
// Each run is bounded: an instruction-count hook ends the run once the budget is spent (and then
// on every instruction, so that no pcall loop outlives it), an allocator caps the state's memory,
// and the few standard functions whose cost is not counted in instructions are limited. What
// reaches outside the process (files, os, binary chunks, which Lua 5.1 does not verify) is not
// offered: those faults would be Lua's, not the library's.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>

#include "FuzzBudget.h"
#include "FuzzClasses.h"
#include "LuaTyped.h"
#include "core/StateBlock.h"

namespace
{
#if defined(LUAHOST_FUZZ_WITH_DEBUG)
const char* const TARGET = "script_debug_fuzzer";
#else
const char* const TARGET = "script_fuzzer";
#endif

// Per run; the memory is what the state may hold beyond its start.
const KFuzzLimits LIMITS = {200000, 0.5, 32 << 20};
const size_t PATTERN_SUBJECT_MAX = 256;
const size_t PATTERN_MAX = 32;

// string.find, match, gmatch and gsub with a short subject and a short pattern of at most one
// repetition: Lua 5.1's matcher backtracks without limit and recurses without a depth check.
int GuardedPattern(lua_State* L)
{
    size_t uSubject = 0, uPattern = 0;
    const char* pszSubject = lua_tolstring(L, 1, &uSubject);
    const char* pszPattern = lua_tolstring(L, 2, &uPattern);
    if (!pszSubject || !pszPattern || uSubject > PATTERN_SUBJECT_MAX || uPattern > PATTERN_MAX)
        return luaL_error(L, "fuzz: pattern call out of bounds");
    int nRepeats = 0;
    for (size_t i = 0; i < uPattern; i++)
        nRepeats += strchr("*+-?", pszPattern[i]) != NULL;
    if (nRepeats > 1)
        return luaL_error(L, "fuzz: pattern too complex");
    ChargeFuzzInstructions(static_cast<long>(uSubject * uSubject / 16));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// loadstring for source text only.
int TextLoadstring(lua_State* L)
{
    const char* pszText = luaL_checkstring(L, 1);
    if (pszText[0] == LUA_SIGNATURE[0])
        return luaL_error(L, "fuzz: binary chunks are not offered");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int Nothing(lua_State*)
{
    return 0;
}

// Replaces table[pszName] (the table on top) with pfn closed over the old value.
void Wrap(lua_State* L, const char* pszName, lua_CFunction pfn)
{
    lua_getfield(L, -1, pszName);
    lua_pushcclosure(L, pfn, 1);
    lua_setfield(L, -2, pszName);
}

void Sandbox(lua_State* L)
{
    static const char* const s_apszGlobalsOut[] = {"io",     "os",     "package",  "require",
                                                   "module", "dofile", "loadfile", "load"};
    for (const char* pszName : s_apszGlobalsOut)
    {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, pszName);
    }
    lua_pushcfunction(L, Nothing);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");

    lua_pushvalue(L, LUA_GLOBALSINDEX);
    Wrap(L, "loadstring", TextLoadstring);
    lua_pop(L, 1);

    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    for (const char* pszName : {"find", "match", "gmatch", "gsub"})
        Wrap(L, pszName, GuardedPattern);
    lua_pop(L, 1);

#if defined(LUAHOST_FUZZ_WITH_DEBUG)
    // The hook is the budget: scripts must not take it away; debug.debug reads stdin.
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_pushnil(L);
    lua_setfield(L, -2, "sethook");
    lua_pushnil(L);
    lua_setfield(L, -2, "debug");
    lua_pop(L, 1);
#else
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "debug");
#endif

    // coroutine.wrap over the guarded resume, so that wrapped coroutines are limited too.
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    Wrap(L, "resume", GuardedResume);
    lua_pop(L, 1);
}

const char WRAP[] = R"(
local create, resume, unpack, select, error = coroutine.create, coroutine.resume, unpack, select, error
coroutine.wrap = function(f)
    local co = create(f)
    return function(...)
        local r = { resume(co, ...) }
        if not r[1] then error(r[2], 2) end
        return unpack(r, 2, table.maxn(r))
    end
end
)";

// What a hostile script would store in class tables, in place before the input runs.
const char HOSTILE_TABLES[] = R"(
small = N.Spawn()
KFuzzSmall.add = N.Add
KFuzzSmall.gm = string.gmatch("a b", "%a")
KFuzzSmall.proxy = newproxy
KFuzzSmall.wrapped = coroutine.wrap(function() end)
KFuzzSmall.far = KFuzzBig.far
KFuzzSmall.poke = KFuzzBig.Poke
KFuzzSmall.ptr = this_script_ptr
KFuzzSmall.hp = KFuzzHero.hp
KFuzzSmall.plain = function(self, x) return x end
local up = 0
KFuzzSmall.counter = function() up = up + 1 return up end
KFuzzHero.far = KFuzzBig.far
KFuzzHero.info = KFuzzBig.GetDataInfo
KFuzzHero.sum = KFuzzSmall.Sum
KFuzzBig.a = KFuzzSmall.a
KFuzzBig.text = KFuzzSmall.text
KFuzzBig.heal = KFuzzHero.Heal
)";

// ---- Host code that fails, and host calls between runs -------------------------------------
// Scripts can call natives that throw C++ exceptions, return bad counts or try to close their
// own state, and can leave finalisers that raise (newproxy). Between runs the host makes its
// ordinary calls outside every protected call: each must return, with the stack as it says.

XLuaScript* s_pRunning = NULL;

int ThrowStd(XLuaScript*)
{
    throw std::runtime_error("fuzz: host exception");
}

int ThrowOther(XLuaScript*)
{
    throw 7;
}

int NegativeCount(XLuaScript* pScript)
{
    return pScript->PushList("d!", 1);
}

int Reload(XLuaScript*)
{
    s_pRunning->Exit();
    s_pRunning->Init();
    return 0;
}

const KSCRIPT_FUNCTION s_HostFaults[] = {
    {"Throw", &ThrowStd, NULL, NULL, NULL, NULL},
    {"ThrowOther", &ThrowOther, NULL, NULL, NULL, NULL},
    {"Negative", &NegativeCount, NULL, NULL, NULL, NULL},
    {"Reload", &Reload, NULL, NULL, NULL, NULL},
};

void ExpectHeight(lua_State* L, int nHeight, const char* pszWhat)
{
    if (lua_gettop(L) != nHeight)
        FuzzFail(TARGET, pszWhat);
}

// One round of host calls at stack height 0; the script may define "tick".
void HostCalls(XLuaScript& script, int nRound)
{
    lua_State* L = script.GetLuaState();
    char szText[32];
    snprintf(szText, sizeof(szText), "round %d", nRound);

    if (script.CallGlobalFunction("tick", 1, "sd", szText, nRound))
        ExpectHeight(L, 1, "CallGlobalFunction left other than its result");
    script.SetTopIndex(0);
    // The typed ways in: by name, by a dotted path the script may have built, through a handle.
    (void)LuaCall<std::string>(script, "tick", std::string(szText), nRound);
    ExpectHeight(L, 0, "LuaCall changed the stack");
    (void)LuaCall<int, std::optional<double>>(script, "hero.tock", nRound);
    ExpectHeight(L, 0, "LuaCall of a path changed the stack");
    XLuaRef tick = LuaGetRef(script, "tick");
    ExpectHeight(L, 0, "LuaGetRef changed the stack");
    if (tick.IsValid())
        (void)tick.Call<XLuaRef>(nRound, &FuzzHero());
    ExpectHeight(L, 0, "a handle's call changed the stack");
    int nCount = script.PushList("so{dd}", szText, &FuzzHero(), nRound, nRound);
    ExpectHeight(L, nCount < 0 ? 0 : nCount, "PushList left other than its items");
    script.SetTopIndex(0);
    if (script.PushObj(&FuzzHero()))
        ExpectHeight(L, 1, "PushObj pushed other than one value");
    script.SetTopIndex(0);
    const unsigned char abyValue[] = {'{', '1', 'T', ';', 'S', 1, 0, 'x', '2', '}'};
    if (script.LoadBuffer2Value(abyValue, sizeof(abyValue)))
        ExpectHeight(L, 1, "LoadBuffer2Value pushed other than one value");
    script.SetTopIndex(0);
    script.PushString(szText);
    script.SetTopIndex(0);
    if (script.GetGlobalF("hero.name") == 1)
        ExpectHeight(L, 1, "GetGlobalF pushed other than one value");
    script.SetTopIndex(0);
    if (nRound % 4 == 0)
        script.ReleaseAllFreeMemory();
    ExpectHeight(L, 0, "a host call changed the stack");
}
} // namespace

#if defined(LUAHOST_FUZZ_WITH_DEBUG)
// With the debug library a script can take the finaliser away from a box by copy (remove "__gc"
// from the class metatable, or give the box another metatable); Lua then frees the box without
// destroying the copy, and what the copy owned (KFuzzSmall's vector) is lost. That is a leak the
// library cannot prevent and does not count as a finding here; every other check stays on.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t uSize)
{
    static bool s_bQuiet = (FuzzQuietLog(), true);
    (void)s_bQuiet;
    if (uSize > 16384)
        return 0;

    char* pszText = ExactCopy(reinterpret_cast<const char*>(pbyData), uSize);

    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    FuzzPrepareState(script);
    Sandbox(L);
    if (!script.DoBuffer(WRAP, "wrap") || !script.DoBuffer(HOSTILE_TABLES, "tables"))
        FuzzFail(TARGET, "the sandbox did not load");

    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock)
        FuzzFail(TARGET, "the state has no block");
    BoundFuzzMemory(pBlock);
    RenewFuzzBudget(L, LIMITS);
#if defined(LUAJIT_VERSION)
    // Count hooks do not fire inside JIT-compiled loops: the budget needs the interpreter.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
#endif

    s_pRunning = &script;
    script.RegisterTableFunctions("X", s_HostFaults,
                                  sizeof(s_HostFaults) / sizeof(s_HostFaults[0]));
    // Typed natives: one that calls back into the script by name, one that throws, one that
    // takes the script object (and so runs switched on a coroutine).
    LuaRegisterFunction(script, "TypedBack",
                        [](XLuaScript& sc, int n)
                        { return LuaCall<int>(sc, "tick", n).value_or(0); });
    LuaRegisterFunction(script, "TypedThrow", [](int) { throw std::runtime_error("typed"); });
    LuaRegisterTableFunction(script, "X", "Typed",
                             [](double d, std::string s) { return s + "!" + std::to_string(d); });

    lua_pushinteger(L, 42);
    script.DoBuffer(pszText, "fuzz");
    if (lua_gettop(L) != 1 || lua_tointeger(L, 1) != 42)
        FuzzFail(TARGET, "DoBuffer did not restore the stack");
    lua_settop(L, 0);
    for (int nRound = 0; nRound < 8; nRound++)
        HostCalls(script, nRound);
    if (script.GetLuaState() != L)
        FuzzFail(TARGET, "the script object left its main thread");
    // Objects the script made die before the state closes for odd input lengths, after it for
    // even ones: boxes must survive both orders. Closing frees through the bounded allocator,
    // which still knows the real one.
    if (uSize & 1)
        FuzzKillSpawned();
    script.Exit();
    FuzzKillSpawned();
    s_pRunning = NULL;
    free(pszText);
    return 0;
}
