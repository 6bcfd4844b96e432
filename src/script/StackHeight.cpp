// The stack height: popping, reading and setting it. These three are the only stack operations
// that tolerate an object without a state.
#include "Script.h"

#include "platform/FailedCheck.h"

int XLuaScript::PopStack(int n)
{
    if (!m_pLuaState)
        return 0;
    if (n < 0 || n > lua_gettop(m_pLuaState))
        return FailedCheck("n >= 0 && n <= lua_gettop(m_pLuaState)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::PopStack"),
               0;
    // A negative index counts from the top, so -n - 1 names the last value to keep: with five
    // values, n = 2 gives -3 and leaves three.
    lua_settop(m_pLuaState, -n - 1);
    return 1;
}

int XLuaScript::GetTopIndex()
{
    // -1 tells a missing state from an empty stack, which gives 0.
    if (!m_pLuaState)
        return -1;
    return lua_gettop(m_pLuaState);
}

int XLuaScript::SetTopIndex(int nTop)
{
    if (!m_pLuaState)
        return 0;
    // With three values, -1 keeps them all and -4 empties the stack; -5 is refused.
    if (nTop < 0 && -nTop > lua_gettop(m_pLuaState) + 1)
        return FailedCheck("nTop >= -(lua_gettop(m_pLuaState) + 1)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::SetTopIndex"),
               0;
    // lua_settop does not grow the stack itself, so room for a higher top is claimed first.
    if (!lua_checkstack(m_pLuaState, nTop - lua_gettop(m_pLuaState)))
        return FailedCheck("lua_checkstack(m_pLuaState, nTop - lua_gettop(m_pLuaState))",
                           LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::SetTopIndex"),
               0;
    // Slots gained by raising the top are filled with nil.
    lua_settop(m_pLuaState, nTop);
    return 1;
}
