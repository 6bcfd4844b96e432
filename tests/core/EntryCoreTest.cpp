// Every way from the host into scripts, and every way from scripts into host code, against every
// hazard a script can bring: an endless loop (also one under pcall), a memory-cap hit, a
// finaliser that raises, an error, recursion through the entry, a C++ exception. Each entry must
// return with its stack as its comment says, log what stopped it, and leave a state in which the
// next ordinary call works. The hazard runs where the entry meets script code: in the function it
// calls, or in a metamethod of the value it reads or writes. Every cell runs in a fresh group on
// a thread with a 1 MiB stack, which recursion without the depth limit would overflow.
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <string>

#include "LuaTyped.h"
#include "group/GroupFixture.h"
#include "support/LogCapture.h"
#include "support/SmallStack.h"
#include "support/TempDir.h"

namespace
{
const size_t MEMORY_CAP = 8 << 20;

struct KHazard
{
    const char* pszName;
    const char* pszCode;   // defines Hazard()
    const char* pszLogged; // the loops end at either budget: slow builds reach the time first
    bool bThrow;           // the natives throw instead of calling Hazard
    // The instruction budget; the cap's cell has none, since the work of filling the cap (its
    // string building is charged) would spend it first.
    unsigned long long uInstructions = 200000;
    unsigned int uMilliseconds = 2000; // none for the cap's cell either: slow builds reach it first
};

const KHazard s_aHazards[] = {
    {"endless loop", "function Hazard() while true do end end", "limit reached", false},
    {"endless loop under pcall",
     "function Hazard() while true do pcall(function() while true do end end) end end",
     "limit reached", false},
    {"memory cap",
     "function Hazard() local t = {} while true do t[#t + 1] = string.rep('x', 4096) .. #t end "
     "end",
     "not enough memory", false, 0, 0},
    {"raising finaliser",
     "function Hazard()\n"
     "  for i = 1, 20 do\n"
     "    local p = newproxy(true); getmetatable(p).__gc = function() error('finaliser raised') "
     "end\n"
     "  end\n"
     "  collectgarbage()\n"
     "end",
     "finaliser raised", false},
    {"raising script", "function Hazard() error('hazard raised') end", "hazard raised", false},
    {"recursion", "function Hazard() Recurse() end", "C stack overflow", false},
    {"C++ exception", "function Hazard() Throw() end", "hazard thrown", true},
};

// What the cell under test runs, for the natives that recurse or throw.
struct KCell;
KCell* g_pCell = nullptr;

// Every entry reaches script code in the same world: H() and Tab:H() call Hazard(), and every
// read or write of T's fields, and of the global G, runs it in a metamethod.
const char* const WORLD =
    "function H() Hazard() end\n"
    "function One() return 1 end\n"
    "Tab = {}\n"
    "function Tab:H() Hazard() end\n"
    "function Tab.F() Hazard() end\n"
    "T = setmetatable({}, {__index = function() Hazard() end,\n"
    "                     __newindex = function() Hazard() end})\n"
    "setmetatable(_G, {__index = function(t, k) if k == 'G' then Hazard() end end,\n"
    "                  __newindex = function(t, k, v)\n"
    "                    if k == 'G' then Hazard() end rawset(t, k, v) end})\n"
    "Recurse = Again\n";

struct KEntry
{
    const char* pszName;
    // Runs the entry once; returns the stack height change its comment promises for what it
    // returned.
    int (*pfnRun)(XLuaGroup& group);
    // Script code run after the world, before the hazard: what the entry needs in place.
    const char* pszSetUp;
    // What recursion logs where the entry refuses to be entered again; null: the overflow.
    const char* pszRecursionLogged = nullptr;
};

struct KCell
{
    XLuaGroup* pGroup;
    const KEntry* pEntry;
    const KHazard* pHazard;
};

int CallHazard(XLuaScript& sc)
{
    if (g_pCell->pHazard->bThrow)
        throw std::runtime_error("hazard thrown");
    LuaCall<>(sc, "Hazard");
    return 0;
}

// Natives of every kind that lead to Hazard(): the entry rows for the ways out.
int CheckedToHazard(XLuaScript* psc)
{
    return CallHazard(*psc);
}
// One level of recursion through the host: the cell's entry again.
int AgainEntry(XLuaScript*)
{
    g_pCell->pEntry->pfnRun(*g_pCell->pGroup);
    return 0;
}
int ThrowNative(XLuaScript*)
{
    throw std::runtime_error("hazard thrown");
}

const KSCRIPT_FUNCTION s_aNatives[] = {
    {"Checked", &CheckedToHazard, NULL, "", NULL, NULL},
    {"Again", &AgainEntry, NULL, "", NULL, NULL},
    {"Throw", &ThrowNative, NULL, "", NULL, NULL},
};

class KHazardous : public KLunaBase
{
    LUNA_DECLARE_CLASS(KHazardous);

public:
    int LuaKind(XLuaScript* psc) { return CallHazard(*psc); }
    int GetProbe() const { return CallHazard(*XLuaScript::GetThis(m_pState)); }
    int TypedKind() { return CallHazard(*XLuaScript::GetThis(m_pState)); }
    int GetProp() const { return CallHazard(*XLuaScript::GetThis(m_pState)); }
    lua_State* m_pState = nullptr;
};

LUNA_CLASS_BEGIN(KHazardous)
LUNA_FUNC("Kind", "calls Hazard", &KHazardous::LuaKind, NULL, "", NULL)
LUNA_DATA_INTEGER("probe", "reading it calls Hazard", &KHazardous::GetProbe, NULL)
LUNA_PROPERTY("prop", "reading it calls Hazard", &KHazardous::GetProp, NULL)
LUNA_CLASS_END(KHazardous)

int Call(XLuaGroup& g, const char* pszCode)
{
    return g.GetScript()->DoBuffer(pszCode, "entry"), 0;
}

const KEntry s_aEntries[] = {
    // Ways in.
    {"CallGlobalFunction",
     [](XLuaGroup& g) { return g.GetScript()->CallGlobalFunction("H", 0, ""), 0; }, ""},
    {"CallTableFunction",
     [](XLuaGroup& g) { return g.GetScript()->CallTableFunction("Tab", "H", 0, ""), 0; }, ""},
    {"Execute",
     [](XLuaGroup& g)
     {
         XLuaScript* psc = g.GetScript();
         lua_getglobal(psc->GetLuaState(), "H");
         return psc->Execute(0, ""), 0;
     },
     ""},
    {"DoCall",
     [](XLuaGroup& g)
     {
         XLuaScript* psc = g.GetScript();
         lua_getglobal(psc->GetLuaState(), "H");
         return psc->DoCall(0, 0), 0;
     },
     ""},
    {"LuaCall", [](XLuaGroup& g) { return LuaCall<>(*g.GetScript(), "H"), 0; }, ""},
    {"LuaCall of a path", [](XLuaGroup& g) { return LuaCall<>(*g.GetScript(), "Tab.F"), 0; }, ""},
    {"LuaCall of a method path", [](XLuaGroup& g) { return LuaCall<>(*g.GetScript(), "Tab:H"), 0; },
     ""},
    {"LuaCall with a result",
     [](XLuaGroup& g) { return (void)LuaCall<int>(*g.GetScript(), "H"), 0; }, ""},
    {"XLuaRef::Call",
     [](XLuaGroup& g)
     {
         XLuaRef ref = LuaGetRef(*g.GetScript(), "H");
         return ref.Call<>(), 0;
     },
     ""},
    {"DoBuffer", [](XLuaGroup& g) { return g.GetScript()->DoBuffer("H()", "chunk"), 0; }, ""},
    {"DoFile", [](XLuaGroup& g) { return g.GetScript()->DoFile("calls.lua"), 0; }, ""},
    {"GetGlobal",
     [](XLuaGroup& g)
     {
         g.GetScript()->GetGlobal("G");
         return 1;
     },
     ""},
    {"GetGlobalF",
     [](XLuaGroup& g)
     {
         // A path pushes its last value and, for a method, the owner: count what it pushed.
         return g.GetScript()->GetGlobalF("T.x");
     },
     ""},
    {"GetTableField",
     [](XLuaGroup& g)
     {
         XLuaScript* psc = g.GetScript();
         lua_getglobal(psc->GetLuaState(), "T");
         psc->GetTableField(-1, "x");
         lua_remove(psc->GetLuaState(), -2);
         return 1;
     },
     ""},
    {"SetTableField",
     [](XLuaGroup& g)
     {
         XLuaScript* psc = g.GetScript();
         lua_State* L = psc->GetLuaState();
         lua_getglobal(L, "T");
         lua_pushinteger(L, 5);
         psc->SetTableField("x");
         lua_pop(L, 1);
         return 0;
     },
     ""},
    {"RegisterGlobalFunction",
     [](XLuaGroup& g)
     { return g.GetScript()->RegisterGlobalFunction("G", [](lua_State*) { return 0; }), 0; },
     ""},
    {"LuaRegisterFunction",
     [](XLuaGroup& g) { return LuaRegisterFunction(*g.GetScript(), "G", [] { return 1; }), 0; },
     ""},
    {"LoadScript", [](XLuaGroup& g) { return g.LoadScript("calls.lua"), 0; }, ""},
    {"LoadScriptInDirectory", [](XLuaGroup& g) { return g.LoadScriptInDirectory("dir", 0, 1), 0; },
     "", "ZQLOG_FAILED_JUMP(!m_bInLoadPass)"},
    // Ways out: a script calls a native of each kind, which calls Hazard(); recursion goes
    // through the same kind.
    {"checked native", [](XLuaGroup& g) { return Call(g, "N.Checked()"); }, "Recurse = N.Checked"},
    {"typed native", [](XLuaGroup& g) { return Call(g, "TypedToHazard()"); },
     "Recurse = TypedToHazard"},
    {"typed native with the script", [](XLuaGroup& g) { return Call(g, "TypedWithScript()"); },
     "Recurse = TypedWithScript"},
    {"method", [](XLuaGroup& g) { return Call(g, "obj:Kind()"); },
     "Recurse = function() obj:Kind() end"},
    {"typed method", [](XLuaGroup& g) { return Call(g, "obj:TypedKind()"); },
     "Recurse = function() obj:TypedKind() end"},
    {"accessor", [](XLuaGroup& g) { return Call(g, "local x = obj.probe"); },
     "Recurse = function() local x = obj.probe end"},
    {"typed property", [](XLuaGroup& g) { return Call(g, "local x = obj.prop"); },
     "Recurse = function() local x = obj.prop end"},
    {"group function", [](XLuaGroup& g) { return Call(g, "DoScript('calls.lua')"); },
     "Recurse = function() DoScript('calls.lua') end"},
    {"coroutine",
     [](XLuaGroup& g) { return Call(g, "coroutine.wrap(function() obj:Kind() end)()"); },
     "Recurse = function() coroutine.wrap(function() obj:Kind() end)() end"},
};

// Builds the world of one cell in a fresh group.
bool SetUpWorld(XLuaGroup& group, KHazardous& obj, const KCell& cell)
{
    XLuaScript& sc = *group.GetScript();
    lua_State* L = sc.GetLuaState();
    obj.m_pState = L;
    if (!sc.RegisterTableFunctions("N", s_aNatives, 3) || !KHazardous::Register(L))
        return false;
    lua_getglobal(L, "N");
    lua_getfield(L, -1, "Again");
    lua_setglobal(L, "Again");
    lua_getfield(L, -1, "Throw");
    lua_setglobal(L, "Throw");
    lua_pop(L, 1);
    LuaRegisterFunction(sc, "TypedToHazard",
                        []
                        {
                            if (g_pCell->pHazard->bThrow)
                                throw std::runtime_error("hazard thrown");
                            LuaCall<>(*g_pCell->pGroup->GetScript(), "Hazard");
                        });
    LuaRegisterFunction(sc, "TypedWithScript", [](XLuaScript& s) { CallHazard(s); });
    LuaRegisterMethod<KHazardous>(sc, "TypedKind", &KHazardous::TypedKind);
    obj.PushToLua(L);
    lua_setglobal(L, "obj");
    return sc.DoBuffer(WORLD, "world") && sc.DoBuffer(cell.pHazard->pszCode, "hazard") &&
           sc.DoBuffer(cell.pEntry->pszSetUp, "setup") &&
           sc.SetLimits({cell.pHazard->uInstructions, cell.pHazard->uMilliseconds, MEMORY_CAP});
}

void RunCell(const KEntry& entry, const KHazard& hazard)
{
    LogCapture log;
    XLuaGroup group("");
    KHazardous obj;
    KCell cell = {&group, &entry, &hazard};
    g_pCell = &cell;
    ASSERT_TRUE(SetUpWorld(group, obj, cell)) << log.Dump();
    lua_State* L = group.GetScript()->GetLuaState();
    log.Clear();

    int nTop = lua_gettop(L);
    int nPushed = entry.pfnRun(group);
    EXPECT_EQ(lua_gettop(L), nTop + nPushed);
    lua_settop(L, nTop);
    const char* pszLogged = hazard.pszLogged;
    if (entry.pszRecursionLogged && &hazard == &s_aHazards[5])
        pszLogged = entry.pszRecursionLogged;
    EXPECT_NE(log.Dump().find(pszLogged), std::string::npos) << log.Dump().substr(0, 3000);

    // The state is sound: an ordinary call works, the memory a stopped script held is free.
    XLuaScript& sc = *group.GetScript();
    EXPECT_EQ(LuaCall<int>(sc, "One"), 1) << LuaGetLastError(sc);
    EXPECT_EQ(sc.CallGlobalFunction("One", 1, ""), 1);
    lua_settop(L, nTop);
    EXPECT_LT(sc.GetMemoryUse(), MEMORY_CAP / 2);
    g_pCell = nullptr;
}

TEST(EntryCore, EveryEntryHoldsAgainstEveryHazard)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile("calls.lua", "H()"));
    ASSERT_TRUE(dir.MakeDir("dir"));
    ASSERT_TRUE(dir.WriteFile("dir/calls.lua", "H()"));
    InDir inDir(dir.Path());
    for (const KEntry& entry : s_aEntries)
        for (const KHazard& hazard : s_aHazards)
        {
            SCOPED_TRACE(std::string(entry.pszName) + " against " + hazard.pszName);
            OnSmallStack([&] { RunCell(entry, hazard); });
        }
}
} // namespace
