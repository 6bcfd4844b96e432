// The native core: the one step every way a script reaches host code goes through (checked
// natives, bound methods, typed natives and methods). It keeps the call-depth record, switches
// the script object to the calling thread, runs the body inside the exception boundary and
// makes the yield the body asked for. DispatchNative and DispatchNativeIn are declared in
// Script.h, beside the script object they switch; both are DispatchInline below, which the
// library's own hot entries (checked natives) inline too, so that a call passes one C frame of
// the library before its body.
#pragma once

#include "Script.h"
#include "platform/FailedCheck.h"
#include "core/CallDepth.h"
#include "core/ExceptionBoundary.h"
#include "core/NativeCall.h"
#include "core/StateBlock.h"

namespace luahost
{
namespace detail
{
// The exception boundary of every native body: a C++ exception is caught in this frame, and
// the Lua error carrying its message is raised once the frame is left. Returns the body's result
// count.   [-0, +n, e]
__attribute__((always_inline)) inline int RunInBoundary(lua_State* L, XLuaScript* psc,
                                                        TNativeBody pfnBody, void* pvBody)
{
    int nResults = 0;
    KHostFault fault;
    if (!RunHostCode([&] { nResults = pfnBody(L, psc, pvBody); }, fault))
        return RaiseHostFault(L, fault);
    return nResults;
}

// The core's way to a call from a coroutine: the body runs with psc switched to L.
int CallOnThread(lua_State* L, KStateBlock* pBlock, XLuaScript* psc, TNativeBody pfnBody,
                 void* pvBody);

// DispatchNativeIn in the caller's frame, every path inline: the usual calls, from the thread
// the script object works on or of a body that needs no script object, run the body directly;
// only a call from a coroutine that needs the switch takes call_on_thread's protected call.
//   [-0, +n, e]
__attribute__((always_inline)) inline int DispatchEveryPath(lua_State* L, KStateBlock* pBlock,
                                                            XLuaScript* psc, TNativeBody pfnBody,
                                                            void* pvBody, int nNeeds)
{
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

// DispatchNativeIn in the caller's frame. A body that needs no switch, entered the usual way
// (TryEnterNativeCallIn), runs here with nothing but the level and the boundary around it, so
// that the caller's frame keeps little across the call; the rest of such calls take
// DispatchNativeIn's frame, and calls that may switch take every path inline.   [-0, +n, e]
__attribute__((always_inline)) inline int DispatchInline(lua_State* L, KStateBlock* pBlock,
                                                         XLuaScript* psc, TNativeBody pfnBody,
                                                         void* pvBody, int nNeeds)
{
    if (nNeeds & KE_NATIVE_SWITCH)
        return DispatchEveryPath(L, pBlock, psc, pfnBody, pvBody, nNeeds);
    if (!pBlock || !LUAHOST_TRY_ENTER_NATIVE_IN(pBlock))
    {
        // Levels at or below this frame ended with an error (one that left the level of an
        // earlier call from here, say). DispatchNativeIn's frame lies below this one, unless the
        // compiler made the call a jump, and would not see them as ended.
        LUAHOST_LEAVE_NATIVE_IN(pBlock);
        return DispatchNativeIn(L, pBlock, psc, pfnBody, pvBody, nNeeds);
    }
    int nResults = RunInBoundary(L, psc, pfnBody, pvBody);
    LUAHOST_LEAVE_NATIVE_IN(pBlock);
    return nResults;
}

// DispatchNative in the caller's frame for a caller that knows L's block (a null one is
// refused): its owner, the stack room the body needs, then DispatchInline.   [-0, +n, e]
__attribute__((always_inline)) inline int
DispatchInBlock(lua_State* L, KStateBlock* pBlock, TNativeBody pfnBody, void* pvBody, int nNeeds)
{
    XLuaScript* psc = pBlock ? pBlock->pScript : NULL;
    if (!psc)
        return FailedCheck("psc", LUAHOST_SRC_SCRIPT, __LINE__, "luahost::detail::DispatchNative"),
               0;
    if ((nNeeds & KE_NATIVE_ROOM) && !lua_checkstack(L, KD_N_BASE_CALL_STACK))
        return FailedCheck("lua_checkstack(L, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "luahost::detail::DispatchNative"),
               0;
    return DispatchInline(L, pBlock, psc, pfnBody, pvBody, nNeeds);
}
// DispatchNative in the caller's frame: the block from L's state, then DispatchInBlock.
//   [-0, +n, e]
__attribute__((always_inline)) inline int DispatchOnState(lua_State* L, TNativeBody pfnBody,
                                                          void* pvBody, int nNeeds)
{
    return DispatchInBlock(L, StateBlockOf(L), pfnBody, pvBody, nNeeds);
}
} // namespace detail
} // namespace luahost
