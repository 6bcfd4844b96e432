// The nesting of native entry points, kept in the state's block: the paths the inline ones in
// CallDepth.h leave to this file.
#include "core/CallDepth.h"

namespace
{
// The stack grows downwards: the outermost level's frame has the highest address.
size_t SpanFrom(const KCallDepth& depth, const void* pvFrame)
{
    const char* pcOuter = static_cast<const char*>(depth.apFrames[1]);
    const char* pcFrame = static_cast<const char*>(pvFrame);
    return pcOuter > pcFrame ? static_cast<size_t>(pcOuter - pcFrame) : 0;
}
} // namespace

void EnterNativeCallSlow(lua_State* L, KStateBlock* pBlock, const void* pvFrame)
{
    KCallDepth& depth = pBlock->CallDepth;
    // A state changes threads only between the host's calls: levels left on another thread's
    // stack all ended with an error.
    const void* pvSelf = luahost::detail::thread_identity();
    if (depth.nDepth == 0 || depth.pvThread != pvSelf)
    {
        depth.nDepth = 0;
        depth.pvThread = pvSelf;
    }
    LeaveNativeCallIn(pBlock, pvFrame);
    if (depth.nDepth >= KD_N_MAX_CALL_DEPTH ||
        (depth.nDepth > 0 && SpanFrom(depth, pvFrame) > luahost::call_stack_bytes))
        luaL_error(L, "C stack overflow");
    depth.apFrames[++depth.nDepth] = pvFrame;
}

void EnterNativeCall(lua_State* L, const void* pvFrame)
{
    EnterNativeCallIn(L, StateBlockOf(L), pvFrame);
}

void LeaveNativeCall(lua_State* L, const void* pvFrame)
{
    LeaveNativeCallIn(StateBlockOf(L), pvFrame);
}
