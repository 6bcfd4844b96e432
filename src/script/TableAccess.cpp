// Table entries, globals, moving values on the stack and walking a table.
#include "Script.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

// Raw: an "__index" metamethod must not see array reads.
int XLuaScript::GetTableIndex(int nTable, int n)
{
    lua_rawgeti(m_pLuaState, nTable, n);
    return 1;
}

int XLuaScript::GetTableField(int nTable, const char* pszName)
{
    lua_State* L = m_pLuaState;
    if (!pszName)
        return FailedCheck("pszName", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::GetTableField"), 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::GetTableField", lua_gettop(L) + 1, 0,
                    lua_getfield(L, nTable, pszName));
    return 1;
}

int XLuaScript::SetTableIndex(int n)
{
    lua_State* L = m_pLuaState;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::SetTableIndex", lua_gettop(L) - 1, 0,
                    lua_rawseti(L, -2, n));
    return 1;
}

int XLuaScript::SetTableField(const char* pszName)
{
    lua_State* L = m_pLuaState;
    if (!pszName)
        return FailedCheck("pszName", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::SetTableField"), 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::SetTableField", lua_gettop(L) - 1, 0,
                    lua_setfield(L, -2, pszName));
    return 1;
}

// Raw set: a "__newindex" metamethod on the global table must not see this store.
int XLuaScript::SetGlobalName(const char* pszName)
{
    lua_State* L = m_pLuaState;
    if (!pszName)
        return FailedCheck("pszName", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::SetGlobalName"), 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::SetGlobalName", lua_gettop(L) - 1, 0, {
        lua_pushstring(L, pszName);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
    });
    lua_settop(L, -2);
    return 1;
}

int XLuaScript::PushFromStack(int nIndex)
{
    lua_pushvalue(m_pLuaState, nIndex);
    return 1;
}

int XLuaScript::RemoveFromStack(int nIndex)
{
    lua_remove(m_pLuaState, nIndex);
    return 1;
}

int XLuaScript::MoveStack(int nIndex)
{
    lua_insert(m_pLuaState, nIndex);
    return 1;
}

// nTable is used after the nil is pushed: with the table on top before the walk, -2 names it.
int XLuaScript::GetTableFirst(int nTable)
{
    lua_State* L = m_pLuaState;
    int nRet = 0;
    lua_pushnil(L);
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::GetTableFirst", lua_gettop(L) - 1, 0,
                    nRet = lua_next(L, nTable));
    return nRet;
}

// nTable is used after the value is popped: with the table below the key and value, -2 names it.
int XLuaScript::GetTableNext(int nTable)
{
    lua_State* L = m_pLuaState;
    int nRet = 0;
    lua_settop(L, -2);
    // A key the walk cannot continue from ends it, as its last step does.
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::GetTableNext", lua_gettop(L) - 1, 0,
                    nRet = lua_next(L, nTable));
    return nRet;
}
