// Host entries into scripts and the instruction and time budgets that hold for them.
#pragma once

#include <lua.hpp>

// Brackets every entry from the host into scripts on L's state: the outermost entry starts the
// budgets; leaving it ends them, and after a refusal for the memory cap collects the garbage
// the failed script left. Nothing of either raises.   [-0, +0, -]
void EnterHostEntry(lua_State* L);
void LeaveHostEntry(lua_State* L);

// Charges nSteps units of work done in C for a script (pattern matching) to the running
// entry's budget; raises the budget's error when it ran out.   [-0, +0, e]
void ChargeScriptWork(lua_State* L, int nSteps);
