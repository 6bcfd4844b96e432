// Work that C functions do for scripts (bytes scanned, compared or built, elements sorted,
// collector steps), charged to the running entry's instruction and time budget while it goes
// on, so that one call cannot outlast the budget (script/Budgets.h).
#pragma once

#include <stddef.h>

#include <lua.hpp>

namespace luahost
{
// Bytes of memory work that count as one instruction.
inline constexpr size_t work_bytes_per_instruction = 16;
// Instructions' worth of work between two charges: the clock is read once per batch, and work
// that stays below one batch in a call rides on the instruction that made the call.
inline constexpr size_t work_batch = 1024;

// The work of one C function call so far, not yet charged.
struct script_work
{
    lua_State* state;
    size_t steps; // in instructions
    size_t bytes;
};

// Charges what work holds and empties it; raises the budget's error ("instruction limit
// reached", "time limit reached") when the budget ran out.   [-0, +0, e]
void charge_work(script_work& work);

// 1 when L's state runs an entry with a budget: work done now is charged.   [-0, +0, -]
int work_is_charged(lua_State* L);

inline void add_work_steps(script_work& work, size_t steps)
{
    work.steps += steps;
    if (work.steps + work.bytes / work_bytes_per_instruction >= work_batch)
        charge_work(work);
}

inline void add_work_bytes(script_work& work, size_t bytes)
{
    work.bytes += bytes;
    if (work.steps + work.bytes / work_bytes_per_instruction >= work_batch)
        charge_work(work);
}
} // namespace luahost
