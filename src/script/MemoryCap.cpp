// What the host reads of a state's memory; the block's allocator keeps the count and the cap.
#include "Script.h"

#include "script/StateBlock.h"

size_t XLuaScript::GetMemoryUse()
{
    KStateBlock* pBlock = m_pLuaState ? StateBlockOf(m_pLuaState) : NULL;
    return pBlock ? pBlock->uMemoryUsed : 0;
}

size_t XLuaScript::GetMemoryPeak()
{
    KStateBlock* pBlock = m_pLuaState ? StateBlockOf(m_pLuaState) : NULL;
    return pBlock ? pBlock->uMemoryPeak : 0;
}
