// The native core; the thread switch itself is XLuaScript::_CallOnThread (script/NativeCall.cpp).
#include "core/NativeEntry.h"

#include "platform/FailedCheck.h"
#include "core/CallDepth.h"
#include "core/ExceptionBoundary.h"
#include "core/StateBlock.h"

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
int RunInBoundary(lua_State* L, XLuaScript* psc, const KBodyCall& call)
{
    int nResults = 0;
    KHostFault fault;
    if (!RunHostCode([&] { nResults = call.pfnBody(L, psc, call.pvBody); }, fault))
        return RaiseHostFault(L, fault);
    return nResults;
}

// The body as _CallOnThread runs it: on the thread the script object was switched to.
int RunSwitched(XLuaScript* psc, void* pvCall)
{
    return RunInBoundary(psc->GetLuaState(), psc, *static_cast<const KBodyCall*>(pvCall));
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
    return DispatchNativeIn(L, pBlock, psc, pfnBody, pvBody, nNeeds);
}

int DispatchNativeIn(lua_State* L, KStateBlock* pBlock, XLuaScript* psc, TNativeBody pfnBody,
                     void* pvBody, int nNeeds)
{
    LUAHOST_ENTER_NATIVE_IN(L, pBlock);
    KBodyCall call = {pfnBody, pvBody};
    int nResults = (nNeeds & KE_NATIVE_SWITCH) ? psc->_CallOnThread(L, RunSwitched, &call)
                                               : RunInBoundary(L, psc, call);
    LUAHOST_LEAVE_NATIVE_IN(pBlock);
    return nResults;
}
} // namespace detail
} // namespace luahost
