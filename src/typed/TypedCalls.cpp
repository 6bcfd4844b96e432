// Typed calls of script functions: finding the function, the call as a host entry, and the
// reports of results that do not fit.
#include "LuaTyped.h"

#include <stdio.h>
#include <string.h>

#include "core/ErrorGuard.h"
#include "core/HostCall.h"
#include "core/LogLines.h"
#include "core/StateBlock.h"
#include "core/StateToken.h"
#include <algorithm>
#include "platform/FailedCheck.h"
#include "script/CallReports.h"
#include "typed/TypedEntry.h"

namespace
{
using LuaTypedDetail::KCallJob;
using LuaTypedDetail::KMismatch;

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

// Reports that no function was found at job's path (the value at nBase + 1, if any, is what was
// found), named where it was looked for, and keeps the report as the last error.
void ReportNoFunction(lua_State* L, KStateBlock* pBlock, const KCallJob& job, int nBase)
{
    if (!job.pszFile && !job.pRef)
    {
        luahost::report_not_found(L, nBase + 1, "function", 1, "GlobalFunction \"%s\"",
                                  job.pszPath);
        return lua_settop(L, nBase);
    }
    char szText[300];
    if (job.pszFile)
        snprintf(szText, sizeof(szText), "function \"%s\" not found in \"%s\"!", job.pszPath,
                 job.pszFile);
    else
        snprintf(szText, sizeof(szText), "function \"%s\" not found in the handle's value!",
                 job.pszPath);
    luahost::report(L, luahost::log_kind::script_report, "[script]%s", szText);
    RecordLastErrorText(pBlock, szText);
    lua_settop(L, nBase);
}

// Pushes the value the path of a scoped call starts in: the handle's value, or the group file's
// environment. 0 after a report, with the stack at nBase.
int PushScope(lua_State* L, KStateBlock* pBlock, const KCallJob& job, int nBase)
{
    if (job.pRef)
        return job.pRef->Push(L), 1;
    if (!pBlock->Group.pGroup)
        return LUAHOST_FAILED_CHECK(pBlock->Group.pGroup), 0;
    pBlock->Group.pGroup->GetScriptEnv(job.pszFile);
    if (lua_istable(L, -1))
        return 1;
    lua_settop(L, nBase);
    luahost::report(L, luahost::log_kind::script_report, "[script]script \"%s\" not loaded!",
                    job.pszFile);
    char szText[300];
    snprintf(szText, sizeof(szText), "script \"%s\" not loaded!", job.pszFile);
    RecordLastErrorText(pBlock, szText);
    return 0;
}

// The callee of a call in a scope: the walk of the path from the scope.
int PushScopedCallee(lua_State* L, KStateBlock* pBlock, const KCallJob& job, int nBase)
{
    if (!PushScope(L, pBlock, job, nBase))
        return -1;
    KPathWalk walk = {job.pszPath, 1, NULL, NULL, 0, NULL, 0};
    if (!WalkPath(L, pBlock, walk))
    {
        // A missing table on the way is a missing function; an error was logged already.
        if (walk.pszMissing)
            ReportNoFunction(L, pBlock, job, nBase);
        lua_settop(L, nBase);
        return -1;
    }
    if (!lua_isfunction(L, nBase + 1))
        return ReportNoFunction(L, pBlock, job, nBase), -1;
    return walk.bTookMethod;
}
} // namespace

int PushCallee(XLuaScript& sc, KStateBlock* pBlock, const KCallJob& job, int nBase)
{
    lua_State* L = sc.GetLuaState();
    if (!job.pszPath)
    {
        job.pRef->Push(L);
        return 0;
    }
    if (job.pRef || job.pszFile)
        return PushScopedCallee(L, pBlock, job, nBase);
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
    if (lua_isfunction(L, nBase + 1))
        return nSelf;
    ReportNoFunction(L, pBlock, job, nBase);
    return -1;
}

void FormatMismatch(char* pszText, size_t uSize, const KMismatch& m)
{
    if (m.szWhere[0])
        snprintf(pszText, uSize, "%s expected at %s, got %s", m.szExpected, m.szWhere, m.szGot);
    else
        snprintf(pszText, uSize, "%s expected, got %s", m.szExpected, m.szGot);
}

void RefuseValue(lua_State* L, KStateBlock* pBlock, const char* pszWhat, int nPos,
                 const KMismatch& m)
{
    if (nPos < 0)
    {
        luahost::report(L, luahost::stop_kind(pBlock, LUA_ERRMEM),
                        "[script] results of %s: not enough memory", pszWhat);
        RecordLastErrorText(pBlock, "not enough memory");
        return;
    }
    char szMismatch[256];
    FormatMismatch(szMismatch, sizeof(szMismatch), m);
    char szText[400];
    if (nPos == 0)
        snprintf(szText, sizeof(szText), "value of %s: %s", pszWhat, szMismatch);
    else
        snprintf(szText, sizeof(szText), "result #%d of %s: %s", nPos, pszWhat, szMismatch);
    luahost::report(L, luahost::log_kind::refused_argument, "[script] %s", szText);
    RecordLastErrorText(pBlock, szText);
}

namespace
{
// The call proper, run guarded: handler, function, arguments, the protected call, the results.
int CallBody(XLuaScript& sc, KStateBlock* pBlock, const KCallJob& job)
{
    lua_State* L = sc.GetLuaState();
    int nTop = lua_gettop(L);
    PushMessageHandler(L, pBlock);
    int nSelf = PushCallee(sc, pBlock, job, nTop + 1);
    if (nSelf < 0)
        return lua_settop(L, nTop), 0;
    job.pfnPushArgs(L, job.pvArgs);
    if (!CallWithHandler(L, pBlock, nSelf + job.nArgs, job.nResults, nTop + 1))
        return lua_settop(L, nTop), 0;
    KMismatch m; // set by the read when a value does not fit
    int nBad = job.pfnReadResults(L, nTop + 1, job.pvOut, &m);
    if (nBad)
        RefuseValue(L, pBlock, job.pszWhat, nBad, m);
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
    if (job.pszFile && !job.pszFile[0])
        return LUAHOST_FAILED_CHECK(job.pszFile[0]), 0;
    const char* pszFunction = job.pRef && !job.pszPath ? "XLuaRef::Call" : "LuaCall";
    lua_State* L = psc->GetLuaState();
    int nSlots = job.nArgs > job.nResults ? job.nArgs : job.nResults;
    if (!lua_checkstack(L, nSlots + 6))
        return LUAHOST_FAILED_CHECK(lua_checkstack(L, nSlots + 6)), 0;
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, pBlock, pszFunction, nTop, 0, nRet = CallBody(*psc, pBlock, job));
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
