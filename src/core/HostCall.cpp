// The protected call of host entries, and the state's last error.
#include "core/HostCall.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "Script.h"
#include "core/HostEntry.h"
#include "core/LogLines.h"
#include "core/StateBlock.h"
#include "core/StateToken.h"

namespace
{
const char* const TRACEBACK_MARK = "\nstack traceback:";
const char* const NOT_A_STRING = "(error object is not a string)";

void StoreLastError(KLuaStateToken* pToken, const char* pszText, size_t uMessage,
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

const char* ErrorValueText(lua_State* L, char* pszNumber, size_t uSize)
{
    switch (lua_type(L, -1))
    {
    case LUA_TSTRING: return lua_tostring(L, -1);
    case LUA_TNUMBER:
        snprintf(pszNumber, uSize, LUA_NUMBER_FMT, lua_tonumber(L, -1));
        return pszNumber;
    default: return NOT_A_STRING;
    }
}

void PushMessageHandler(lua_State* L, const KStateBlock* pBlock)
{
    if (pBlock && pBlock->Errors.nErrorHandlerRef != LUA_NOREF)
        return lua_rawgeti(L, LUA_REGISTRYINDEX, pBlock->Errors.nErrorHandlerRef);
    lua_pushcfunction(L, pBlock ? pBlock->Errors.pfnErrorHandler : NULL);
}

int CallWithHandler(lua_State* L, KStateBlock* pBlock, int nArgs, int nResults, int nHandler)
{
    EnterHostEntry(L, pBlock);
    int nRet = lua_pcall(L, nArgs, nResults, nHandler);
    // What stopped the script is known only until the entry is left.
    luahost::log_kind eKind = luahost::log_kind::runtime_error;
    if (nRet != 0)
        eKind = luahost::stop_kind(pBlock, nRet);
    LeaveHostEntry(L, pBlock);
    lua_remove(L, nHandler);
    if (nRet == 0)
        return 1;
    RecordLastError(L, pBlock);
    char szNumber[64];
    luahost::log_on(L, eKind, LogType::Error, "%s%s", ErrorValueText(L, szNumber, sizeof(szNumber)),
                    XLuaScript::ms_szOutEnd);
    lua_pop(L, 1);
    return 0;
}

void RecordLastError(lua_State* L, KStateBlock* pBlock)
{
    if (!pBlock || !pBlock->pToken)
        return;
    char szNumber[64];
    const char* pszText = ErrorValueText(L, szNumber, sizeof(szNumber));
    // The handler appends the traceback after the message; a message may itself contain the
    // mark, the traceback's lines never do, so the last mark is the border.
    const char* pszMark = NULL;
    for (const char* p = strstr(pszText, TRACEBACK_MARK); p; p = strstr(p + 1, TRACEBACK_MARK))
        pszMark = p;
    if (!pszMark)
        return StoreLastError(pBlock->pToken, pszText, strlen(pszText), "");
    StoreLastError(pBlock->pToken, pszText, static_cast<size_t>(pszMark - pszText), pszMark + 1);
}

void RecordLastErrorText(KStateBlock* pBlock, const char* pszText)
{
    if (pBlock && pBlock->pToken)
        StoreLastError(pBlock->pToken, pszText, strlen(pszText), "");
}
