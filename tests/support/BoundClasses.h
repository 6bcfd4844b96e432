// Bound classes for the object binding tests, declared with the LUNA_* macros as a host would.
#pragma once

#include <string>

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
    int PushSized(lua_State* L, int nSize) const
    {
        return _PushCObj(L, &ms_LunaClass, nSize);
    }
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

// The text of the value at nIndex: nil, true, false, a number's text, 'text' for a string,
// else the type name.
std::string DescribeValue(lua_State* L, int nIndex);

// Compiles and runs pszCode protected; its first result described (DescribeValue), or
// "error: <message>" when it failed. The stack is as on entry.
std::string RunLua(lua_State* L, const char* pszCode);
