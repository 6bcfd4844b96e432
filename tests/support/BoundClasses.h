// Bound classes for the object binding tests, declared with the LUNA_* macros as a host would.
#pragma once

#include <string>
#include <vector>

#include "Script.h"

// One member of every kind and accessor shape. Setters record what they received in m_szLast
// ("int:12", "unsigned:4294967295", "bool:1", "str:abc", "str:null"); the class is byte-copyable
// so that it can also travel as a box by copy.
class KProbe : public KLunaBase
{
    LUNA_DECLARE_CLASS(KProbe);

public:
    KProbe();

    int GetInt() const { return m_nInt; }
    void SetInt(int n);
    unsigned int GetDword() const { return m_uDword; }
    void SetDword(unsigned int u);
    int GetEnum() { return m_nEnum; }
    void SetEnum(int n);
    int GetFlag() const { return m_nFlag; }
    void SetFlag(int n);
    bool IsAlive() const noexcept { return m_bAlive; }
    void SetAlive(bool b);
    const char* GetName() const { return m_pszName; }
    void SetName(const char* psz);
    int GetCounted();
    void SetCounted(int n);

    int LuaAdd(XLuaScript* pScript);    // "od": adds argument 2 to m_nInt, returns the sum
    int LuaEcho(XLuaScript* pScript);   // no format: returns its argument count
    int LuaThread(XLuaScript* pScript); // pushes the thread it runs on
    int LuaRaise(XLuaScript* pScript);  // raises "raised"
    int LuaGet(XLuaScript* pScript);    // returns m_nInt

    // The protected pushes and temp tables, for tests.
    int PushSized(lua_State* L, int nSize) const { return _PushCObj(L, &ms_LunaClass, nSize); }
    static int GetTemp(lua_State* L, const char* pszClass, int n)
    {
        return GetScriptTempTable(L, pszClass, n);
    }
    static int ClearTemp(lua_State* L, const char* pszClass, int n)
    {
        return ClearScriptTempTable(L, pszClass, n);
    }

    int m_nInt;
    unsigned int m_uDword;
    int m_nEnum;
    int m_nFlag;
    bool m_bAlive;
    const char* m_pszName;
    int m_nSetCalls;
    int m_nGetCalls;
    lua_State* m_pSeenState; // what pScript->GetLuaState() was during the last method call
    char m_szLast[64];

private:
    void Record(const char* pszKind, const char* pszValue);
};

// Nothing but the end marker.
class KEmpty : public KLunaBase
{
    LUNA_DECLARE_CLASS(KEmpty);
};

// A member named "GetDataInfo" and two entries of the same name.
class KShadow : public KLunaBase
{
    LUNA_DECLARE_CLASS(KShadow);

public:
    int GetZero() const { return 0; }
};

// Declared, never registered.
class KGhost : public KLunaBase
{
    LUNA_DECLARE_CLASS(KGhost);
};

// A small and a big class: a descriptor or a method of the big one used on a small object
// would read and write past it.
class KSmall : public KLunaBase
{
    LUNA_DECLARE_CLASS(KSmall);

public:
    int GetA() const { return m_nA; }
    void SetA(int n) { m_nA = n; }
    int LuaGetA(XLuaScript* pScript); // returns a
    int LuaSelf(XLuaScript* pScript); // pushes itself by pointer
    // A byte copy, as _PushCObj makes it.
    int PushBytes(lua_State* L) const
    {
        return _PushCObj(L, &ms_LunaClass, static_cast<int>(sizeof(KSmall)));
    }

    int m_nA = 0;
};

class KBig : public KLunaBase
{
    LUNA_DECLARE_CLASS(KBig);

public:
    int GetFar() const { return m_anFar[63]; }
    void SetFar(int n) { m_anFar[63] = n; }
    int LuaPoke(XLuaScript* pScript); // "od": writes argument 2 into the last slot

    int m_anFar[64] = {};
};

// Members that own memory, and a text setter written the plain way (m_strName = psz): a copy
// must be constructed and destroyed, and the setter must never see null. s_nLive counts the
// objects alive, copies inside boxes included.
class KNpc : public KLunaBase
{
    LUNA_DECLARE_CLASS(KNpc);

public:
    KNpc() : m_strName("npc"), m_vecItems(4, 1) { s_nLive++; }
    KNpc(const KNpc& other)
        : KLunaBase(other), m_strName(other.m_strName), m_vecItems(other.m_vecItems)
    {
        s_nLive++;
    }
    ~KNpc() override { s_nLive--; }

    const char* GetName() const { return m_strName.c_str(); }
    void SetName(const char* psz) { m_strName = psz; }
    int LuaItems(XLuaScript* pScript); // returns the number of items

    std::string m_strName;
    std::vector<int> m_vecItems;
    static int s_nLive;
};

// A bound class and a class derived from it that declares itself too: a copy through a KUnit&
// must copy the whole KBoss.
class KUnit : public KLunaBase
{
    LUNA_DECLARE_CLASS(KUnit);

public:
    virtual int Power() const { return m_nUnit; }
    int GetPower() const { return Power(); }

    int m_nUnit = 1;
};

class KBoss : public KUnit
{
    LUNA_DECLARE_CLASS(KBoss);

public:
    int Power() const override { return m_anExtra[15]; }
    const char* GetTitle() const { return m_strTitle.c_str(); }

    int m_anExtra[16] = {};
    std::string m_strTitle = "boss";
};

// Derived from KUnit without declaring itself: a copy through KUnit would cut it in two.
class KMinion : public KUnit
{
public:
    int m_anMore[8] = {};
};

// The text of the value at nIndex: nil, true, false, a number's text, 'text' for a string,
// else the type name.
std::string DescribeValue(lua_State* L, int nIndex);

// Compiles and runs pszCode protected; its first result described (DescribeValue), or
// "error: <message>" when it failed. The stack is as on entry.
std::string RunLua(lua_State* L, const char* pszCode);
