/*
 * Binds a three-level chain to Lua: KElite over KChief over KTroop. Each derived class names only
 * its direct base in its end macro, so KElite reaches KTroop through KChief. The script methods
 * and the "hp" accessors share m_nHp, so a hit shows in the next read of "hp".
 */
#include "support/TypedUnits.h"

int KTroop::LuaHit(XLuaScript* pScript)
{
    int nDamage = 0;
    // Reading starts at 2 because argument 1 is the object itself. The result is not clamped: 100
    // hit points less 130 leave -30.
    pScript->ReadList(2, "d", &nDamage);
    m_nHp -= nDamage;
    pScript->PushNumber(m_nHp);
    return 1;
}

int KTroop::LuaPause(XLuaScript* pScript)
{
    pScript->PushNumber(m_nHp);
    // Hands over the one value pushed above, so the push must come first.
    return pScript->Yield(1);
}

LUNA_CLASS_BEGIN(KTroop)
LUNA_MEMBER("speed", "metres per second", &KTroop::m_dSpeed)
LUNA_MEMBER("scale", "float", &KTroop::m_fScale)
LUNA_MEMBER("big", "64 bits", &KTroop::m_nBig)
LUNA_MEMBER("mask", "unsigned 64 bits", &KTroop::m_uMask)
LUNA_MEMBER("name", "std::string", &KTroop::m_strName)
LUNA_MEMBER_READONLY("kind", "const char*", &KTroop::m_pszKind)
LUNA_MEMBER("id", "const member", &KTroop::m_nId)
LUNA_MEMBER("flying", "bool", &KTroop::m_bFlying)
LUNA_MEMBER("stance", "enum", &KTroop::m_eStance)
LUNA_MEMBER("small", "short", &KTroop::m_sSmall)
LUNA_MEMBER("gold", "unsigned", &KTroop::m_uGold)
LUNA_DATA_INTEGER("hp", "format member", &KTroop::GetHp, &KTroop::SetHp)
LUNA_PROPERTY("title", "getter and setter", &KTroop::GetTitle, &KTroop::SetTitle)
LUNA_PROPERTY("tag", "getter by reference", &KTroop::GetTag, NULL)
LUNA_PROPERTY("level", "getter only", &KTroop::GetLevel, NULL)
LUNA_PROPERTY("secret", "setter only", NULL, &KTroop::SetSecret)
LUNA_PROPERTY("fails", "throws", &KTroop::GetFails, &KTroop::SetFails)
LUNA_FUNC("Hit", "take damage", &KTroop::LuaHit, "od", "self, damage", NULL)
LUNA_FUNC("Pause", "yields the hit points", &KTroop::LuaPause, "o", "self", NULL)
LUNA_CLASS_END(KTroop)

LUNA_CLASS_BEGIN(KChief)
LUNA_MEMBER("rage", "boss only", &KChief::m_dRage)
LUNA_MEMBER("name", "hides the unit's", &KChief::m_strName)
LUNA_CLASS_END_BASE(KChief, KTroop)

LUNA_CLASS_BEGIN(KElite)
LUNA_MEMBER("rank", "elite only", &KElite::m_nRank)
LUNA_CLASS_END_BASE(KElite, KChief)
