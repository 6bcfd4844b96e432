// The panic function that returns into the operation that armed a guard.
#include "core/ErrorGuard.h"

#include <stdio.h>

#include "Platform.h"
#include "core/HostCall.h"
#include "Script.h"
#include "core/LogLines.h"

namespace
{
// Lua calls this with the error value on top of the emptied stack; returning would end the
// process, so with a guard armed it jumps back into the operation instead.
int PanicReturn(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (pBlock && pBlock->Errors.pGuard)
        LUAHOST_LONGJMP(pBlock->Errors.pGuard->jbPanic);
    // The host's own call outside every protected call: Lua ends the process, as it would
    // with its own panic function.
    const char* pszMessage = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : NULL;
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
            pszMessage ? pszMessage : "?");
    return 0;
}
} // namespace

void RecoverFromError(lua_State* L, KErrorGuard* pGuard, int nTop, const char* pszFunction)
{
    // The error jumped over the entries opened inside the operation: the guard's own entry is
    // the one left now, and leaving it sets the budgets and the cap right.
    if (pGuard->pBlock)
        pGuard->pBlock->nEntryDepth = pGuard->nEntryDepth + 1;
    LogContainedError(L, pszFunction);
    DisarmErrorGuard(pGuard);
    lua_settop(L, nTop);
}

void LogContainedError(lua_State* L, const char* pszFunction)
{
    char szNumber[64];
    RecordLastError(L, StateBlockOf(L));
    luahost::log_on(L, luahost::contained_kind(L), LogType::Report, "[script] error in %s: %s%s",
                    pszFunction, ErrorValueText(L, szNumber, sizeof(szNumber)),
                    XLuaScript::ms_szOutEnd);
    lua_pop(L, 1);
}

void InstallPanicReturn(lua_State* L)
{
    lua_atpanic(L, PanicReturn);
}
