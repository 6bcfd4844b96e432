// Typed calls of script functions: finding the function, the protected call, and the last
// failure kept for the host to read.
#include "LuaTyped.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "platform/FailedCheck.h"
#include "typed/StateToken.h"
#include "typed/TypedAccess.h"

namespace
{
const char* const TRACEBACK_MARK = "\nstack traceback:";

// The text of the error value on top, as the protected-call log shows it.
const char* ErrorTextOnTop(lua_State* L)
{
    const char* pszText = lua_tostring(L, -1);
    return pszText ? pszText : "(error object is not a string)";
}

void StoreFailure(KLuaStateToken* pToken, const char* pszText, size_t uMessage,
                  const char* pszTrace)
{
    try
    {
        // A script's error message may be megabytes long: kept as the log keeps it, cut.
        pToken->strLastError.assign(pszText, std::min(uMessage, luahost::max_log_line));
        pToken->strLastTraceback.assign(pszTrace, strnlen(pszTrace, luahost::max_log_line));
    }
    catch (...)
    {
        // Out of memory: an empty record is better than a partial one.
        pToken->strLastError.clear();
        pToken->strLastTraceback.clear();
    }
}
} // namespace

void RecordCallFailure(XLuaScript& sc)
{
    lua_State* L = sc.GetLuaState();
    KLuaStateToken* pToken = StateTokenOf(L);
    if (!pToken)
        return;
    const char* pszText = ErrorTextOnTop(L);
    // The handler appends the traceback after the message; a message may itself contain the
    // mark, the traceback's lines never do, so the last mark is the border.
    const char* pszMark = NULL;
    for (const char* p = strstr(pszText, TRACEBACK_MARK); p; p = strstr(p + 1, TRACEBACK_MARK))
        pszMark = p;
    if (!pszMark)
        return StoreFailure(pToken, pszText, strlen(pszText), "");
    StoreFailure(pToken, pszText, static_cast<size_t>(pszMark - pszText), pszMark + 1);
}

void RecordFailureText(XLuaScript& sc, const char* pszText)
{
    KLuaStateToken* pToken = StateTokenOf(sc.GetLuaState());
    if (pToken)
        StoreFailure(pToken, pszText, strlen(pszText), "");
}

namespace LuaTypedDetail
{
int BeginCall(XLuaScript& sc, const char* pszPath, int nSlots, int* pnTop)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "LuaCall"), -1;
    if (!pszPath)
        return FailedCheck("pszPath", LUAHOST_SRC_SCRIPT, __LINE__, "LuaCall"), -1;
    if (!lua_checkstack(L, nSlots + 4))
        return FailedCheck("lua_checkstack(L, nSlots + 4)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "LuaCall"),
               -1;

    int nTop = lua_gettop(L);
    *pnTop = nTop;
    KLuaTypedAccess::PushErrorHandler(sc);
    int nSelf = 0;
    if (strpbrk(pszPath, ".: "))
    {
        int nFound = sc.GetGlobalF(pszPath); // reports a missing step itself
        nSelf = nFound > 1 ? nFound - 1 : 0;
        if (!nFound)
            lua_pushnil(L);
    }
    else
    {
        KLuaTypedAccess::GetField(sc, LUA_GLOBALSINDEX, pszPath);
    }
    if (lua_isfunction(L, nTop + 2))
        return nSelf;

    XLuaScript::OutPutErrMsgF(L, "[script]GlobalFunction \"%s\" not found!", pszPath);
    char szText[160];
    snprintf(szText, sizeof(szText), "GlobalFunction \"%s\" not found!", pszPath);
    RecordFailureText(sc, szText);
    lua_settop(L, nTop);
    return -1;
}

int FinishCall(XLuaScript& sc, int nTop, int nArgs, int nResults)
{
    lua_State* L = sc.GetLuaState();
    int nRet = lua_pcall(L, nArgs, nResults, nTop + 1);
    lua_remove(L, nTop + 1);
    if (nRet == 0)
        return 1;
    RecordCallFailure(sc);
    Log(LogType::Debug, "%s%s", ErrorTextOnTop(L), XLuaScript::ms_szOutEnd);
    lua_settop(L, nTop);
    return 0;
}

void RefuseResult(XLuaScript& sc, int nTop, const char* pszWhat, int nPos, const char* pszExpected)
{
    lua_State* L = sc.GetLuaState();
    if (nPos == 0)
    {
        XLuaScript::OutPutErrMsgF(L, "[script] results of %s: not enough memory", pszWhat);
        RecordFailureText(sc, "not enough memory");
        lua_settop(L, nTop);
        return;
    }
    const char* pszGot = TypeNameAt(L, nTop + nPos);
    XLuaScript::OutPutErrMsgF(L, "[script] result #%d of %s: %s expected, got %s", nPos, pszWhat,
                              pszExpected, pszGot);
    char szText[200];
    snprintf(szText, sizeof(szText), "result #%d of %s: %s expected, got %s", nPos, pszWhat,
             pszExpected, pszGot);
    RecordFailureText(sc, szText);
    lua_settop(L, nTop);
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
