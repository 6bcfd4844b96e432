// Walking a dotted path as scripts index, protected: the lookups of typed calls in a scope,
// typed reads and writes of values.
#include "typed/TypedEntry.h"

#include <stdio.h>
#include <string.h>

#include "core/HostCall.h"
#include "core/StateBlock.h"

namespace
{
// The walk itself, called protected with the walk at 1 and the start at 2. Returns the value
// (a method step: the method and its owner), nothing for a store or a missing name.
int WalkBody(lua_State* L)
{
    KPathWalk* pWalk = static_cast<KPathWalk*>(lua_touserdata(L, 1));
    lua_settop(L, 2);
    const char* p = pWalk->pszPath;
    int bMethodStep = 0;
    for (;;)
    {
        size_t uLen = strcspn(p, ".:");
        char cSep = p[uLen];
        if (cSep == ':' && (!pWalk->bMethod || bMethodStep))
            return luaL_error(L, "bad path \"%s\": a ':' ends a method path", pWalk->pszPath);
        if (cSep == '\0' && pWalk->pfnStore)
        {
            lua_pushlstring(L, p, uLen);
            pWalk->pfnStore(L, pWalk->pvStore);
            lua_settable(L, -3);
            return 0;
        }
        lua_pushlstring(L, p, uLen);
        lua_gettable(L, -2);
        if (cSep == '\0')
        {
            if (!bMethodStep)
                return 1;
            lua_insert(L, -2); // the method below its owner, ready for the call
            pWalk->bTookMethod = 1;
            return 2;
        }
        if (lua_isnil(L, -1))
        {
            pWalk->pszMissing = p;
            pWalk->uMissingLen = uLen;
            return 0;
        }
        if (cSep == ':')
            bMethodStep = 1;
        else
            lua_remove(L, -2);
        p += uLen + 1;
    }
}
} // namespace

int WalkPath(lua_State* L, KStateBlock* pBlock, KPathWalk& walk)
{
    walk.bTookMethod = 0;
    walk.pszMissing = NULL;
    walk.uMissingLen = 0;
    int nStart = lua_gettop(L);
    PushMessageHandler(L, pBlock);
    lua_pushcfunction(L, WalkBody);
    lua_pushlightuserdata(L, &walk);
    lua_pushvalue(L, nStart);
    int nOk = CallWithHandler(L, pBlock, 2, LUA_MULTRET, nStart + 1);
    lua_remove(L, nStart);
    return nOk && !walk.pszMissing;
}

void ReportMissingStep(lua_State* L, KStateBlock* pBlock, const KPathWalk& walk,
                       const char* pszVerb)
{
    char szKey[100];
    size_t uLen = walk.uMissingLen < sizeof(szKey) ? walk.uMissingLen : sizeof(szKey) - 1;
    memcpy(szKey, walk.pszMissing, uLen);
    szKey[uLen] = '\0';
    XLuaScript::OutPutErrMsgF(L, "[script]key \"%s\" not found when %s \"%s\"!", szKey, pszVerb,
                              walk.pszPath);
    char szText[300];
    snprintf(szText, sizeof(szText), "key \"%s\" not found when %s \"%s\"!", szKey, pszVerb,
             walk.pszPath);
    RecordLastErrorText(pBlock, szText);
}
