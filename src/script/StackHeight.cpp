// The stack height: popping, reading and setting it. These three are the only stack operations
// that tolerate an object without a state.
#include "Script.h"

int XLuaScript::PopStack(int n)
{
    if (!m_pLuaState)
        return 0;
    lua_settop(m_pLuaState, -n - 1);
    return 1;
}

int XLuaScript::GetTopIndex()
{
    if (!m_pLuaState)
        return -1;
    return lua_gettop(m_pLuaState);
}

int XLuaScript::SetTopIndex(int nTop)
{
    if (!m_pLuaState)
        return 0;
    lua_settop(m_pLuaState, nTop);
    return 1;
}
