// What the fuzz targets share: a bound class, checked natives and a quiet state to run them in.
#pragma once

#include <string>
#include <vector>

#include "Script.h"

// A byte-copyable bound class with a member of each kind and methods that call back into Lua.
class KFuzzHero : public KLunaBase
{
    LUNA_DECLARE_CLASS(KFuzzHero);

public:
    KFuzzHero();

    int GetHp() const { return m_nHp; }
    void SetHp(int n) { m_nHp = n; }
    unsigned int GetGold() const { return m_uGold; }
    void SetGold(unsigned int u) { m_uGold = u; }
    bool IsAlive() const { return m_bAlive; }
    void SetAlive(bool b) { m_bAlive = b; }
    const char* GetName() const { return m_szName; }
    void SetName(const char* pszName);

    int LuaHeal(XLuaScript* pScript); // "od": adds the amount, returns the new hp
    int LuaEcho(XLuaScript* pScript); // no format: returns its arguments
    int LuaCall(XLuaScript* pScript); // "os": calls the global function named by argument 2
    int LuaPush(XLuaScript* pScript); // pushes itself, a copy and nil

    int m_nHp;
    unsigned int m_uGold;
    bool m_bAlive;
    char m_szName[16];
};

// A small class whose members own memory: a copy must be constructed and destroyed, never
// copied byte for byte. Scripts make and destroy objects of it through N.Spawn and N.Kill.
class KFuzzSmall : public KLunaBase
{
    LUNA_DECLARE_CLASS(KFuzzSmall);

public:
    KFuzzSmall() : m_nA(1), m_strText("small"), m_vecItems(3, 7) {}
    // KFuzzSmall.new(a, text); operators make new objects Lua owns.
    KFuzzSmall(int nA, const std::string& strText) : m_nA(nA), m_strText(strText), m_vecItems(2, nA)
    {
    }

    int GetA() const { return m_nA; }
    void SetA(int n) { m_nA = n; }
    const char* GetText() const { return m_strText.c_str(); }
    void SetText(const char* pszText) { m_strText = pszText; }
    int GetCount() const { return static_cast<int>(m_vecItems.size()); }
    void SetCount(int n);
    int LuaSum(XLuaScript* pScript); // adds argument 2 to every item, returns the sum

    int m_nA;
    std::string m_strText;
    std::vector<int> m_vecItems;
};

// A larger class: a descriptor of it used on a small object would write past that object.
class KFuzzBig : public KLunaBase
{
    LUNA_DECLARE_CLASS(KFuzzBig);

public:
    KFuzzBig() : m_anFar() {}

    int GetFar() const { return m_anFar[63]; }
    void SetFar(int n) { m_anFar[63] = n; }
    int LuaPoke(XLuaScript* pScript); // writes argument 2 into the last slot

    int m_anFar[64];
};

// Aborts with a message: a broken property is a finding.
[[noreturn]] void FuzzFail(const char* pszTarget, const char* pszWhat);

// The process-wide object scripts reach by pointer.
KFuzzHero& FuzzHero();

// Registers KFuzzHero, KFuzzSmall and KFuzzBig, the checked natives (table "N"), the object
// globals "hero" (by pointer), "copy" (by copy), "big" (by pointer) and the foreign userdata
// "proxy" (zero-size) in the state. N.Spawn() makes a KFuzzSmall on the heap and pushes it by
// pointer, N.Kill(o) destroys one it made; FuzzKillSpawned destroys the rest.
// KFuzzSmall has a constructor (KFuzzSmall.new(a, text)), operators (+, ==, <, .., #, call,
// tostring), a static function (Count) and script fields; KFuzzHero honours the metamethods
// scripts put in its class table; KFuzzBig probes quietly; EFuzzMode is an enumeration; KFuzzVec
// is a class without KLunaBase (KFuzzVec.new(x, y), members, a method, +, script fields) whose
// objects also come as std::unique_ptr (N.Owned) and std::shared_ptr (N.Shared).
void FuzzPrepareState(XLuaScript& script);

// Destroys every object N.Spawn made that is still alive.
void FuzzKillSpawned();

// A copy of uLen bytes of pszText and a zero, in a block of exactly that size (free it): a read
// past the zero is an overflow AddressSanitizer reports.
char* ExactCopy(const char* pszText, size_t uLen);

// Sends every log line nowhere (to stderr when LUAHOST_FUZZ_LOG is set).
void FuzzQuietLog();
