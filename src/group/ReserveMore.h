// Room in a vector that grows one entry at a time.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <vector>

// Makes room for uMore further elements, at least doubling the capacity when it grows, so that
// appending one by one allocates only now and then. May throw std::bad_alloc; the vector is
// unchanged then.
template <typename T> void ReserveMore(std::vector<T>& vec, size_t uMore)
{
    size_t uNeed = vec.size() + uMore;
    if (uNeed > vec.capacity())
        vec.reserve(std::max(uNeed, 2 * vec.capacity()));
}
