// The panic function that returns into the operation that armed a guard.
#include "script/ErrorGuard.h"

#include <stdio.h>

#include "Platform.h"
#include "Script.h"

namespace
{
// Lua calls this with the error value on top of the emptied stack; returning would end the
// process, so with a guard armed it jumps back into the operation instead.
int PanicReturn(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (pBlock && pBlock->pGuard)
        LUAHOST_LONGJMP(pBlock->pGuard->jbPanic);
    return 0;
}
} // namespace

void RecoverFromError(lua_State* L, KErrorGuard* pGuard, int nTop, const char* pszFunction)
{
    DisarmErrorGuard(pGuard);
    LogContainedError(L, pszFunction);
    lua_settop(L, nTop);
}

// The value is not converted in place: turning a number into a string takes memory.
void LogContainedError(lua_State* L, const char* pszFunction)
{
    char szNumber[64];
    const char* pszMessage = "(error object is not a string)";
    if (lua_type(L, -1) == LUA_TSTRING)
        pszMessage = lua_tostring(L, -1);
    else if (lua_type(L, -1) == LUA_TNUMBER)
    {
        snprintf(szNumber, sizeof(szNumber), LUA_NUMBER_FMT, lua_tonumber(L, -1));
        pszMessage = szNumber;
    }
    Log(LOG_SCRIPT_ERROR, "[script] error in %s: %s%s", pszFunction, pszMessage,
        XLuaScript::ms_szOutEnd);
    lua_pop(L, 1);
}

void InstallPanicReturn(lua_State* L)
{
    lua_atpanic(L, PanicReturn);
}
