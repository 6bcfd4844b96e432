// What the library keeps about each state where no Lua code can reach it: the user pointer of
// the state's allocator. Scripts cannot read or replace it, the debug library included, and
// finding it costs no table access.
#pragma once

#include <stddef.h>

#include <lua.hpp>

class XLuaScript;
class XLuaGroup;
struct KErrorGuard;

struct KStateBlock
{
    XLuaScript* pScript; // the owner Init opened the state for
    XLuaGroup* pGroup;   // the group that set the state up, or null
    // The allocator the state was opened with: every request is passed on to it.
    lua_Alloc pfnInner;
    void* pvInner;
    // The operation the host called outside every protected call, whose jump buffer the panic
    // function returns to (script/ErrorGuard.h); null when none runs.
    KErrorGuard* pGuard;
};

// Opens a state whose allocator carries a new block owned by pScript, or returns null.
// Close it with CloseStateWithBlock.
lua_State* OpenStateWithBlock(XLuaScript* pScript);
// Closes L and frees its block, pBlock: the caller keeps it, since a host may have replaced the
// state's allocator since (StateBlockOf then finds nothing).
void CloseStateWithBlock(lua_State* L, KStateBlock* pBlock);
// The block of a state the library opened; null for any other state.   [-0, +0, -]
KStateBlock* StateBlockOf(lua_State* L);
