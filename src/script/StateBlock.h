// What the library keeps about each state where no Lua code can reach it: the user pointer of
// the state's allocator. Scripts cannot read or replace it, the debug library included, and
// finding it costs no table access.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <lua.hpp>

class XLuaScript;
class XLuaGroup;

// How many native entry points scripts may nest on the C stack (script/CallDepth.h).
const int KD_N_MAX_CALL_DEPTH = 200;

// The frames of the native entry points now running, outermost first, and the thread whose
// stack they are on.
struct KCallDepth
{
    int nDepth;
    pthread_t Thread;
    const void* apFrames[KD_N_MAX_CALL_DEPTH];
};

struct KStateBlock
{
    XLuaScript* pScript; // the owner Init opened the state for
    XLuaGroup* pGroup;   // the group that set the state up, or null
    // The allocator the state was opened with: every request is passed on to it.
    lua_Alloc pfnInner;
    void* pvInner;
    KCallDepth CallDepth; // the nesting of native entry points: script/CallDepth.h
};

// Opens a state whose allocator carries a new block owned by pScript, or returns null.
// Close it with CloseStateWithBlock.
lua_State* OpenStateWithBlock(XLuaScript* pScript);
// Closes L and frees its block.
void CloseStateWithBlock(lua_State* L);
// The block of a state the library opened; null for any other state.   [-0, +0, -]
KStateBlock* StateBlockOf(lua_State* L);
