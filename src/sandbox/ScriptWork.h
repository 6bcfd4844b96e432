// Work that C functions do for scripts (bytes scanned, compared or built, elements sorted,
// collector steps), charged to the running entry's instruction and time budget while it goes
// on, so that one call cannot outlast the budget (sandbox/Budgets.h).
#pragma once

#include <stddef.h>

#include <lua.hpp>

#include "core/StateBlock.h"

namespace luahost
{
// Bytes of memory work that count as one instruction.
inline constexpr size_t work_bytes_per_instruction = 16;
// Instructions' worth of work between two charges: the clock is read once per batch. The work
// of one call after another adds up in the state's block, so that a loop of calls that each do
// less than a batch is charged all the same.
inline constexpr size_t work_batch = 1024;

// Where the work of a C function call goes: the block of its state (null: a state the library
// did not open, whose work is not charged).
struct script_work
{
    lua_State* state;
    KStateBlock* block;
};

inline script_work work_for(lua_State* L)
{
    return script_work{L, StateBlockOf(L)};
}

// Charges the work the block holds and empties it; raises the budget's error ("instruction
// limit reached", "time limit reached") when the budget ran out.   [-0, +0, e]
void charge_work(script_work& work);

// 1 when L's state runs an entry with a budget: work done now is charged.   [-0, +0, -]
int work_is_charged(lua_State* L);

inline void add_work_bytes(script_work& work, size_t bytes)
{
    if (!work.block)
        return;
    work.block->Budget.uPendingWork += bytes;
    if (work.block->Budget.uPendingWork >= work_batch * work_bytes_per_instruction)
        charge_work(work);
}

inline void add_work_steps(script_work& work, size_t steps)
{
    add_work_bytes(work, steps * work_bytes_per_instruction);
}
} // namespace luahost
