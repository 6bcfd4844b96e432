/*
 * Implements the C++ classes that tests expose to Lua, and two helpers that run Lua text and
 * describe the result. KProbe's setters leave a kind:value trace through Record, which shows which
 * setter ran and with what. The LUNA blocks tie Lua names to accessors and functions; the bound
 * functions take the script, read arguments from its stack and return how many results they
 * pushed. RunLua hands a chunk's result to DescribeValue and puts the stack back.
 */
#include "support/BoundClasses.h"

#include <stdio.h>
#include <string.h>

KProbe::KProbe()
    : m_nInt(0), m_uDword(0), m_nEnum(0), m_nFlag(0), m_bAlive(false), m_pszName(NULL),
      m_nSetCalls(0), m_nGetCalls(0), m_pSeenState(NULL), m_szLast()
{
}

// Keeps only the latest call as text, cut to the buffer's size by snprintf, and counts them all.
// SetInt(5) leaves "int:5"; a null text leaves "str:null".
void KProbe::Record(const char* pszKind, const char* pszValue)
{
    m_nSetCalls++;
    snprintf(m_szLast, sizeof(m_szLast), "%s:%s", pszKind, pszValue ? pszValue : "null");
}

void KProbe::SetInt(int n)
{
    m_nInt = n;
    Record("int", std::to_string(n).c_str());
}

void KProbe::SetDword(unsigned int u)
{
    m_uDword = u;
    Record("unsigned", std::to_string(u).c_str());
}

// The trace says int, after the parameter's type, so an enum and a flag cannot be told from an
// integer by the trace alone.
void KProbe::SetEnum(int n)
{
    m_nEnum = n;
    Record("int", std::to_string(n).c_str());
}

void KProbe::SetFlag(int n)
{
    m_nFlag = n;
    Record("int", std::to_string(n).c_str());
}

void KProbe::SetAlive(bool b)
{
    m_bAlive = b;
    Record("bool", b ? "1" : "0");
}

// Leaves m_pszName as it was. The text is only copied into the trace, so no pointer to the
// caller's string is kept.
void KProbe::SetName(const char* psz)
{
    Record("str", psz);
}

// Each read changes the answer, 1 and then 2, so an extra or missing getter call is visible.
int KProbe::GetCounted()
{
    return ++m_nGetCalls;
}

void KProbe::SetCounted(int n)
{
    Record("int", std::to_string(n).c_str());
}

// Index 1 is the object itself, so the amount is read from index 2. With m_nInt at 5 and an amount
// of 3, it stores and returns 8. SetInt is not used, so no trace is left.
int KProbe::LuaAdd(XLuaScript* pScript)
{
    int n = 0;
    pScript->ReadList(2, "d", &n);
    m_nInt += n;
    lua_pushinteger(pScript->GetLuaState(), m_nInt);
    return 1;
}

int KProbe::LuaEcho(XLuaScript* pScript)
{
    lua_State* L = pScript->GetLuaState();
    // The height is taken before the push, so the result counts the arguments, self included, and
    // not itself.
    lua_pushinteger(L, lua_gettop(L));
    return 1;
}

int KProbe::LuaThread(XLuaScript* pScript)
{
    // Stored as seen during the call, so that it can be compared with the main state or a
    // coroutine afterwards.
    m_pSeenState = pScript->GetLuaState();
    lua_pushthread(m_pSeenState);
    return 1;
}

int KProbe::LuaRaise(XLuaScript* pScript)
{
    m_pSeenState = pScript->GetLuaState();
    // luaL_error does not come back, so the state has to be recorded before it; the return only
    // suits the signature.
    return luaL_error(m_pSeenState, "raised");
}

int KProbe::LuaGet(XLuaScript* pScript)
{
    lua_pushinteger(pScript->GetLuaState(), m_nInt);
    return 1;
}

// Besides ordinary pairs, the entries cover odd bindings: bool accessors under an integer kind, a
// missing getter or setter written as NULL, nullptr or 0, and a kind number of 42. Changing an
// entry changes what Lua code sees under that name.
LUNA_CLASS_BEGIN(KProbe)
LUNA_DATA_INTEGER("int", "an integer", &KProbe::GetInt, &KProbe::SetInt)
LUNA_DATA_INTEGER("1", "the integer by a number key", &KProbe::GetInt, &KProbe::SetInt)
LUNA_DATA_DWORD("dword", "all 32 bits", &KProbe::GetDword, &KProbe::SetDword)
LUNA_DATA_INTEGER("dwordbits", "the dword's bits as an integer", &KProbe::GetDword, NULL)
LUNA_DATA_ENUM("enum", "an enumeration", &KProbe::GetEnum, &KProbe::SetEnum)
LUNA_DATA_BOOL("flag", "integer accessors", &KProbe::GetFlag, &KProbe::SetFlag)
LUNA_DATA_BOOL("alive", "bool accessors", &KProbe::IsAlive, &KProbe::SetAlive)
LUNA_DATA_INTEGER("mixed", NULL, &KProbe::IsAlive, &KProbe::SetAlive)
LUNA_DATA_STRING("name", "a text", &KProbe::GetName, &KProbe::SetName)
LUNA_DATA_INTEGER("readonly", "getter only", &KProbe::GetInt, nullptr)
LUNA_DATA_INTEGER("writeonly", "setter only", NULL, &KProbe::SetInt)
LUNA_DATA_INTEGER("none", "no accessor", NULL, 0)
LUNA_DATA_CLASS("class", "a class member", &KProbe::GetCounted, &KProbe::SetCounted)
LUNA_DATA_CLASS("classnoget", "a class member without getter", NULL, &KProbe::SetCounted)
LUNA_DATA("odd", 42, "a kind the library does not know", &KProbe::GetCounted, &KProbe::SetCounted)
LUNA_FUNC("Add", "add to int", &KProbe::LuaAdd, "od", "self, amount", "returns the sum")
LUNA_FUNC("Echo", NULL, &KProbe::LuaEcho, NULL, NULL, NULL)
LUNA_FUNC("Thread", "the running thread", &KProbe::LuaThread, NULL, NULL, NULL)
LUNA_FUNC("Raise", "raises", &KProbe::LuaRaise, NULL, NULL, NULL)
LUNA_FUNC("Get", "int", &KProbe::LuaGet, NULL, NULL, NULL)
LUNA_CLASS_END(KProbe)

LUNA_CLASS_BEGIN(KEmpty)
LUNA_CLASS_END(KEmpty)

LUNA_CLASS_BEGIN(KShadow)
LUNA_DATA_INTEGER("GetDataInfo", "replaces the info function", &KShadow::GetZero, NULL)
LUNA_DATA_INTEGER("twice", "first", &KShadow::GetZero, NULL)
LUNA_DATA_INTEGER("twice", "second", &KShadow::GetZero, NULL)
LUNA_CLASS_END(KShadow)

LUNA_CLASS_BEGIN(KGhost)
LUNA_CLASS_END(KGhost)

int KSmall::LuaGetA(XLuaScript* pScript)
{
    // PushNumber returns 1 on success, which doubles as the count of results.
    return pScript->PushNumber(m_nA);
}

int KSmall::LuaSelf(XLuaScript* pScript)
{
    return PushToLua(pScript->GetLuaState());
}

int KBig::LuaPoke(XLuaScript* pScript)
{
    // The number goes straight into element 63, and returning 0 gives Lua no result.
    pScript->ReadList(2, "d", &m_anFar[63]);
    return 0;
}

int KNpc::s_nLive = 0;

int KNpc::LuaItems(XLuaScript* pScript)
{
    return pScript->PushNumber(static_cast<double>(m_vecItems.size()));
}

LUNA_CLASS_BEGIN(KSmall)
LUNA_DATA_INTEGER("a", NULL, &KSmall::GetA, &KSmall::SetA)
LUNA_FUNC("GetA", NULL, &KSmall::LuaGetA, NULL, NULL, NULL)
LUNA_FUNC("Self", NULL, &KSmall::LuaSelf, NULL, NULL, NULL)
LUNA_CLASS_END(KSmall)

LUNA_CLASS_BEGIN(KBig)
LUNA_DATA_INTEGER("far", NULL, &KBig::GetFar, &KBig::SetFar)
LUNA_FUNC("Poke", NULL, &KBig::LuaPoke, "od", NULL, NULL)
LUNA_CLASS_END(KBig)

LUNA_CLASS_BEGIN(KNpc)
LUNA_DATA_STRING("name", NULL, &KNpc::GetName, &KNpc::SetName)
LUNA_FUNC("Items", NULL, &KNpc::LuaItems, NULL, NULL, NULL)
LUNA_CLASS_END(KNpc)

LUNA_CLASS_BEGIN(KUnit)
LUNA_DATA_INTEGER("power", NULL, &KUnit::GetPower, NULL)
LUNA_CLASS_END(KUnit)

LUNA_CLASS_BEGIN(KBoss)
LUNA_DATA_INTEGER("power", NULL, &KUnit::GetPower, NULL)
LUNA_DATA_STRING("title", NULL, &KBoss::GetTitle, NULL)
LUNA_CLASS_END(KBoss)

std::string DescribeValue(lua_State* L, int nIndex)
{
    // Branching on the type first keeps the number 5 and the string '5' apart, and means
    // lua_tostring is asked only for real strings, so nothing is converted in place.
    switch (lua_type(L, nIndex))
    {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, nIndex) ? "true" : "false";
    case LUA_TNUMBER:
    {
        char szNumber[64];
        // %.14g is the format Lua 5.1 itself uses for numbers, so 2.5 gives "2.5" and 3 gives "3".
        snprintf(szNumber, sizeof(szNumber), "%.14g", lua_tonumber(L, nIndex));
        return szNumber;
    }
    case LUA_TSTRING: return "'" + std::string(lua_tostring(L, nIndex)) + "'";
    default: return lua_typename(L, lua_type(L, nIndex));
    }
}

std::string RunLua(lua_State* L, const char* pszCode)
{
    int nTop = lua_gettop(L);
    std::string strResult;
    // The chunk runs only if it compiled; either failure leaves its error value on top. Asking for
    // exactly one result means a chunk that returns nothing yields "nil". An error value that is
    // neither string nor number has no text and becomes "?".
    if (luaL_loadstring(L, pszCode) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        strResult = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    else
        strResult = DescribeValue(L, -1);
    // Comes after the text was copied into strResult, since a string taken off the stack may be
    // collected.
    lua_settop(L, nTop);
    return strResult;
}
