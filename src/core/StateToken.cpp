// Life tokens shared by a state and its value handles.
#include "core/StateToken.h"

#include <new>

#include "core/StateBlock.h"

KLuaStateToken* NewStateToken()
{
    // The parentheses zero the plain members, so pMain, pScript and pvPushJob start null instead
    // of indeterminate.
    KLuaStateToken* pToken = new (std::nothrow) KLuaStateToken();
    if (!pToken)
        return NULL;
    pToken->nShares = 1;
    // The zero left by initialisation would not read as "no slot".
    pToken->nPushJobRef = LUA_NOREF;
    pToken->nTakeSlotRef = LUA_NOREF;
    return pToken;
}

void ShareStateToken(KLuaStateToken* pToken)
{
    pToken->nShares++;
}

void ReleaseStateToken(KLuaStateToken* pToken)
{
    // The count is a plain int: concurrent shares or releases would need outside locking.
    if (pToken && --pToken->nShares == 0)
        delete pToken;
}

KLuaStateToken* StateTokenOf(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    return pBlock ? pBlock->pToken : NULL;
}
