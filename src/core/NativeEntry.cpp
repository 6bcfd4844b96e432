// The native core; the thread switch itself is XLuaScript::_CallOnThread (script/NativeCall.cpp).
#include "core/NativeEntry.h"

#include "platform/FailedCheck.h"
#include "script/CallDepth.h"
#include "script/ExceptionBoundary.h"
#include "script/NativeCall.h"
#include "script/StateBlock.h"

namespace
{
using luahost::detail::TNativeBody;

struct KBodyCall
{
    TNativeBody pfnBody;
    void* pvBody;
};

// The exception boundary of every native body: a C++ exception is caught in this frame, and
// the Lua error carrying its message is raised once the frame is left.
__attribute__((always_inline)) inline int RunInBoundary(lua_State* L, XLuaScript* psc,
                                                        TNativeBody pfnBody, void* pvBody)
{
    int nResults = 0;
    KHostFault fault;
    if (!RunHostCode([&] { nResults = pfnBody(L, psc, pvBody); }, fault))
        return RaiseHostFault(L, fault);
    return nResults;
}

// The body as _CallOnThread runs it: on the coroutine the script object was switched to.
int RunSwitched(XLuaScript* psc, void* pvCall)
{
    const KBodyCall* pCall = static_cast<const KBodyCall*>(pvCall);
    return RunInBoundary(psc->GetLuaState(), psc, pCall->pfnBody, pCall->pvBody);
}

// The usual calls, from the thread the script object works on or from a body that needs no
// script object, run here directly; only a call from a coroutine that needs the switch takes
// _CallOnThread's protected call. Inline in both entries: a native call passes one C frame of
// the core.
__attribute__((always_inline)) inline int Dispatch(lua_State* L, KStateBlock* pBlock,
                                                   XLuaScript* psc, TNativeBody pfnBody,
                                                   void* pvBody, int nNeeds)
{
    using namespace luahost::detail;
    LUAHOST_ENTER_NATIVE_IN(L, pBlock);
    int nResults = 0;
    if (!(nNeeds & KE_NATIVE_SWITCH))
    {
        nResults = RunInBoundary(L, psc, pfnBody, pvBody);
    }
    else if (L == psc->GetLuaState())
    {
        // A request left by a native that raised after asking is not this call's.
        pBlock->bYieldRequested = 0;
        nResults = FinishNativeIn(pBlock, L, RunInBoundary(L, psc, pfnBody, pvBody));
    }
    else
    {
        nResults = CallOnThread(L, pBlock, psc, pfnBody, pvBody);
    }
    LUAHOST_LEAVE_NATIVE_IN(pBlock);
    return nResults;
}
} // namespace

namespace luahost
{
namespace detail
{
int DispatchNative(lua_State* L, TNativeBody pfnBody, void* pvBody, int nNeeds)
{
    KStateBlock* pBlock = StateBlockOf(L);
    XLuaScript* psc = pBlock ? pBlock->pScript : NULL;
    if (!psc)
        return FailedCheck("psc", LUAHOST_SRC_SCRIPT, __LINE__, "luahost::detail::DispatchNative"),
               0;
    if ((nNeeds & KE_NATIVE_ROOM) && !lua_checkstack(L, KD_N_BASE_CALL_STACK))
        return FailedCheck("lua_checkstack(L, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "luahost::detail::DispatchNative"),
               0;
    return Dispatch(L, pBlock, psc, pfnBody, pvBody, nNeeds);
}

int DispatchNativeIn(lua_State* L, KStateBlock* pBlock, XLuaScript* psc, TNativeBody pfnBody,
                     void* pvBody, int nNeeds)
{
    return Dispatch(L, pBlock, psc, pfnBody, pvBody, nNeeds);
}

int CallOnThread(lua_State* L, KStateBlock*, XLuaScript* psc, TNativeBody pfnBody, void* pvBody)
{
    KBodyCall call = {pfnBody, pvBody};
    return psc->_CallOnThread(L, RunSwitched, &call);
}
} // namespace detail
} // namespace luahost
