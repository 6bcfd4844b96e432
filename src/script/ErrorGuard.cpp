// The panic function that returns into the operation that armed a guard.
#include "script/ErrorGuard.h"

#include <stdio.h>

#include "Platform.h"
#include "Script.h"
#include "script/LogLines.h"

namespace
{
// Its address is the registry key of the state's block, for a host that replaced the state's
// allocator (which hides the block from StateBlockOf).
const char s_cBlockKey = 0;

// Reads no more than a raw registry entry: nothing here may allocate.
KStateBlock* FindBlock(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (pBlock)
        return pBlock;
    lua_pushlightuserdata(L, const_cast<char*>(&s_cBlockKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    pBlock = static_cast<KStateBlock*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return pBlock;
}

// Lua calls this with the error value on top of the emptied stack; returning would end the
// process, so with a guard armed it jumps back into the operation instead.
int PanicReturn(lua_State* L)
{
    KStateBlock* pBlock = FindBlock(L);
    if (pBlock && pBlock->pGuard)
        LUAHOST_LONGJMP(pBlock->pGuard->jbPanic);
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
    luahost::log_on(L, luahost::contained_kind(L), LogType::Report, "[script] error in %s: %s%s",
                    pszFunction, pszMessage, XLuaScript::ms_szOutEnd);
    lua_pop(L, 1);
}

void InstallPanicReturn(lua_State* L)
{
    lua_atpanic(L, PanicReturn);
}

void KeepBlockForPanic(lua_State* L, KStateBlock* pBlock)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cBlockKey));
    lua_pushlightuserdata(L, pBlock);
    lua_rawset(L, LUA_REGISTRYINDEX);
}
