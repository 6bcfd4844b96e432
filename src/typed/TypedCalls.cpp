// Typed calls of script functions: finding the function, the call as a host entry, and the
// reports of results that do not fit.
#include "LuaTyped.h"

#include <stdio.h>
#include <string.h>

#include "core/HostCall.h"
#include "platform/FailedCheck.h"
#include "script/CallReports.h"
#include "core/ErrorGuard.h"
#include "core/LogLines.h"
#include "core/StateBlock.h"
#include "core/StateToken.h"

namespace
{
using LuaTypedDetail::KCallJob;

// 1 when pszPath names a value by a dotted or method path, or holds spaces, which GetGlobalF
// skips; a short loop: the names are short and strpbrk's setup costs more than it saves.
int IsPath(const char* pszPath)
{
    for (const char* p = pszPath; *p; p++)
    {
        if (*p == '.' || *p == ':' || *p == ' ')
            return 1;
    }
    return 0;
}

// Pushes the function job calls, and for a method path its owner as the self argument: the
// count of self arguments (0 or 1), or -1 after a report with the stack at nTop.
//   [-0, +(1|2), e]
int PushCallee(XLuaScript& sc, const KCallJob& job, int nTop)
{
    lua_State* L = sc.GetLuaState();
    if (job.pRef)
    {
        job.pRef->Push(L);
        return 0;
    }
    int nSelf = 0;
    if (IsPath(job.pszPath))
    {
        int nFound = sc.GetGlobalF(job.pszPath); // reports a missing step itself
        nSelf = nFound > 1 ? nFound - 1 : 0;
        if (!nFound)
            lua_pushnil(L);
    }
    else
    {
        // A value the raw read finds is what the ordinary read finds: only a missing one may
        // have a metamethod to ask, which GetGlobal does guarded.
        lua_pushstring(L, job.pszPath);
        lua_rawget(L, LUA_GLOBALSINDEX);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            sc.GetGlobal(job.pszPath);
        }
    }
    if (lua_isfunction(L, nTop + 2))
        return nSelf;

    luahost::report_not_found(L, nTop + 2, "function", 1, "GlobalFunction \"%s\"", job.pszPath);
    lua_settop(L, nTop);
    return -1;
}

// A result that does not fit its type (nPos -1: the results could not be made, out of memory):
// reports and records.
void RefuseResult(lua_State* L, KStateBlock* pBlock, int nTop, const char* pszWhat, int nPos,
                  const char* pszExpected)
{
    if (nPos < 0)
    {
        luahost::report(L, luahost::stop_kind(pBlock, LUA_ERRMEM),
                        "[script] results of %s: not enough memory", pszWhat);
        RecordLastErrorText(pBlock, "not enough memory");
        return;
    }
    const char* pszGot = LuaTypedDetail::TypeNameAt(L, nTop + nPos);
    luahost::report(L, luahost::log_kind::refused_argument,
                    "[script] result #%d of %s: %s expected, got %s", nPos, pszWhat, pszExpected,
                    pszGot);
    char szText[200];
    snprintf(szText, sizeof(szText), "result #%d of %s: %s expected, got %s", nPos, pszWhat,
             pszExpected, pszGot);
    RecordLastErrorText(pBlock, szText);
}

// The call proper, run guarded: handler, function, arguments, the protected call, the results.
int CallBody(XLuaScript& sc, KStateBlock* pBlock, const KCallJob& job)
{
    lua_State* L = sc.GetLuaState();
    int nTop = lua_gettop(L);
    PushMessageHandler(L, pBlock);
    int nSelf = PushCallee(sc, job, nTop);
    if (nSelf < 0)
        return 0;
    job.pfnPushArgs(L, job.pvArgs);
    if (!CallWithHandler(L, pBlock, nSelf + job.nArgs, job.nResults, nTop + 1))
        return lua_settop(L, nTop), 0;
    const char* pszExpected = "";
    int nBad = job.pfnReadResults(L, nTop + 1, job.pvOut, &pszExpected);
    if (nBad)
        RefuseResult(L, pBlock, nTop, job.pszWhat, nBad, pszExpected);
    lua_settop(L, nTop);
    return nBad == 0;
}

// The owner of the handle's state, or null.
XLuaScript* HandleOwner(const XLuaRef& ref)
{
    lua_State* L = ref.IsValid() ? ref.GetState() : NULL;
    KStateBlock* pBlock = L ? StateBlockOf(L) : NULL;
    return pBlock ? pBlock->pScript : NULL;
}
} // namespace

namespace LuaTypedDetail
{
int RunCall(XLuaScript* psc, const KCallJob& job)
{
    if (job.pRef && !(psc = HandleOwner(*job.pRef)))
        return LUAHOST_FAILED_CHECK(job.pRef->IsValid()), 0;
    if (!psc->GetLuaState())
        return LUAHOST_FAILED_CHECK(psc->GetLuaState()), 0;
    if (!job.pRef && !job.pszPath)
        return LUAHOST_FAILED_CHECK(job.pszPath), 0;
    const char* pszFunction = job.pRef ? "XLuaRef::Call" : "LuaCall";
    lua_State* L = psc->GetLuaState();
    int nSlots = job.nArgs > job.nResults ? job.nArgs : job.nResults;
    if (!lua_checkstack(L, nSlots + 4))
        return LUAHOST_FAILED_CHECK(lua_checkstack(L, nSlots + 4)), 0;
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, pBlock, pszFunction, nTop, 0, nRet = CallBody(*psc, pBlock, job));
    return nRet;
}
int RunGuarded(XLuaScript& sc, const char* pszFunction, int (*pfnBody)(lua_State* L, void* pv),
               void* pv)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return LUAHOST_FAILED_CHECK(sc.GetLuaState()), 0;
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, StateBlockOf(L), pszFunction, nTop, 0, nRet = pfnBody(L, pv));
    return nRet;
}
} // namespace LuaTypedDetail

const char* LuaGetLastError(XLuaScript& sc)
{
    KLuaStateToken* pToken = sc.GetLuaState() ? StateTokenOf(sc.GetLuaState()) : NULL;
    return pToken ? pToken->strLastError.c_str() : "";
}

const char* LuaGetLastTraceback(XLuaScript& sc)
{
    KLuaStateToken* pToken = sc.GetLuaState() ? StateTokenOf(sc.GetLuaState()) : NULL;
    return pToken ? pToken->strLastTraceback.c_str() : "";
}
