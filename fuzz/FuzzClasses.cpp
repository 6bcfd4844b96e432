/*
 * Builds the Lua world that fuzzed scripts run in. FuzzPrepareState installs the panic function,
 * registers the bound classes and the native table, creates the object globals and then adds
 * constructors, operators and smart-pointer functions. Scripts reach the natives and methods here,
 * which read their arguments from the Lua stack and return the number of results they leave on it.
 * The hero, the big object, the shared vector and the list of spawned objects are process-wide, so
 * what one input changes is still there for the next, even in a new state. FuzzKillSpawned empties
 * the spawn list.
 */
#include "FuzzClasses.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "LuaClass.h"

enum class EFuzzMode
{
    Calm = 1,
    Angry = 2,
};
LUAHOST_ENUM(EFuzzMode, {"Calm", EFuzzMode::Calm}, {"Angry", EFuzzMode::Angry});

// A value class without KLunaBase.
struct KFuzzVec
{
    KFuzzVec(double dX, double dY) : x(dX), y(dY) {}
    // The sum goes through the two-number constructor, so it carries neither operand's tag nor
    // mode: adding two vectors tagged "a" gives one tagged "vec" in mode Calm.
    KFuzzVec operator+(const KFuzzVec& other) const { return KFuzzVec(x + other.x, y + other.y); }
    double Dot(const KFuzzVec& other) const { return x * other.x + y * other.y; }
    double x;
    double y;
    std::string m_strTag = "vec";
    EFuzzMode m_eMode = EFuzzMode::Calm;
};
LUAHOST_CLASS(KFuzzVec);

namespace
{
// Bounds the objects alive at one time, not the calls: after a Kill there is room for another
// Spawn.
const size_t SPAWN_MAX = 64;

// Owns each object in it. A pointer must leave the list when its object is deleted, because both
// NativeKill and FuzzKillSpawned delete what they find here.
std::vector<KFuzzSmall*>& Spawned()
{
    static std::vector<KFuzzSmall*> s_vecSpawned;
    return s_vecSpawned;
}

KFuzzBig& FuzzBig()
{
    static KFuzzBig s_Big;
    return s_Big;
}

void QuietSink(int, const char*, void*) {}

void StderrSink(int nLevel, const char* pszText, void*)
{
    fprintf(stderr, "[%d] %s\n", nLevel, pszText);
}

int NativeAdd(XLuaScript* pScript)
{
    int nA = 0, nB = 0;
    pScript->ReadList(1, "dd", &nA, &nB);
    // Adds as doubles because two ints can overflow: 2147483647 and 1 give 2147483648 here.
    return pScript->PushNumber(static_cast<double>(nA) + nB);
}

// Echoes its arguments back.
int NativeEcho(XLuaScript* pScript)
{
    // Lua takes a C function's results from the top of the stack, so returning the top index hands
    // back every argument in order without pushing anything.
    return pScript->GetTopIndex();
}

// Yields its arguments to the coroutine's resume (refused on the main thread).
int NativeWait(XLuaScript* pScript)
{
    return pScript->Yield(pScript->GetTopIndex());
}

// Policy(true): refusals raise from now on; Policy(false): they are logged again.
int NativePolicy(XLuaScript* pScript)
{
    // Lua counts only nil and false as false, so Policy(0) raises, while Policy() without an
    // argument goes back to logging.
    pScript->SetErrorPolicy(lua_toboolean(pScript->GetLuaState(), 1) ? KE_LUA_ERRORS_RAISE
                                                                     : KE_LUA_ERRORS_LOG);
    return 0;
}

// Calls the global function named by argument 1 with the rest of a small fixed argument list:
// recursion through natives.
int NativeCall(XLuaScript* pScript)
{
    const char* pszName = NULL;
    pScript->ReadList(1, "s", &pszName);
    int nTop = 0;
    pScript->SafeCallBegin(nTop);
    int nRet = pScript->CallGlobalFunction(pszName, 1, "dso", 7, "seven", &FuzzHero());
    // Only a failed call is wound back. After a successful one the result is still on the stack
    // and nRet tells Lua how many values to take, so ending the safe call here would risk losing
    // it.
    if (!nRet)
        pScript->SafeCallEnd(nTop);
    return nRet;
}

// Resolves a path the script gives.
int NativeGet(XLuaScript* pScript)
{
    const char* pszPath = NULL;
    pScript->ReadList(1, "s", &pszPath);
    // The result is 0, 1 or 2, the number of values left on the stack (two for a method path), so
    // it can serve directly as this native's result count.
    int nRet = pScript->GetGlobalF(pszPath);
    return nRet;
}

// Writes argument 1 to bytes and reads it back.
int NativeRoundTrip(XLuaScript* pScript)
{
    unsigned char abyBuf[4096];
    int nSize = pScript->SaveValue2Buffer(abyBuf, sizeof(abyBuf), 1);
    if (nSize <= 0)
        return 0;
    // Passes only the nSize bytes just written; the rest of the buffer is uninitialised.
    return pScript->LoadBuffer2Value(abyBuf, nSize);
}

// Reads argument 1 as an object and pushes it back.
int NativeObj(XLuaScript* pScript)
{
    KLunaBase* pObject = NULL;
    if (pScript->ReadList(1, "o", &pObject) < 0 || !pObject)
        return 0;
    return pScript->PushList("o", pObject);
}

int NativeTable(XLuaScript* pScript)
{
    const char* pszText = NULL;
    int n = 0;
    // The second format is tried only if the first read reports an error with a negative result.
    // Both variables start with a value, so the push below has something to work with even if
    // neither format fits.
    if (pScript->ReadList(1, "{d[s}", &n, &pszText) < 0)
        pScript->ReadList(1, "{ds}", &n, &pszText);
    return pScript->PushList("{dsN{o}}", n, pszText, &FuzzHero());
}

// Makes a small object the script can destroy again; pushes it by pointer.
int NativeSpawn(XLuaScript* pScript)
{
    if (Spawned().size() >= SPAWN_MAX)
        return 0;
    KFuzzSmall* pSmall = new KFuzzSmall;
    Spawned().push_back(pSmall);
    // The push is by pointer and the list keeps ownership, so the object lives until Kill or
    // FuzzKillSpawned, whatever Lua collects.
    return pScript->PushList("o", pSmall);
}

// Destroys an object Spawn made, while boxes and method closures of it may live on.
int NativeKill(XLuaScript* pScript)
{
    KLunaBase* pObject = NULL;
    if (pScript->ReadList(1, "o", &pObject) < 0)
        return 0;
    std::vector<KFuzzSmall*>& vecSpawned = Spawned();
    // The pointer is only compared with the list, not followed. The hero, the big object, copies
    // owned by Lua and null are not in the list, so Kill leaves them alone.
    std::vector<KFuzzSmall*>::iterator it =
        std::find(vecSpawned.begin(), vecSpawned.end(), static_cast<KFuzzSmall*>(pObject));
    if (it == vecSpawned.end())
        return 0;
    // Taken out before the erase, which invalidates the iterator.
    KFuzzSmall* pSmall = *it;
    vecSpawned.erase(it);
    delete pSmall;
    return 0;
}

// Pushes a copy of the object argument 1 through the base class: the whole object, or nothing.
int NativeCopy(XLuaScript* pScript)
{
    KLunaBase* pObject = NULL;
    if (pScript->ReadList(1, "o", &pObject) < 0)
        return 0;
    return pObject->PushCopyToLua(pScript->GetLuaState());
}

// Each row pairs a script name with its function and an argument format, NULL where there is none.
// Optional reuses NativeEcho under a format of its own, so arguments that pass it come straight
// back.
const KSCRIPT_FUNCTION NATIVES[] = {
    {"Spawn", &NativeSpawn, NULL, "", NULL, NULL},
    {"Kill", &NativeKill, NULL, "o", NULL, NULL},
    {"Copy", &NativeCopy, NULL, "o", NULL, NULL},
    {"Add", &NativeAdd, "n", "dd", NULL, NULL},
    {"Echo", &NativeEcho, NULL, "", NULL, NULL},
    {"Call", &NativeCall, NULL, "s", NULL, NULL},
    {"Get", &NativeGet, NULL, "s", NULL, NULL},
    {"RoundTrip", &NativeRoundTrip, NULL, "?", NULL, NULL},
    {"Obj", &NativeObj, NULL, "o", NULL, NULL},
    {"Table", &NativeTable, NULL, "{", NULL, NULL},
    {"Optional", &NativeEcho, NULL, "d[s{?}", NULL, NULL},
    {"Wait", &NativeWait, NULL, NULL, NULL, NULL},
    {"Policy", &NativePolicy, NULL, NULL, NULL, NULL},
};

// The library's own panic function, which returns into the operation that contains the error.
lua_CFunction s_pfnLibraryPanic = NULL;

// When an operation contains the error, the library's function does not come back here. Reaching
// the print means nothing contained it, and the abort turns that into a crash the fuzzer records.
int Panic(lua_State* L)
{
    if (s_pfnLibraryPanic)
        s_pfnLibraryPanic(L);
    fprintf(stderr, "Lua panic: %s\n", lua_tostring(L, -1));
    abort();
}
} // namespace

KFuzzHero::KFuzzHero() : m_nHp(10), m_uGold(0), m_bAlive(true), m_szName() {}

void KFuzzHero::SetName(const char* pszName)
{
    // Keeps at most 15 characters and the closing zero, cutting longer names; a null pointer gives
    // an empty name.
    snprintf(m_szName, sizeof(m_szName), "%s", pszName ? pszName : "");
}

int KFuzzHero::LuaHeal(XLuaScript* pScript)
{
    int n = 0;
    // Argument 1 is the object itself, so the method's own arguments start at 2.
    pScript->ReadList(2, "d", &n);
    // Wraps instead of overflowing: scripts give any amount.
    m_nHp = static_cast<int>(static_cast<unsigned int>(m_nHp) + static_cast<unsigned int>(n));
    return pScript->PushNumber(m_nHp);
}

int KFuzzHero::LuaEcho(XLuaScript* pScript)
{
    // The object counts as an argument, so hero:Echo(5) returns the hero and then 5.
    return pScript->GetTopIndex();
}

int KFuzzHero::LuaCall(XLuaScript* pScript)
{
    const char* pszName = NULL;
    pScript->ReadList(2, "s", &pszName);
    int nTop = 0;
    pScript->SafeCallBegin(nTop);
    int nRet = pScript->CallGlobalFunction(pszName, 1, "o", this);
    if (!nRet)
        pScript->SafeCallEnd(nTop);
    return nRet;
}

int KFuzzHero::LuaPush(XLuaScript* pScript)
{
    lua_State* L = pScript->GetLuaState();
    PushToLua(L);
    PushCopyToLua(L);
    lua_pushnil(L);
    return 3;
}

// "klass" shares the getter and setter of "hp", so writing either changes both. "readonly" shows
// the same number but has no setter.
LUNA_CLASS_BEGIN(KFuzzHero)
LUNA_DATA_INTEGER("hp", "hit points", &KFuzzHero::GetHp, &KFuzzHero::SetHp)
LUNA_DATA_DWORD("gold", NULL, &KFuzzHero::GetGold, &KFuzzHero::SetGold)
LUNA_DATA_BOOL("alive", NULL, &KFuzzHero::IsAlive, &KFuzzHero::SetAlive)
LUNA_DATA_STRING("name", NULL, &KFuzzHero::GetName, &KFuzzHero::SetName)
LUNA_DATA_INTEGER("readonly", NULL, &KFuzzHero::GetHp, NULL)
LUNA_DATA_CLASS("klass", NULL, &KFuzzHero::GetHp, &KFuzzHero::SetHp)
LUNA_FUNC("Heal", "heal", &KFuzzHero::LuaHeal, "od", NULL, NULL)
LUNA_FUNC("Echo", "echo", &KFuzzHero::LuaEcho, NULL, NULL, NULL)
LUNA_FUNC("Call", "call", &KFuzzHero::LuaCall, "os", NULL, NULL)
LUNA_FUNC("Push", "push", &KFuzzHero::LuaPush, "", NULL, NULL)
LUNA_CLASS_END(KFuzzHero)

void KFuzzSmall::SetCount(int n)
{
    // Scripts give any count: kept small.
    m_vecItems.assign(static_cast<size_t>(n & 15), m_nA);
}

// Changes the items as well as adding them up: a fresh object holds three 7s, so Sum(1) returns 24
// and a second Sum(1) returns 27. Items wrap as ints, while the total is a double, which holds the
// sum of so few ints exactly.
int KFuzzSmall::LuaSum(XLuaScript* pScript)
{
    int n = 0;
    pScript->ReadList(2, "d", &n);
    double dSum = 0;
    for (int& nItem : m_vecItems)
    {
        nItem = static_cast<int>(static_cast<unsigned int>(nItem) + static_cast<unsigned int>(n));
        dSum += nItem;
    }
    return pScript->PushNumber(dSum);
}

int KFuzzBig::LuaPoke(XLuaScript* pScript)
{
    // Reads straight into the object's last element, with no local between, so the write lands at
    // the far end of the array.
    pScript->ReadList(2, "d", &m_anFar[63]);
    return 0;
}

// Setting "count" refills the items from the current "a": with a = 5, count = 18 leaves 18 & 15 =
// 2 items of 5, and count = -1 leaves 15.
LUNA_CLASS_BEGIN(KFuzzSmall)
LUNA_DATA_INTEGER("a", NULL, &KFuzzSmall::GetA, &KFuzzSmall::SetA)
LUNA_DATA_STRING("text", NULL, &KFuzzSmall::GetText, &KFuzzSmall::SetText)
LUNA_DATA_INTEGER("count", NULL, &KFuzzSmall::GetCount, &KFuzzSmall::SetCount)
LUNA_FUNC("Sum", NULL, &KFuzzSmall::LuaSum, "o[d", NULL, NULL)
LUNA_CLASS_END(KFuzzSmall)

LUNA_CLASS_BEGIN(KFuzzBig)
LUNA_DATA_INTEGER("far", NULL, &KFuzzBig::GetFar, &KFuzzBig::SetFar)
LUNA_FUNC("Poke", NULL, &KFuzzBig::LuaPoke, "od", NULL, NULL)
LUNA_CLASS_END(KFuzzBig)

void FuzzFail(const char* pszTarget, const char* pszWhat)
{
    fprintf(stderr, "%s: %s\n", pszTarget, pszWhat);
    abort();
}

KFuzzHero& FuzzHero()
{
    static KFuzzHero s_Hero;
    return s_Hero;
}

namespace
{
// The class functions, operators and options of the fuzz classes, and the enumeration.
void BindClassExtras(XLuaScript& script)
{
    luahost::register_enum<EFuzzMode>(script);
    // Equality and order look at m_nA alone, so objects with different texts can be equal. The sum
    // keeps the left operand's text.
    LuaClass<KFuzzSmall>(script)
        .Constructor<int, std::string>()
        .MetaFunction("__add", [](const KFuzzSmall& a, const KFuzzSmall& b)
                      { return KFuzzSmall(a.m_nA + b.m_nA, a.m_strText); })
        .MetaFunction("__eq",
                      [](const KFuzzSmall& a, const KFuzzSmall& b) { return a.m_nA == b.m_nA; })
        .MetaFunction("__lt",
                      [](const KFuzzSmall& a, const KFuzzSmall& b) { return a.m_nA < b.m_nA; })
        .MetaFunction("__concat",
                      [](const KFuzzSmall& a, const std::string& str) { return a.m_strText + str; })
        .MetaFunction("__len", [](const KFuzzSmall& a) { return a.GetCount(); })
        .MetaFunction("__call", [](KFuzzSmall* pSmall, int n) { return pSmall->m_nA * (n & 15); })
        .ToString([](const KFuzzSmall& a) { return a.m_strText; })
        .StaticFunction("Count", []() { return static_cast<int>(Spawned().size()); })
        .ScriptFields();
    LuaClass<KFuzzHero>(script).ScriptMetamethods();
    LuaClass<KFuzzBig>(script).QuietProbes();
    LuaClass<KFuzzVec>(script, "KFuzzVec")
        .Constructor<double, double>()
        .Member("x", &KFuzzVec::x)
        .Member("y", &KFuzzVec::y)
        .Member("tag", &KFuzzVec::m_strTag)
        .Member("mode", &KFuzzVec::m_eMode)
        .Method("Dot", &KFuzzVec::Dot)
        .Operator<luahost::op::add>()
        .ScriptFields();
    LuaRegisterTableFunction(script, "N", "Owned",
                             [](double d) { return std::make_unique<KFuzzVec>(d, d); });
    // Static, so each call of Shared hands out the same vector, and this reference keeps it alive
    // after a state has dropped its own.
    static std::shared_ptr<KFuzzVec> s_spShared = std::make_shared<KFuzzVec>(1, 2);
    LuaRegisterTableFunction(script, "N", "Shared", []() { return s_spShared; });
    LuaRegisterTableFunction(script, "N", "Keep",
                             [](std::shared_ptr<KFuzzVec> sp) { return sp->x; });
}
} // namespace

void FuzzPrepareState(XLuaScript& script)
{
    lua_State* L = script.GetLuaState();
    // An error that escaped the library is a finding.
    lua_CFunction pfnOld = lua_atpanic(L, Panic);
    // Preparing a state a second time gets Panic itself back as the old function. Storing that
    // would make Panic call itself without end.
    if (pfnOld != Panic)
        s_pfnLibraryPanic = pfnOld;
    KFuzzHero::Register(L);
    KFuzzSmall::Register(L);
    KFuzzBig::Register(L);
    script.RegisterTableFunctions("N", NATIVES, sizeof(NATIVES) / sizeof(NATIVES[0]));
    FuzzHero().PushToLua(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "hero");
    // Copies the hero as it is now, including changes left by earlier inputs; later changes to the
    // hero do not reach the copy.
    FuzzHero().PushCopyToLua(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "copy");
    FuzzBig().PushToLua(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "big");
    // With no bytes of its own, this userdata makes any read of its contents an out-of-bounds
    // read.
    lua_newuserdata(L, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "proxy");
    BindClassExtras(script);
}

void FuzzKillSpawned()
{
    for (KFuzzSmall* pSmall : Spawned())
        delete pSmall;
    // Without this the list would keep freed pointers, which a later Kill or a second call would
    // delete again.
    Spawned().clear();
}

// Copies by length, so zeros inside the text are kept. Two bytes of text take a block of three,
// and a length of 0 gives a block with just the zero.
char* ExactCopy(const char* pszText, size_t uLen)
{
    char* pszCopy = static_cast<char*>(malloc(uLen + 1));
    memcpy(pszCopy, pszText, uLen);
    pszCopy[uLen] = '\0';
    return pszCopy;
}

// Only the variable's presence counts, so setting it to 0 shows the lines too.
void FuzzQuietLog()
{
    // LUAHOST_FUZZ_LOG=1 shows the lines, for looking into one input.
    SetLogSink(getenv("LUAHOST_FUZZ_LOG") ? &StderrSink : &QuietSink, NULL);
}
