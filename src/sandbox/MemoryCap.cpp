// What the host reads of a state's memory; the block's allocator keeps the count and the cap.
#include "Script.h"

#include "core/StateBlock.h"

// Lua's own count: exact also after the system refused memory, which the block's count is not
// without a cap.
size_t XLuaScript::GetMemoryUse()
{
    return m_pLuaState ? LuaMemoryCount(m_pLuaState) : 0;
}

size_t XLuaScript::GetMemoryPeak()
{
    KStateBlock* pBlock = m_pLuaState ? StateBlockOf(m_pLuaState) : NULL;
    return pBlock ? pBlock->Memory.uMemoryPeak : 0;
}
