// The seal that proves a block of memory was made by the library: the block's own address mixed
// with the address of a mark, a variable of the library. A script can make a userdata of any
// size and contents, but not one that carries the seal of its own address, and a block sealed
// with one mark never passes for a block of another kind.
#pragma once

#include <stdint.h>

namespace luahost
{
namespace detail
{
// The seal of the block at pvBlock under the mark pvMark.   [-0, +0, -]
inline uintptr_t seal_of(const void* pvBlock, const void* pvMark)
{
    return reinterpret_cast<uintptr_t>(pvBlock) ^ reinterpret_cast<uintptr_t>(pvMark);
}
} // namespace detail
} // namespace luahost
