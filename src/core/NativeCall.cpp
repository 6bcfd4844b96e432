// Native calls made from a coroutine: for the length of the call the script object works on the
// stack of the coroutine that made it, so argument checks and reads see the script's values.
#include "Script.h"

#include "core/ScriptAccess.h"

#include "core/NativeCall.h"
#include "core/Refusal.h"
#include "core/StateBlock.h"

namespace
{
struct KNativeCall
{
    XLuaScript* pScript;
    int (*pfnCall)(XLuaScript* pScript, void* pvCall);
    void* pvCall;
};

// Runs inside a protected call on the coroutine: index 1 holds the call record, the call's own
// arguments follow it.
int RunNativeCall(lua_State* L)
{
    KNativeCall* pCall = static_cast<KNativeCall*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    // A protected call starts with a small stack; native bodies rely on the usual room.
    if (!lua_checkstack(L, KD_N_BASE_CALL_STACK))
        return LUAHOST_FAILED_CHECK(lua_checkstack(L, KD_N_BASE_CALL_STACK)), 0;
    return pCall->pfnCall(pCall->pScript, pCall->pvCall);
}
} // namespace

int YieldNativeResults(KStateBlock* pBlock, lua_State* L, int nResults)
{
    pBlock->bYieldRequested = 0;
    int bMainThread = lua_pushthread(L);
    lua_pop(L, 1);
    if (bMainThread)
        return RefuseRequestF(L, "[script] error yield outside a coroutine\n");
    // The body has returned: nothing of it is alive to be jumped over. The resume's values
    // become this call's results.
    return lua_yield(L, nResults);
}

int XLuaScript::Yield(int nResults)
{
    if (m_pBlock)
        m_pBlock->bYieldRequested = 1;
    return nResults;
}

int luahost::detail::script_access::call_on_thread(XLuaScript& sc, lua_State* L,
                                                   native_call pfnCall, void* pvCall)
{
    // A request left by a native that raised after asking is not this call's.
    if (sc.m_pBlock)
        sc.m_pBlock->bYieldRequested = 0;
    if (L == sc.m_pLuaState)
    {
        int nResults = pfnCall(&sc, pvCall);
        return FinishNativeIn(sc.m_pBlock, L, nResults);
    }

    // The switch back must happen on every path, and a Lua error would jump over any C++
    // scope: run the body protected, switch back, then re-raise what it raised.
    KNativeCall call = {&sc, pfnCall, pvCall};
    lua_State* pOuter = sc.m_pLuaState;
    int nArgs = lua_gettop(L);
    lua_pushcfunction(L, RunNativeCall);
    lua_insert(L, 1);
    lua_pushlightuserdata(L, &call);
    lua_insert(L, 2);

    sc.m_pLuaState = L;
    int nRet = lua_pcall(L, nArgs + 1, LUA_MULTRET, 0);
    sc.m_pLuaState = pOuter;

    if (nRet != 0)
        return lua_error(L);
    // Yielding inside the protected call would cross a C call: the request is carried out
    // here, after the switch back.
    return FinishNativeIn(sc.m_pBlock, L, lua_gettop(L));
}
