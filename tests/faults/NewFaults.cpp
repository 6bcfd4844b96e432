/*
 * Puts malloc and free behind the global new and delete operators, with a thread-local budget
 * deciding which requests fail. The new forms here all ask RefuseNew first; the throwing ones turn
 * a null into std::bad_alloc.
 */
#include "faults/NewFaults.h"

#include <stdlib.h>

#include <new>

namespace
{
thread_local long t_nAllowed = -1;
thread_local int t_bPersistent = 0;
thread_local long t_nRefused = 0;
// A depth, not a flag, so pauses can nest.
thread_local int t_nPaused = 0;

bool RefuseNew()
{
    // Paused requests neither spend the budget nor count as refused.
    if (t_nAllowed < 0 || t_nPaused)
        return false;
    if (t_nAllowed > 0)
    {
        t_nAllowed--;
        return false;
    }
    // With 2 allowed, the third request lands here; a one-shot budget then becomes -1, a
    // persistent one stays 0 and keeps refusing.
    t_nRefused++;
    if (!t_bPersistent)
        t_nAllowed = -1;
    return true;
}

void* Allocate(size_t uSize)
{
    if (RefuseNew())
        return NULL;
    // malloc(0) may return null, which would look like a failure.
    return malloc(uSize ? uSize : 1);
}

void* AllocateOrThrow(size_t uSize)
{
    void* pv = Allocate(uSize);
    if (!pv)
        throw std::bad_alloc();
    return pv;
}
} // namespace

void FailNewAfter(long nAllowed, int bPersistent)
{
    t_nAllowed = nAllowed;
    t_bPersistent = bPersistent;
    t_nRefused = 0;
}

long RefusedNews()
{
    return t_nRefused;
}

KNewFaultPause::KNewFaultPause()
{
    t_nPaused++;
}

KNewFaultPause::~KNewFaultPause()
{
    t_nPaused--;
}

void* operator new(size_t uSize)
{
    return AllocateOrThrow(uSize);
}

void* operator new[](size_t uSize)
{
    return AllocateOrThrow(uSize);
}

void* operator new(size_t uSize, const std::nothrow_t&) noexcept
{
    return Allocate(uSize);
}

void* operator new[](size_t uSize, const std::nothrow_t&) noexcept
{
    return Allocate(uSize);
}

void operator delete(void* pv) noexcept
{
    free(pv);
}

void operator delete[](void* pv) noexcept
{
    free(pv);
}

void operator delete(void* pv, size_t) noexcept
{
    free(pv);
}

void operator delete[](void* pv, size_t) noexcept
{
    free(pv);
}

// Runs when a constructor throws inside a nothrow new expression.
void operator delete(void* pv, const std::nothrow_t&) noexcept
{
    free(pv);
}

void operator delete[](void* pv, const std::nothrow_t&) noexcept
{
    free(pv);
}
