// Bound classes with typed members and a derived class, for the tests of typed members,
// inheritance, yields and the error policy.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>

#include "LuaTyped.h"

enum KE_STANCE
{
    KE_STANCE_IDLE = 0,
    KE_STANCE_GUARD = 2,
};

class KTroop : public KLunaBase
{
    LUNA_DECLARE_CLASS(KTroop);

public:
    int GetHp() const { return m_nHp; }
    void SetHp(int nHp) { m_nHp = nHp; }
    std::string GetTitle() const { return m_strTitle; }
    void SetTitle(const std::string& str) { m_strTitle = str; }
    const std::string& GetTag() const { return m_strTag; }
    int GetLevel() const { return m_nLevel; }
    void SetSecret(int n) { m_nSecret = n; }
    double GetFails() const { throw std::runtime_error("no reading"); }
    void SetFails(double) { throw std::runtime_error("no writing"); }
    int LuaHit(XLuaScript* pScript);   // "od": takes hp, returns what is left
    int LuaPause(XLuaScript* pScript); // "o": yields the hit points
    int Shout(int nTimes) { return m_nHp * nTimes; }

    double m_dSpeed = 1.5;
    float m_fScale = 0.5f;
    int64_t m_nBig = 0;
    uint64_t m_uMask = 0;
    std::string m_strName = "unit";
    const char* m_pszKind = "soldier";
    const int m_nId = 7;
    bool m_bFlying = false;
    KE_STANCE m_eStance = KE_STANCE_IDLE;
    short m_sSmall = 0;
    unsigned int m_uGold = 0;
    int m_nHp = 100;
    std::string m_strTitle = "none";
    std::string m_strTag = "tag";
    int m_nLevel = 3;
    int m_nSecret = 0;
};

class KChief : public KTroop
{
    LUNA_DECLARE_CLASS(KChief);

public:
    double m_dRage = 0.25;
    std::string m_strName = "boss"; // hides KTroop's: the derived member wins
};

// Two levels down: answers both bases.
class KElite : public KChief
{
    LUNA_DECLARE_CLASS(KElite);

public:
    int m_nRank = 1;
};
