// luahost: what scripts of a state may use and spend: the library profiles, the error policy
// of the binding's refusals, and the instruction, time and memory limits.
#pragma once

#include <stdarg.h>

#include <stddef.h>

#include <map>
#include <new>
#include <string>
#include <typeinfo>
#include <type_traits>
#include <vector>

#include <lua.hpp>

#include "Platform.h"

// ---- Profiles and limits -----------------------------------------------------------------

// How the binding answers a refused request of a script (XLuaScript::SetErrorPolicy).
enum KE_LUA_ERROR_POLICY
{
    KE_LUA_ERRORS_LOG = 0,   // logged with a traceback; the script gets no value and runs on
    KE_LUA_ERRORS_RAISE = 1, // raised as a Lua error with the report's text
};

// The standard libraries a profile opens. KE_LUA_LIB_BASE includes coroutine. The last three
// exist only in LuaJIT builds and open nothing elsewhere.
enum KE_LUA_LIBRARY
{
    KE_LUA_LIB_BASE = 0x001,
    KE_LUA_LIB_PACKAGE = 0x002,
    KE_LUA_LIB_TABLE = 0x004,
    KE_LUA_LIB_IO = 0x008,
    KE_LUA_LIB_OS = 0x010,
    KE_LUA_LIB_STRING = 0x020,
    KE_LUA_LIB_MATH = 0x040,
    KE_LUA_LIB_DEBUG = 0x080,
    KE_LUA_LIB_BIT = 0x100,
    KE_LUA_LIB_JIT = 0x200,
    KE_LUA_LIB_FFI = 0x400,
    KE_LUA_LIB_ALL = 0x7ff,
};

// What the scripts of a state may use: the libraries opened (KE_LUA_LIB_* bits) and, when
// bUntrusted is nonzero, without what lets a script end, escape or crash the host
// (docs/hardening.md, "Running untrusted scripts", lists it). In every profile the pattern
// functions of the string library refuse patterns too complex to match ("pattern too complex").
//
// pfnAlloc, when set, is the allocator the state is opened on (with pvAllocUser as its user
// pointer), for a host that counts or pools Lua's memory: the library keeps its own bookkeeping
// (the memory cap, GetMemoryUse, the owner natives find) in front of it and passes every request
// on. Replacing a library state's allocator later with lua_setallocf is not supported: the
// library finds the state's owner on a slower path, logs once that the cap and the memory count
// no longer hold, and works on. On LuaJIT the allocator must give memory LuaJIT can use, as for
// its own lua_newstate.
struct KLuaProfile
{
    unsigned int uLibraries;
    int bUntrusted;
    lua_Alloc pfnAlloc = nullptr;
    void* pvAllocUser = nullptr;
};

// Every library, nothing taken out: what Init() opens, for scripts the host trusts.
inline constexpr KLuaProfile KD_LUA_PROFILE_FULL = {KE_LUA_LIB_ALL, 0};
// For scripts the host did not write: base (with coroutine), package (preloaded modules only),
// table, string, math and os's time functions, with the untrusted removals.
inline constexpr KLuaProfile KD_LUA_PROFILE_SAFE = {
    KE_LUA_LIB_BASE | KE_LUA_LIB_PACKAGE | KE_LUA_LIB_TABLE | KE_LUA_LIB_OS | KE_LUA_LIB_STRING |
        KE_LUA_LIB_MATH | KE_LUA_LIB_BIT,
    1};

// Limits of a state; 0 in a field: no limit of that kind. The instruction and time budgets
// hold for each entry from the host into scripts (a chunk or file run, a call, a group's load
// pass), counted from the outermost one: a native's call back into scripts spends the budget of
// the entry that called the native. Work the standard functions do in C for a script (bytes
// scanned, copied or built, elements sorted, collector steps; docs/hardening.md, "Running
// untrusted scripts") counts as instructions too, and the deadline is checked while it goes on.
struct KLuaLimits
{
    unsigned long long uInstructions; // Lua instructions per entry
    unsigned int uMilliseconds;       // wall-clock time per entry
    size_t uMemoryBytes;              // bytes the state may hold, its own start included
};

class XLuaGroup;

namespace luahost
{
// The pointer log handlers receive as log_line::user with every line about this script host,
// or this group (a group's lines carry what was set on the group). Null, the default, sets
// nothing. Kept across Init and Setup.   [-0, +0, -]
LUAHOST_API void set_log_user(XLuaScript& script, void* user);
LUAHOST_API void set_log_user(XLuaGroup& group, void* user);
LUAHOST_API void* log_user(const XLuaScript& script);
LUAHOST_API void* log_user(const XLuaGroup& group);

// What the value at index takes in the serialised format (see XLuaScript::SaveValue2Buffer):
// bytes, the length of its record, which SaveValue2Buffer returns; buffer, the least room
// SaveValue2Buffer writes it into (a number asks for 9 bytes of room whatever the length of
// its record, so a buffer needs that slack). Both 0 when the value cannot be represented, with
// the reason kept for last_save_failure, and without a state (a failed check). Writes no log
// line otherwise.   [-0, +0, m]
struct serialised_size_result
{
    int bytes;
    int buffer;
};
LUAHOST_API serialised_size_result serialised_size(XLuaScript& script, int index);

// Where and why the last SaveValue2Buffer or serialised_size on the script's state failed:
// path, the key path from the value to what stopped it ("bag[2].fn", "[\"a key\"]", "" for
// the value itself); reason, in words ("a value of type function cannot be saved", "no room in
// 64 bytes: 900 would do"). Both "" after one that succeeded, and without a state. The texts
// live until the next save on the state.   [-0, +0, -]
struct save_failure
{
    const char* path;
    const char* reason;
};
LUAHOST_API save_failure last_save_failure(XLuaScript& script);
} // namespace luahost
