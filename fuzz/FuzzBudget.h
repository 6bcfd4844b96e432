// The bound on one fuzz run (or one operation of a run): an instruction-count hook ends it once
// its instructions or its time are spent (and then fires on every instruction, so that no pcall
// loop outlives it), an allocator behind the state's block caps the memory the state may grow
// by, and coroutines may resume coroutines only a few levels deep.
#pragma once

#include <lua.hpp>

struct KStateBlock;

struct KFuzzLimits
{
    long nInstructions; // per run
    double dSeconds;    // per run, for C functions that run long
    long nMemory;       // bytes the state may hold beyond what it held when bounded
};

// A fresh budget of these limits: no instructions or time spent, allocations allowed again. With
// a state, the hook that counts its instructions is set on it.   [-0, +0, -]
void RenewFuzzBudget(lua_State* L, const KFuzzLimits& limits);

// Puts the memory bound between the state's block and the allocator behind it, so the block
// stays the state's allocator (the library finds its per-state data behind it); the memory
// counts from 0.
void BoundFuzzMemory(KStateBlock* pBlock);

// Counts instructions' worth of work done in C (a pattern match, say) against the budget.
void ChargeFuzzInstructions(long nInstructions);

// coroutine.resume (upvalue 1) with a nesting limit: in Lua 5.1 each coroutine counts its C
// calls afresh, so coroutines resuming coroutines would grow the C stack without bound.
int GuardedResume(lua_State* L);
