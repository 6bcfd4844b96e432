// Value handles: a registry slot and a share of the state's life token.
#include "LuaTyped.h"

#include "core/StateToken.h"
#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

namespace
{
// Takes a registry slot for the value at 1 and returns its number.
int TakeSlot(lua_State* L)
{
    lua_settop(L, 1);
    lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return 1;
}

int MakeSlotTaker(lua_State* L)
{
    KLuaStateToken* pToken = static_cast<KLuaStateToken*>(lua_touserdata(L, 1));
    lua_pushcfunction(L, TakeSlot);
    pToken->nTakeSlotRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

// Takes a registry slot for the value on top, which it pops: the slot number, or LUA_NOREF when
// memory ran out (or Lua's C-call limit was reached), after logging the error. A registry that must
// grow for the slot raises; the taker runs protected, so that no handle's making jumps over the C++
// objects of its caller (a container of handles half read, the parameters read before it). The
// taker is made once per state, protected too; one that a script with the debug library replaced is
// not called.   [-1, +0, -]
int TakeSlotFor(lua_State* L, KLuaStateToken* pToken)
{
    if (lua_isnil(L, -1))
        return lua_pop(L, 1), LUA_REFNIL;
    if (pToken->nTakeSlotRef == LUA_NOREF && lua_cpcall(L, MakeSlotTaker, pToken) != 0)
        return LogContainedError(L, "XLuaRef::XLuaRef"), lua_pop(L, 1), LUA_NOREF;
    lua_rawgeti(L, LUA_REGISTRYINDEX, pToken->nTakeSlotRef);
    if (lua_tocfunction(L, -1) != TakeSlot)
        return lua_pop(L, 2), LUA_NOREF;
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0)
        return LogContainedError(L, "XLuaRef::XLuaRef"), LUA_NOREF;
    int nRef = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return nRef;
}
} // namespace

XLuaRef::XLuaRef(lua_State* L, int nIndex) : m_pToken(NULL), m_nRef(LUA_NOREF)
{
    KLuaStateToken* pToken = L ? StateTokenOf(L) : NULL;
    if (!pToken || !pToken->pMain)
    {
        LUAHOST_FAILED_CHECK(pToken && pToken->pMain);
        return;
    }
    if (!lua_checkstack(L, 3))
    {
        luahost::failed_check_at("lua_checkstack(L, 3)", luahost::source_file_name(__FILE__),
                                 __LINE__, "XLuaRef::XLuaRef");
        return;
    }
    lua_pushvalue(L, nIndex);
    int nRef = TakeSlotFor(L, pToken);
    if (nRef == LUA_NOREF)
    {
        luahost::failed_check_at("nRef != LUA_NOREF", luahost::source_file_name(__FILE__), __LINE__,
                                 "XLuaRef::XLuaRef");
        return;
    }
    m_nRef = nRef;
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
        return LUAHOST_FAILED_CHECK(StateTokenOf(L) == m_pToken), lua_pushnil(L), 0;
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
        return LUAHOST_FAILED_CHECK(sc.GetLuaState()), XLuaRef();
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
