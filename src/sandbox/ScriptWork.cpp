// Work that C functions do for scripts, charged to the running entry's budget.
#include "sandbox/ScriptWork.h"

#include <limits.h>

#include "sandbox/Budgets.h"

namespace luahost
{
void charge_work(script_work& work)
{
    size_t instructions = work.block->Budget.uPendingWork / work_bytes_per_instruction;
    work.block->Budget.uPendingWork %= work_bytes_per_instruction;
    ChargeScriptWork(work.state,
                     instructions < INT_MAX / 2 ? static_cast<int>(instructions) : INT_MAX / 2);
}

int work_is_charged(lua_State* L)
{
    const KStateBlock* pBlock = StateBlockOf(L);
    return pBlock && pBlock->nEntryDepth &&
           (pBlock->Budget.uInstructionLimit || pBlock->Budget.uTimeLimitMs);
}
} // namespace luahost
