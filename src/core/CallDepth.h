// A limit on how deep scripts nest calls through the library's native entry points: a native
// function, a method or a member access that calls back into Lua, which calls it again. Each
// level is a few C frames; LuaJIT sets no limit of its own, and PUC Lua's counts only its own
// calls. Past KD_N_MAX_CALL_DEPTH levels, or once the levels running span more than
// luahost::call_stack_bytes of the C stack, the entry raises "C stack overflow", a Lua error
// that the innermost protected call catches and logs like any script error. The span is
// measured, not estimated: a level that keeps a large buffer on the C stack, or that runs Lua's
// parser deep inside a load, uses up the bound the faster.
//
// An entry point calls LUAHOST_ENTER_NATIVE(L) first and LUAHOST_LEAVE_NATIVE(L) on every
// return. A Lua error that jumps over a running entry point skips its leave: each level is
// therefore remembered by its frame's address, and a frame at or below a new entry point's own
// (or a leaving one's) can no longer be running. The count stays exact without a protected call
// per level.
//
// Entering and leaving are inline: the usual entry (the outermost, or one nested inside a
// running outer level on the same thread) and the usual leave cost a few loads and stores. What
// an error left behind, a change of thread and the limit take the out-of-line path.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <lua.hpp>

#include "core/StateBlock.h"

namespace luahost
{
// The C stack that the running levels may span, from the outermost level's frame to a new
// one's. With what runs above the outermost level (the host, Lua's own frames) and below the
// innermost (one level's work and the error that ends it), recursion stays within a thread of
// 1 MiB.
inline constexpr size_t call_stack_bytes = 512 * 1024;

namespace detail
{
// What tells the running thread from every other one now alive: the thread pointer, one load,
// where the compiler gives it; pthread_self, a call into the C library, elsewhere. The
// outermost level records it on every native call from the host.
#if defined(__has_builtin) && __has_builtin(__builtin_thread_pointer)
inline const void* thread_identity()
{
    return __builtin_thread_pointer();
}
#else
inline const void* thread_identity()
{
    static_assert(sizeof(pthread_t) <= sizeof(void*), "pthread_t fits a pointer");
    return reinterpret_cast<const void*>(pthread_self());
}
#endif
} // namespace detail
} // namespace luahost

// Counts one level for the entry point whose frame is pvFrame; raises "C stack overflow" when
// there are too many.   [-0, +0, e]
void EnterNativeCall(lua_State* L, const void* pvFrame);
// Ends the level of the entry point whose frame is pvFrame.   [-0, +0, -]
void LeaveNativeCall(lua_State* L, const void* pvFrame);

// The out-of-line part of EnterNativeCallIn: levels that ended by an error, another thread, the
// limit.   [-0, +0, e]
void EnterNativeCallSlow(lua_State* L, KStateBlock* pBlock, const void* pvFrame);

// The usual entry, for a caller that holds the state's block: the outermost level, or one
// nested inside a running outer level on the same thread within the limits. 1 when the level
// was counted; 0, with nothing changed, when EnterNativeCallIn must take the level (what an
// error left behind, another thread, the limit).   [-0, +0, -]
inline int TryEnterNativeCallIn(KStateBlock* pBlock, const void* pvFrame)
{
    KCallDepth& depth = pBlock->CallDepth;
    int nDepth = depth.nDepth;
    if (nDepth == 0)
    {
        depth.pvThread = luahost::detail::thread_identity();
        depth.apFrames[1] = pvFrame;
        depth.nDepth = 1;
        return 1;
    }
    // The stack grows downwards: an outer level still running lies above this frame, and the
    // outermost level's frame has the highest address.
    if (nDepth < KD_N_MAX_CALL_DEPTH && depth.apFrames[nDepth] > pvFrame &&
        static_cast<const char*>(depth.apFrames[1]) - static_cast<const char*>(pvFrame) <=
            static_cast<ptrdiff_t>(luahost::call_stack_bytes) &&
        depth.pvThread == luahost::detail::thread_identity())
    {
        depth.apFrames[nDepth + 1] = pvFrame;
        depth.nDepth = nDepth + 1;
        return 1;
    }
    return 0;
}

// The same as EnterNativeCall, for a caller that holds the state's block already (null: nothing
// is counted).   [-0, +0, e]
inline void EnterNativeCallIn(lua_State* L, KStateBlock* pBlock, const void* pvFrame)
{
    if (pBlock && !TryEnterNativeCallIn(pBlock, pvFrame))
        EnterNativeCallSlow(L, pBlock, pvFrame);
}

// The same as LeaveNativeCall, for a caller that holds the state's block already: drops the
// levels whose frames lie at or below pvFrame, which ended by returning or by a Lua error that
// jumped over them.   [-0, +0, -]
inline void LeaveNativeCallIn(KStateBlock* pBlock, const void* pvFrame)
{
    if (!pBlock)
        return;
    KCallDepth& depth = pBlock->CallDepth;
    int nDepth = depth.nDepth;
    // The usual leave: this level is the innermost, and every level below it in the record
    // lies above its frame. With no level running the slot read is the null one.
    if (__builtin_expect(depth.apFrames[nDepth] == pvFrame, 1))
    {
        depth.nDepth = nDepth - 1;
        return;
    }
    while (nDepth > 0 && depth.apFrames[nDepth] <= pvFrame)
        nDepth--;
    depth.nDepth = nDepth;
}

#define LUAHOST_ENTER_NATIVE(L) EnterNativeCall((L), __builtin_frame_address(0))
#define LUAHOST_LEAVE_NATIVE(L) LeaveNativeCall((L), __builtin_frame_address(0))
#define LUAHOST_ENTER_NATIVE_IN(L, pBlock)                                                         \
    EnterNativeCallIn((L), (pBlock), __builtin_frame_address(0))
#define LUAHOST_TRY_ENTER_NATIVE_IN(pBlock)                                                        \
    TryEnterNativeCallIn((pBlock), __builtin_frame_address(0))
#define LUAHOST_LEAVE_NATIVE_IN(pBlock) LeaveNativeCallIn((pBlock), __builtin_frame_address(0))
