// Failing C++ allocations for the fault tests: the test program replaces the global operator new
// so that, once told, it refuses requests as the Lua test allocator does.
#pragma once

// From now on nAllowed more operator new requests of the calling thread succeed and the ones
// after them throw std::bad_alloc (or return null for the nothrow forms): all of them when
// bPersistent is nonzero, else only the first. A negative nAllowed refuses nothing.
void FailNewAfter(long nAllowed, int bPersistent);
// The number of requests refused since the last FailNewAfter.
long RefusedNews();

// Lets the calling thread allocate freely while it lives, for test code (a log sink) that runs
// in the middle of an operation under test.
class KNewFaultPause
{
public:
    KNewFaultPause();
    ~KNewFaultPause();
    KNewFaultPause(const KNewFaultPause&) = delete;
    KNewFaultPause& operator=(const KNewFaultPause&) = delete;
};
