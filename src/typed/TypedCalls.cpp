// Typed calls of script functions: finding the function, the call as a host entry, and the
// reports of results that do not fit.
#include "LuaTyped.h"

#include <stdio.h>
#include <string.h>

#include "core/HostCall.h"
#include "platform/FailedCheck.h"
#include "script/ErrorGuard.h"
#include "script/StateBlock.h"
#include "typed/StateToken.h"
#include "typed/TypedEntry.h"

namespace
{
using LuaTypedDetail::KCallJob;
using LuaTypedDetail::KMismatch;

// Reports that no function was found at job's path, named where it was looked for, and keeps
// the report as the last error.
void ReportNoFunction(lua_State* L, KStateBlock* pBlock, const KCallJob& job, int nBase)
{
    char szText[300];
    if (job.pszFile)
        snprintf(szText, sizeof(szText), "function \"%s\" not found in \"%s\"!", job.pszPath,
                 job.pszFile);
    else if (job.pRef)
        snprintf(szText, sizeof(szText), "function \"%s\" not found in the handle's value!",
                 job.pszPath);
    else
        snprintf(szText, sizeof(szText), "GlobalFunction \"%s\" not found!", job.pszPath);
    XLuaScript::OutPutErrMsgF(L, "[script]%s", szText);
    RecordLastErrorText(pBlock, szText);
    lua_settop(L, nBase);
}

// Pushes the value the path of a scoped call starts in: the handle's value, or the group file's
// environment. 0 after a report, with the stack at nBase.
int PushScope(lua_State* L, KStateBlock* pBlock, const KCallJob& job, int nBase)
{
    if (job.pRef)
        return job.pRef->Push(L), 1;
    if (!pBlock->pGroup)
        return FailedCheck("pBlock->pGroup", LUAHOST_SRC_SCRIPT, __LINE__, "LuaCall"), 0;
    pBlock->pGroup->GetScriptEnv(job.pszFile);
    if (lua_istable(L, -1))
        return 1;
    lua_settop(L, nBase);
    XLuaScript::OutPutErrMsgF(L, "[script]script \"%s\" not loaded!", job.pszFile);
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
    if (strpbrk(job.pszPath, ".: "))
    {
        int nFound = sc.GetGlobalF(job.pszPath); // reports a missing step itself
        nSelf = nFound > 1 ? nFound - 1 : 0;
        if (!nFound)
            lua_pushnil(L);
    }
    else
    {
        sc.GetGlobal(job.pszPath);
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
        XLuaScript::OutPutErrMsgF(L, "[script] results of %s: not enough memory", pszWhat);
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
    XLuaScript::OutPutErrMsgF(L, "[script] %s", szText);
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

// The script object a job runs on: psc, or the owner of the handle's state. Null after a
// failed check.
XLuaScript* CallOwner(XLuaScript* psc, const KCallJob& job)
{
    if (job.pRef)
    {
        lua_State* L = job.pRef->IsValid() ? job.pRef->GetState() : NULL;
        KStateBlock* pBlock = L ? StateBlockOf(L) : NULL;
        if (!pBlock || !pBlock->pScript)
            return FailedCheck("IsValid()", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaRef::Call"), nullptr;
        return pBlock->pScript;
    }
    if (!psc->GetLuaState())
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "LuaCall"), nullptr;
    if (!job.pszPath)
        return FailedCheck("pszPath", LUAHOST_SRC_SCRIPT, __LINE__, "LuaCall"), nullptr;
    if (job.pszFile && !job.pszFile[0])
        return FailedCheck("pszFile[0]", LUAHOST_SRC_SCRIPT, __LINE__, "LuaCall"), nullptr;
    return psc;
}
} // namespace

namespace LuaTypedDetail
{
int RunCall(XLuaScript* psc, const KCallJob& job)
{
    psc = CallOwner(psc, job);
    if (!psc)
        return 0;
    const char* pszFunction = job.pRef && !job.pszPath ? "XLuaRef::Call" : "LuaCall";
    lua_State* L = psc->GetLuaState();
    int nSlots = job.nArgs > job.nResults ? job.nArgs : job.nResults;
    if (!lua_checkstack(L, nSlots + 6))
        return FailedCheck("lua_checkstack(L, nSlots + 6)", LUAHOST_SRC_SCRIPT, __LINE__,
                           pszFunction),
               0;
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
