// luahost: embed Lua 5.1 in a C++ host.
//
//   XLuaScript  owns one lua_State: runs chunks and files, calls script functions with
//               arguments described by format strings, reads and checks arguments,
//               registers native functions, serialises values, logs every script error.
//   KLunaBase   base of native classes whose fields and methods scripts use.
//   XLuaGroup   many script files in one state, each with its own environment.
//
// Every operation states what it returns and what it does to the Lua stack, in the Lua
// manual's notation [-o, +p, x]: pops o values, pushes p, and x is '-' when it never raises
// a Lua error, 'm' when only an allocation can raise (memory exhaustion, or a "__gc"
// finaliser a script left behind that the collector runs and that raises), 'e' when any error
// can (metamethods). Nothing throws. Operations return 1 for success and 0 for failure unless
// stated otherwise; broken preconditions, null pointers and stack counts out of range
// included, write "ZQLOG_FAILED_JUMP(<condition>) at <source>:<line> in <function>" at log
// level 3.
//
// Errors inside an operation. Called by the host while no function runs on the state (the
// usual case: from the host's own code, not from a native function), no operation raises,
// whatever its mark: an error inside it is contained. It is logged at level 0 as
// "[script] error in <operation>: <message><ms_szOutEnd>", and the operation returns its
// failure result (0; -1 for PushList; null for lookups) with the stack height its failure
// states (a push: nothing pushed; GetGlobal, GetTableField: nil pushed; a store: the value
// popped). PUC Lua empties the stack before the library regains control, so values below that
// height read as nil afterwards (LuaJIT keeps them). The containment costs no protected call:
// the state's panic function returns into the operation; on LuaJIT, whose errors are
// C++-compatible exceptions, the operation stops them in its own frame, so a catch (...) of
// the host above it never meets one. Called while a function runs (inside a native
// function, a bound method, a finaliser, or the host's own lua_pcall or lua_cpcall), an
// operation raises as its mark says, as the Lua API does, and the enclosing protected call
// catches the error. The operations marked '-' contain errors in both cases.
//
// Host code called by scripts. A C++ exception thrown by a checked native function, a method
// or an accessor is caught where the library called it and raised as a Lua error whose
// message is what() ("unknown C++ exception" for other types): the script sees, and the
// library logs, an ordinary script error, and the state stays sound. On LuaJIT a Lua error the
// host code raises (luaL_error) passes that catch unchanged. A negative result count,
// or one above the function's stack height, is a failed check: the call gives no results and
// the script goes on.
//
// Re-entrancy. Init, Exit, Setup and Clear are refused with a failed check while a script of
// the state runs (called from a native function, a method or a finaliser): they would free
// the running state. Destroying the XLuaScript or XLuaGroup from inside its own script is
// forbidden; the destructor detects it where a function runs on the state, logs a failed
// check and leaves the state open (its memory is lost).
//
// Threads. A state, its XLuaScript or XLuaGroup and the objects bound to it are used by one
// thread at a time; different states may run on different threads at once, since they share
// nothing. Process-wide are only the log sink (SetLogSink or luahost::set_log_handler) and the
// texts of SetOutFormat: set both during start-up, before other threads use states; Log may then
// be called from any thread.
#pragma once

#include "ScriptNatives.h"
#include "ScriptProfiles.h"
#include "ScriptHost.h"
#include "LunaBinding.h"
#include "ScriptGroup.h"
