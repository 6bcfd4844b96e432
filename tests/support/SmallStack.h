// Running test code on a thread with a small C stack: recursion that the library does not bound
// ends there in a crash, where the main thread's 8 MiB would hide it.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

// ThreadSanitizer's instrumented frames are several times larger than normal ones; the limits
// are sized for normal frames, so its build gives the thread a larger stack.
#if defined(__SANITIZE_THREAD__)
const size_t SMALL_STACK = 4 << 20;
#else
const size_t SMALL_STACK = 1 << 20;
#endif

// Runs fn on a new thread with a small stack and waits for it.
template <typename TFunc> void OnSmallStack(TFunc fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, SMALL_STACK), 0);
    pthread_t thread;
    auto pfnRun = [](void* pvFunc) -> void*
    {
        (*static_cast<TFunc*>(pvFunc))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, pfnRun, &fn), 0);
    pthread_join(thread, NULL);
    pthread_attr_destroy(&attr);
}
