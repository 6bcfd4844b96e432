// Counts the allocator requests of a state the library opened, for the allocations-per-call
// figures of the benchmarks. The library's states carry their block behind the allocator's
// user pointer; the counter slips in as the block's inner allocator, so the library's own
// allocator (and what it keeps in the block) stays in place.
#pragma once

#include <benchmark/benchmark.h>

#include <stdio.h>

#include "core/StateBlock.h"

class KAllocCounter
{
public:
    // L must be a state the library opened (XLuaScript, XLuaGroup).
    explicit KAllocCounter(lua_State* L) : m_pBlock(NULL), m_uAllocs(0), m_uBytes(0)
    {
        void* pvUser = NULL;
        lua_getallocf(L, &pvUser);
        m_pBlock = static_cast<KStateBlock*>(pvUser);
        if (!m_pBlock)
            return;
        m_pfnInner = m_pBlock->pfnInner;
        m_pvInner = m_pBlock->pvInner;
        m_pBlock->pfnInner = &Count;
        m_pBlock->pvInner = this;
    }
    ~KAllocCounter()
    {
        if (!m_pBlock)
            return;
        m_pBlock->pfnInner = m_pfnInner;
        m_pBlock->pvInner = m_pvInner;
    }
    KAllocCounter(const KAllocCounter&) = delete;
    KAllocCounter& operator=(const KAllocCounter&) = delete;

    void Reset() { m_uAllocs = m_uBytes = 0; }

    // Labels the case with the requests and bytes per operation since the last Reset (a label,
    // not counters: the CSV output wants the same counters in every case).
    void Report(benchmark::State& state, double dOperations) const
    {
        if (dOperations <= 0)
            return;
        double dAllocs = static_cast<double>(m_uAllocs) / dOperations;
        double dBytes = static_cast<double>(m_uBytes) / dOperations;
        char szLabel[64];
        snprintf(szLabel, sizeof(szLabel), "allocs/op=%.3f bytes/op=%.1f", dAllocs, dBytes);
        state.SetLabel(szLabel);
    }

private:
    // Counts every request that makes or grows a block (a new block comes with an old size
    // of 0).
    static void* Count(void* pvUser, void* pvBlock, size_t uOldSize, size_t uNewSize)
    {
        KAllocCounter* pThis = static_cast<KAllocCounter*>(pvUser);
        if (uNewSize > uOldSize)
        {
            pThis->m_uAllocs++;
            pThis->m_uBytes += uNewSize - uOldSize;
        }
        return pThis->m_pfnInner(pThis->m_pvInner, pvBlock, uOldSize, uNewSize);
    }

    KStateBlock* m_pBlock;
    lua_Alloc m_pfnInner;
    void* m_pvInner;
    size_t m_uAllocs;
    size_t m_uBytes;
};
