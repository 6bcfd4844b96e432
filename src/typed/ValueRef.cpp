// Value handles: a registry slot and a share of the state's life token.
#include "LuaTyped.h"

#include "platform/FailedCheck.h"
#include "typed/StateToken.h"

XLuaRef::XLuaRef(lua_State* L, int nIndex) : m_pToken(NULL), m_nRef(LUA_NOREF)
{
    KLuaStateToken* pToken = L ? StateTokenOf(L) : NULL;
    if (!pToken || !pToken->pMain)
    {
        FailedCheck("pToken && pToken->pMain", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaRef::XLuaRef");
        return;
    }
    lua_pushvalue(L, nIndex);
    m_nRef = luaL_ref(L, LUA_REGISTRYINDEX); // nil gives LUA_REFNIL and takes no slot
    m_pToken = pToken;
    ShareStateToken(pToken);
}

XLuaRef& XLuaRef::operator=(XLuaRef&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_pToken = other.m_pToken;
        m_nRef = other.m_nRef;
        other.m_pToken = NULL;
        other.m_nRef = LUA_NOREF;
    }
    return *this;
}

void XLuaRef::Release()
{
    if (!m_pToken)
        return;
    // Storing nil over an existing registry slot allocates nothing and cannot raise: safe in a
    // destructor. The slot is found free again by the next luaL_ref.
    lua_State* L = m_pToken->pMain;
    if (L && m_nRef > 0)
    {
        lua_pushnil(L);
        lua_rawseti(L, LUA_REGISTRYINDEX, m_nRef);
    }
    ReleaseStateToken(m_pToken);
    m_pToken = NULL;
    m_nRef = LUA_NOREF;
}

int XLuaRef::IsValid() const
{
    return m_pToken && m_pToken->pMain ? 1 : 0;
}

lua_State* XLuaRef::GetState() const
{
    return m_pToken ? m_pToken->pMain : NULL;
}

int XLuaRef::BelongsTo(lua_State* L) const
{
    return IsValid() && L && StateTokenOf(L) == m_pToken ? 1 : 0;
}

int XLuaRef::Push(lua_State* L) const
{
    if (!IsValid())
        return lua_pushnil(L), 0;
    if (StateTokenOf(L) != m_pToken)
        return FailedCheck("StateTokenOf(L) == m_pToken", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaRef::Push"),
               lua_pushnil(L), 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nRef);
    return 1;
}

bool XLuaRef::operator==(const XLuaRef& other) const
{
    if (!m_pToken || !other.m_pToken)
        return !m_pToken && !other.m_pToken;
    if (m_pToken != other.m_pToken || !IsValid())
        return false;
    lua_State* L = m_pToken->pMain;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, other.m_nRef);
    bool bSame = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return bSame;
}

XLuaRef LuaGetRef(XLuaScript& sc, const char* pszPath)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "LuaGetRef"), XLuaRef();
    int nTop = lua_gettop(L);
    if (!pszPath || sc.GetGlobalF(pszPath) != 1)
    {
        lua_settop(L, nTop);
        return XLuaRef();
    }
    XLuaRef ref(L, -1);
    lua_settop(L, nTop);
    return ref;
}
