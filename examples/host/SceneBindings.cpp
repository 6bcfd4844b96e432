// The bindings the example scene uses: a bound class KHero with fields and methods, and a
// table "Game" of checked native functions through which scripts reach the host.
#include <stdio.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Scene.h"

namespace
{
class KHero : public KLunaBase
{
    LUNA_DECLARE_CLASS(KHero);

public:
    KHero(const char* pszName, int nMaxHp) : m_nHp(nMaxHp), m_nMaxHp(nMaxHp), m_uGold(0)
    {
        SetName(pszName);
    }

    const char* GetName() const { return m_szName; }
    void SetName(const char* pszName)
    {
        snprintf(m_szName, sizeof(m_szName), "%s", pszName ? pszName : "");
    }
    int GetHp() const { return m_nHp; }
    void SetHp(int nHp) { m_nHp = nHp < 0 ? 0 : (nHp > m_nMaxHp ? m_nMaxHp : nHp); }
    int GetMaxHp() const { return m_nMaxHp; }
    unsigned int GetGold() const { return m_uGold; }
    void SetGold(unsigned int uGold) { m_uGold = uGold; }
    bool IsAlive() const { return m_nHp > 0; }

    // hero:Heal(amount): the library has checked "od", the hero and a number; index 1 is the
    // hero itself.
    int LuaHeal(XLuaScript* pScript)
    {
        int nAmount = 0;
        pScript->ReadList(2, "d", &nAmount);
        SetHp(m_nHp + nAmount);
        return 0;
    }
    // hero:Hit(damage): returns whether the hero still stands.
    int LuaHit(XLuaScript* pScript)
    {
        int nDamage = 0;
        pScript->ReadList(2, "d", &nDamage);
        SetHp(m_nHp - nDamage);
        pScript->PushBool(IsAlive());
        return 1;
    }
    int LuaDescribe(XLuaScript* pScript)
    {
        char szText[96];
        snprintf(szText, sizeof(szText), "%s (%d/%d hp, %u gold)", m_szName, m_nHp, m_nMaxHp,
                 m_uGold);
        pScript->PushString(szText);
        return 1;
    }

private:
    // Plain members only: a box by copy holds a copy made by the copy constructor.
    char m_szName[32];
    int m_nHp;
    int m_nMaxHp;
    unsigned int m_uGold;
};

LUNA_CLASS_BEGIN(KHero)
LUNA_DATA_STRING("name", "display name", &KHero::GetName, &KHero::SetName)
LUNA_DATA_INTEGER("hp", "hit points", &KHero::GetHp, &KHero::SetHp)
LUNA_DATA_INTEGER("maxhp", "most hit points", &KHero::GetMaxHp, NULL)
LUNA_DATA_DWORD("gold", "gold coins", &KHero::GetGold, &KHero::SetGold)
LUNA_DATA_BOOL("alive", "hp above 0", &KHero::IsAlive, NULL)
LUNA_FUNC("Heal", "restore hit points", &KHero::LuaHeal, "od", "self, amount", NULL)
LUNA_FUNC("Hit", "take damage; true while standing", &KHero::LuaHit, "od", "self, damage", NULL)
LUNA_FUNC("Describe", "one line about the hero", &KHero::LuaDescribe, "o", "self", NULL)
LUNA_CLASS_END(KHero)

// Heroes are the host's: boxes by pointer refer to them, so they outlive every state.
std::deque<KHero> s_Heroes;
// Values scripts saved through Game.SaveTable, as serialised bytes.
std::map<std::string, std::vector<unsigned char>> s_mapSaved;
std::string s_strScriptDir;
unsigned int s_uDice = 12345;

// Game.SpawnHero(name, hp): a new hero owned by the host, pushed by pointer.
int LuaSpawnHero(XLuaScript* pScript)
{
    const char* pszName = NULL;
    int nHp = 0;
    pScript->ReadList(1, "sd", &pszName, &nHp);
    s_Heroes.emplace_back(pszName, nHp);
    pScript->PushObj(&s_Heroes.back());
    return 1;
}

// Game.CopyOf(hero): a box holding a copy; writes through it leave the original alone.
int LuaCopyOf(XLuaScript* pScript)
{
    KLunaBase* pObject = NULL;
    pScript->ReadList(1, "o", &pObject);
    KHero* pHero = static_cast<KHero*>(pObject);
    if (!pHero)
        return 0;
    pHero->PushCopyToLua(pScript->GetLuaState());
    return 1;
}

// Game.Roll(sides): a repeatable die, so the scene prints the same every run.
int LuaRoll(XLuaScript* pScript)
{
    int nSides = 0;
    pScript->ReadList(1, "d", &nSides);
    s_uDice = s_uDice * 1103515245u + 12345u;
    pScript->PushNumber(nSides > 0 ? 1 + (s_uDice >> 16) % static_cast<unsigned int>(nSides) : 0);
    return 1;
}

// Game.StartQuest(tableName, hero): the host calls tableName:OnStart(hero) and hands back
// the text it returned.
int LuaStartQuest(XLuaScript* pScript)
{
    const char* pszTable = NULL;
    KLunaBase* pHero = NULL;
    pScript->ReadList(1, "so", &pszTable, &pHero);

    int nTop = 0;
    pScript->SafeCallBegin(nTop);
    const char* pszText = NULL;
    if (pScript->CallTableFunction(pszTable, "OnStart", 1, "o", pHero))
        pScript->ReadList(-1, "s", &pszText);
    std::string strText = pszText ? pszText : "(the quest did not start)";
    pScript->SafeCallEnd(nTop);
    pScript->PushString(strText.c_str());
    return 1;
}

// Game.SaveTable(key, value): serialises the value on the host side; returns its size.
int LuaSaveTable(XLuaScript* pScript)
{
    const char* pszKey = NULL;
    pScript->ReadList(1, "s", &pszKey);
    unsigned char abyBuf[4096];
    int nSize = pScript->SaveValue2Buffer(abyBuf, sizeof(abyBuf), 2);
    if (nSize <= 0)
        return 0;
    s_mapSaved[pszKey].assign(abyBuf, abyBuf + nSize);
    pScript->PushNumber(nSize);
    return 1;
}

// Game.LoadTable(key): the value saved under key, read back from its bytes.
int LuaLoadTable(XLuaScript* pScript)
{
    const char* pszKey = NULL;
    pScript->ReadList(1, "s", &pszKey);
    auto it = s_mapSaved.find(pszKey);
    if (it == s_mapSaved.end())
        return 0;
    return pScript->LoadBuffer2Value(it->second.data(), static_cast<int>(it->second.size()));
}

// Game.Reload(): loads the scene folder again; every file runs anew in a fresh environment.
int LuaReload(XLuaScript* pScript)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(pScript->GetLuaState());
    if (!pGroup)
        return 0;
    pScript->PushBool(pGroup->LoadScriptInDirectory(s_strScriptDir.c_str(), 0, 1));
    return 1;
}

const KSCRIPT_FUNCTION s_aGameFunctions[] = {
    {"SpawnHero", &LuaSpawnHero, "o", "sd", "a new hero", "name, hp"},
    {"CopyOf", &LuaCopyOf, "o", "o", "a copy of a hero", "hero"},
    {"Roll", &LuaRoll, "d", "d", "a die roll from 1 to sides", "sides"},
    {"StartQuest", &LuaStartQuest, "s", "so", "calls Quest:OnStart(hero)", "quest table, hero"},
    {"SaveTable", &LuaSaveTable, "d", "s?", "serialises a value under a key", "key, value"},
    {"LoadTable", &LuaLoadTable, "?", "s", "the value saved under key", "key"},
    {"Reload", &LuaReload, "b", "", "loads the scene folder again", NULL},
};
} // namespace

void RegisterSceneBindings(XLuaGroup& group, const char* pszScriptDir)
{
    s_strScriptDir = pszScriptDir;
    XLuaScript* pScript = group.GetScript();
    KHero::Register(pScript->GetLuaState());
    pScript->RegisterTableFunctions("Game", s_aGameFunctions,
                                    sizeof(s_aGameFunctions) / sizeof(s_aGameFunctions[0]));
}
