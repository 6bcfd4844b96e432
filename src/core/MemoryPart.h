// The memory part of a state's block: kept by the block's allocator (core/StateBlock.cpp),
// capped by the sandbox (sandbox/MemoryCap.cpp).
#pragma once

#include <stddef.h>

// Blocks of this many bytes or more count as large (KMemoryPart::uLargeBytes).
const size_t KD_N_LARGE_BLOCK = 64 * 1024;

struct KMemoryPart
{
    // What Lua holds now and at most since the state opened, and the cap (0: none).
    // bMemoryCapHit: a request was refused for the cap during the current host entry.
    size_t uMemoryUsed;
    size_t uMemoryPeak;
    size_t uMemoryCap;
    int bMemoryCapHit;
    // Bytes Lua holds in blocks of KD_N_LARGE_BLOCK or more (long strings, big arrays): one
    // instruction may compare or join two such strings, so a time budget's hook runs closer
    // together while they are there. uGrowthSinceLook: bytes Lua grew by since the allocator
    // last looked at the clock for the running time budget.
    size_t uLargeBytes;
    size_t uGrowthSinceLook;
};
