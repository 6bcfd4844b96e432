// Where Lua calls host code: a C++ exception must not unwind through Lua's C frames, which
// would leave the state's call records and C-call count behind. The exception is caught in a
// C++ frame, that frame is left, and only then is the Lua error raised, with what() as its
// message.
//
// Where Lua's own errors are C++-compatible exceptions (LuaJIT on x64 unwinds with the system
// unwinder), catch (...) meets them too: they must go on to their protected call untouched.
// They are foreign exceptions, which std::current_exception cannot capture.
#pragma once

#include <stdio.h>

#include <exception>

#include <lua.hpp>

// The message of an exception caught at the boundary, kept until the error is raised. A plain
// array: it lives in a frame the Lua error jumps over.
struct KHostFault
{
    char szMessage[512];
};

// What a caught exception says, stored in fault. Out of line and cold: the frame of every
// native call keeps no registers for the handlers.
void DescribeException(const std::exception& e, KHostFault& fault);
// The same for an exception of no std::exception type, inside its handler: 0 when it is a
// foreign one (a Lua error), which the handler must rethrow.
int DescribeUnknownException(KHostFault& fault);

// Runs fnHost(); 1 when it returned, 0 when it threw, with the message stored in fault. A Lua
// error raised inside fnHost goes on. Always inline: it lies on every native call, where a
// frame of its own and the lambda's captures cost more than the try block, which costs nothing.
template <typename TFunc>
__attribute__((always_inline)) inline int RunHostCode(TFunc&& fnHost, KHostFault& fault)
{
    try
    {
        fnHost();
        return 1;
    }
    catch (const std::exception& e)
    {
        DescribeException(e, fault);
    }
    catch (...)
    {
        if (!DescribeUnknownException(fault))
            throw;
    }
    return 0;
}

// Raises the stored message as a Lua error; call it after the frame that caught has been left.
//   [-0, +0, e]
inline int RaiseHostFault(lua_State* L, const KHostFault& fault)
{
    lua_pushstring(L, fault.szMessage);
    return lua_error(L);
}
