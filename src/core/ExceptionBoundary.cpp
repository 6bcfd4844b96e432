// The handlers' work at the exception boundary, kept out of the frames of native calls.
#include "core/ExceptionBoundary.h"

__attribute__((noinline, cold)) void DescribeException(const std::exception& e, KHostFault& fault)
{
    snprintf(fault.szMessage, sizeof(fault.szMessage), "%s", e.what());
}

__attribute__((noinline, cold)) int DescribeUnknownException(KHostFault& fault)
{
    if (!std::current_exception())
        return 0;
    snprintf(fault.szMessage, sizeof(fault.szMessage), "%s", "unknown C++ exception");
    return 1;
}
