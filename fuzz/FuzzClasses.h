// What the fuzz targets share: a bound class, checked natives and a quiet state to run them in.
#pragma once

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

// Aborts with a message: a broken property is a finding.
[[noreturn]] void FuzzFail(const char* pszTarget, const char* pszWhat);

// The process-wide object scripts reach by pointer.
KFuzzHero& FuzzHero();

// Registers KFuzzHero, the checked natives (table "N"), the object globals "hero" (by pointer)
// and "copy" (by copy) and the foreign userdata "proxy" (zero-size) in the state.
void FuzzPrepareState(XLuaScript& script);

// Sends every log line nowhere (to stderr when LUAHOST_FUZZ_LOG is set).
void FuzzQuietLog();
