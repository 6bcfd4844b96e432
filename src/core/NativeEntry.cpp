// The native core; the thread switch itself is script_access::call_on_thread (core/NativeCall.cpp).
#include "core/NativeEntry.h"
#include "core/ScriptAccess.h"

namespace
{
using luahost::detail::TNativeBody;

struct KBodyCall
{
    TNativeBody pfnBody;
    void* pvBody;
};

// The body as call_on_thread runs it: on the coroutine the script object was switched to.
int RunSwitched(XLuaScript* psc, void* pvCall)
{
    const KBodyCall* pCall = static_cast<const KBodyCall*>(pvCall);
    return luahost::detail::RunInBoundary(psc->GetLuaState(), psc, pCall->pfnBody, pCall->pvBody);
}
} // namespace

namespace luahost
{
namespace detail
{
int DispatchNative(lua_State* L, TNativeBody pfnBody, void* pvBody, int nNeeds)
{
    return DispatchOnState(L, pfnBody, pvBody, nNeeds);
}

int DispatchNativeIn(lua_State* L, KStateBlock* pBlock, XLuaScript* psc, TNativeBody pfnBody,
                     void* pvBody, int nNeeds)
{
    return DispatchEveryPath(L, pBlock, psc, pfnBody, pvBody, nNeeds);
}

int CallOnThread(lua_State* L, KStateBlock*, XLuaScript* psc, TNativeBody pfnBody, void* pvBody)
{
    KBodyCall call = {pfnBody, pvBody};
    return script_access::call_on_thread(*psc, L, RunSwitched, &call);
}
} // namespace detail
} // namespace luahost
