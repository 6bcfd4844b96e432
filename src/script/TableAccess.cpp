// Table entries, globals, moving values on the stack and walking a table.
#include "Script.h"

// Raw: an "__index" metamethod must not see array reads.
int XLuaScript::GetTableIndex(int nTable, int n)
{
    lua_rawgeti(m_pLuaState, nTable, n);
    return 1;
}

int XLuaScript::GetTableField(int nTable, const char* pszName)
{
    lua_getfield(m_pLuaState, nTable, pszName);
    return 1;
}

int XLuaScript::SetTableIndex(int n)
{
    lua_rawseti(m_pLuaState, -2, n);
    return 1;
}

int XLuaScript::SetTableField(const char* pszName)
{
    lua_setfield(m_pLuaState, -2, pszName);
    return 1;
}

// Raw set: a "__newindex" metamethod on the global table must not see this store.
int XLuaScript::SetGlobalName(const char* pszName)
{
    lua_pushstring(m_pLuaState, pszName);
    lua_pushvalue(m_pLuaState, -2);
    lua_rawset(m_pLuaState, LUA_GLOBALSINDEX);
    lua_settop(m_pLuaState, -2);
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
    lua_pushnil(m_pLuaState);
    return lua_next(m_pLuaState, nTable);
}

// nTable is used after the value is popped: with the table below the key and value, -2 names it.
int XLuaScript::GetTableNext(int nTable)
{
    lua_settop(m_pLuaState, -2);
    return lua_next(m_pLuaState, nTable);
}
