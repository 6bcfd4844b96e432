// The error machinery's part of a state's block (core/ErrorGuard.h, core/HostCall.h).
#pragma once

#include <lua.hpp>

struct KErrorGuard;

struct KErrorPart
{
    // The operation the host called outside every protected call, whose jump buffer the panic
    // function returns to (core/ErrorGuard.h); null when none runs.
    KErrorGuard* pGuard;
    // The message handler of protected calls: its registry slot (LUA_NOREF until Init made it)
    // and the function itself (core/HostCall.h).
    int nErrorHandlerRef;
    lua_CFunction pfnErrorHandler;
    // Scripts cannot reach the debug library: reports use the traceback the library kept.
    int bPrivateTraceback;
};
