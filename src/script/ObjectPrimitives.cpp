// Native objects on the script object's stack: thin calls into the object binding.
#include "Script.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

int XLuaScript::PushObj(const KLunaBase* pLuna)
{
    if (!pLuna)
        return FailedCheck("pLuna", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::PushObj"), 0;
    // An unregistered class pushes nothing (reported): the result says so.
    lua_State* L = m_pLuaState;
    int nTop = lua_gettop(L);
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::PushObj", nTop, 0, pLuna->PushToLua(L));
    if (lua_gettop(L) != nTop + 1)
        return lua_settop(L, nTop), 0;
    return 1;
}

KLunaBase* XLuaScript::GetObj(int nIndex)
{
    return KLunaBase::GetCObj(m_pLuaState, nIndex);
}
