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

// Free Lua stack slots guaranteed when a state opens and on entry to every checked native
// function and bound method.
#define KD_N_BASE_CALL_STACK 512

class XLuaScript;
class KLunaBase;
// The link between an object pushed by pointer and its boxes (the object binding's own).
struct KLunaAnchor;
struct KStateBlock;

namespace luahost
{
namespace detail
{
// The body of a native call: runs on L, the thread that made the call, and returns its result
// count. psc is the state's owner, working on L's stack when the call asked for the switch.
typedef int (*TNativeBody)(lua_State* L, XLuaScript* psc, void* pvBody);
// What a native call needs of the core besides the call-depth limit and the exception
// boundary: KD_N_BASE_CALL_STACK free slots, and the script object working on the calling
// thread's stack (also needed to yield through XLuaScript::Yield).
enum KE_NATIVE_NEEDS
{
    KE_NATIVE_ROOM = 1,
    KE_NATIVE_SWITCH = 2,
};
// The one step through which scripts reach host code (LuaTyped.h uses it for typed natives and
// methods): the owner from the state block, the call-depth limit ("C stack overflow"), the
// needs above, the exception boundary (a C++ exception becomes a Lua error with what() as its
// message) and the yield the body asked for. Returns the body's result count, or
// lua_yield's.   [-0, +n, e]
LUAHOST_API int DispatchNative(lua_State* L, TNativeBody pfnBody, void* pvBody, int nNeeds);
// The same inside the library, for callers that found the block and its owner (psc) and made
// the stack room.
int DispatchNativeIn(lua_State* L, KStateBlock* pBlock, XLuaScript* psc, TNativeBody pfnBody,
                     void* pvBody, int nNeeds);
// The core's way to a call from a coroutine: the body runs with psc switched to L.
int CallOnThread(lua_State* L, KStateBlock* pBlock, XLuaScript* psc, TNativeBody pfnBody,
                 void* pvBody);
} // namespace detail
} // namespace luahost

// One plain native function of a table registered with RegisterTableFunctions. The name is
// copied into the state; the array may be released after registration.
struct TScriptFunc
{
    const char* pszName;
    lua_CFunction pfnFunc;
};

// One checked native function: the library tests the call's arguments against pszParam (a read
// format, see ReadList; null or "" accepts every call) before pfnFunc runs. pfnFunc returns the
// number of results it pushed (a negative count or one above its stack height is a failed
// check: no results); an exception it throws becomes a Lua error with what() as its message.
// The closures keep the entry's address: keep the array alive and unchanged for as long as the
// state lives (a static array). A format of plain letters only is read once, at registration.
//     static KSCRIPT_FUNCTION s_Funcs[] = { { "Add", &LuaAdd, NULL, "dd", NULL, NULL } };
struct KSCRIPT_FUNCTION
{
    const char* pszName;
    int (*pfnFunc)(XLuaScript* pScript);
    const char* pszResult;    // documentation only: the result format
    const char* pszParam;     // parameter format tested from stack position 1
    const char* pszDesc;      // documentation only
    const char* pszParamDesc; // documentation only
};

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
// bUntrusted is nonzero, without what lets a script end, escape or crash the host (README,
// "Running untrusted scripts", lists it). In every profile the pattern functions of the string
// library refuse patterns too complex to match ("pattern too complex").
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
// scanned, copied or built, elements sorted, collector steps; README, "Running untrusted
// scripts") counts as instructions too, and the deadline is checked while it goes on.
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

class LUAHOST_API XLuaScript
{
public:
    // Value types, the Lua 5.1 type codes.
    enum KE_DATA_TYPE
    {
        KE_DATA_NONE = -1,
        KE_DATA_NIL = 0,
        KE_DATA_BOOL = 1,
        KE_DATA_LUSER = 2,
        KE_DATA_NUMBER = 3,
        KE_DATA_STRING = 4,
        KE_DATA_TABLE = 5,
        KE_DATA_FUNCTION = 6,
        KE_DATA_USER = 7,
        KE_DATA_THREAD = 8,
    };

    // ---- Lifecycle and chunks ------------------------------------------------------------

    // Nonzero bInit opens a state at once (Init); 0 leaves the object without a state.
    explicit XLuaScript(int bInit = 0);
    // Closes the state, as Exit. Never from inside the object's own script (see Re-entrancy).
    ~XLuaScript();

    // Opens a fresh state (closing any open one): global "this_script_ptr", 512 free stack
    // slots, the standard libraries. Everything registered in the old state is gone.
    // 1 on success; 0 when no state could be made or the stack could not grow (the state then
    // stays open without standard libraries), and 0 when memory ran out while the state was set
    // up (the state is then closed again). 0 after a failed check, with the state kept, while a
    // script of the state runs.   [-0, +0, -]
    int Init();
    // Init with the libraries of a profile instead of all of them; a profile for untrusted
    // scripts takes out what its description names. Same results.   [-0, +0, -]
    int Init(const KLuaProfile& profile);
    // Sets the state's limits, replacing earlier ones; they last until the state closes. An
    // exhausted budget ends the running script with the error "instruction limit reached" or
    // "time limit reached", which no pcall in the script stops for long; the host call then fails
    // as for any script error, and the next call gets a fresh budget. A request past the memory
    // cap fails as running out of memory does. Set them before scripts run: coroutines made
    // before the first budget was set run unbudgeted, and a budget puts the standard functions
    // that charge their work in place of the profile's own (those a host replaced stay). 1; 0
    // without a state.   [-0, +0, -]
    int SetLimits(const KLuaLimits& limits);
    // The bytes the state's Lua holds now, and the most it held since it opened; 0 without a
    // state.   [-0, +0, -]
    size_t GetMemoryUse();
    size_t GetMemoryPeak();
    // Closes the state if there is one; m_pLuaState becomes null. A full collection runs
    // first, so that finalisers that raise are logged. Refused with a failed check while a
    // script of the state runs.   [-0, +0, -]
    void Exit();
    // The state: the main thread, or for the length of a native call made from a coroutine,
    // that coroutine. Null without a state.
    lua_State* GetLuaState() { return m_pLuaState; }
    // The XLuaScript that opened L (or the state L is a thread of), or null for a state Init
    // did not open. Kept where no Lua code can write, the debug library included: what a script
    // stores in "this_script_ptr" or the registry is never used.   [-0, +0, -]
    static XLuaScript* GetThis(lua_State* L);
    // Full garbage collection; nothing without a state. Each finaliser that raises is logged
    // with its message, and the collection goes on.   [-0, +0, -]
    void ReleaseAllFreeMemory();
    // Replaces the process-wide texts ms_szOutSplit and ms_szOutEnd; the texts are not copied
    // and must outlive their use. Call during start-up.
    static void SetOutFormat(const char* pszSplit, const char* pszEnd);

    // Formats with Lua's formatter (%s %d %f %p %c %%), adds a traceback of the current script
    // position through debug.traceback when present, and logs "<text><ms_szOutEnd>" at level 0,
    // as a line of the kind luahost::log_kind::script_report.
    // 1 when written; 0 for a null state (failed check "L"), or after the failed check "pszMsg"
    // when the text could not be made (out of memory).   [-0, +0, -]
    static int OutPutErrMsgV(lua_State* L, const char* pszFormat, va_list vlArgs);
    static int OutPutErrMsgF(lua_State* L, const char* pszFormat, ...);
    // The same on the own state.   [-0, +0, -]
    int OutPutErrMsgV(const char* pszFormat, va_list vlArgs);
    int OutPutErrMsgF(const char* pszFormat, ...);

    // Compiles a zero-terminated text. 1 with the chunk pushed; 0, after logging the compile
    // error at level 3, with nothing pushed.   [-0, +(1|0), -]
    int LoadBuffer(const char* pszText, const char* pszChunkName);
    // Compiles uSize bytes of source text or a precompiled chunk.   [-0, +(1|0), -]
    int LoadBuffer(unsigned char* pbyBuf, unsigned int uSize, const char* pszChunkName);
    // Compiles and runs a text; compile and runtime errors are logged (runtime errors with a
    // traceback). 1 when both succeeded. The stack is as on entry either way.   [-0, +0, -]
    int DoBuffer(const char* pszText, const char* pszChunkName);
    // Reads, compiles and runs a file; an empty file is an empty chunk. 1 when all succeeded.
    // The stack is as on entry either way.   [-0, +0, -]
    int DoFile(const char* pszFileName);
    // Chunk names of files (DoFile, a group's files): by default the path as given, which error
    // messages show as [string "path"]:line:. Nonzero bFileForm names them "@path", Lua's form
    // for files: messages then read path:line: and debuggers map the chunk's source to the
    // file. The choice is the object's and outlives Init.
    void SetFileChunkNames(int bFileForm) { m_bFileChunkNames = bFileForm; }
    int GetFileChunkNames() const { return m_bFileChunkNames; }

    // ---- Calling script functions --------------------------------------------------------
    // Bracket a call and the reading of its results with SafeCallBegin/SafeCallEnd: that
    // removes the results, and cleans up after an argument-list failure, which leaves the
    // function and what the list pushed. Reading the function and pushing the arguments can
    // run out of memory ('m'); the call itself is protected, and an error inside it, running out
    // of memory included, is a failure result.

    // Calls the global function pszFuncName with the arguments of the push format pszFormat.
    // 1 with nResults results on top (LUA_MULTRET: all of them); 0 after logging, with the
    // stack as on entry (a push-list failure leaves what it pushed). A name that holds no
    // function is reported as not found; LuaGetLastError (LuaTyped.h) then says what it held,
    // for this call and the three below.   [-0, +nResults, m]
    int CallGlobalFunction(const char* pszFuncName, int nResults, const char* pszFormat, ...);
    int CallGlobalFunctionV(const char* pszFuncName, int nResults, const char* pszFormat,
                            va_list vlArgs);
    // Calls pszTableName.pszFuncName with the table as first argument (self), then the
    // arguments of pszFormat: T:f(...), for methods (function T:f(a, b)); a plain function of
    // the table wants CallTableFunctionDot. Results and stack as CallGlobalFunction.
    //   [-0, +nResults, m]
    int CallTableFunction(const char* pszTableName, const char* pszFuncName, int nResults,
                          const char* pszFormat, ...);
    int CallTableFunctionV(const char* pszTableName, const char* pszFuncName, int nResults,
                           const char* pszFormat, va_list vlArgs);
    // Calls pszTableName.pszFuncName as a plain function, T.f(...): the table is not passed,
    // the arguments of pszFormat are all there is. For functions of a module table, which
    // take no self (written T.f = function(a, b) or function T.f(a, b)); CallTableFunction is
    // for methods (function T:f(a, b)). Reports, results and stack as CallTableFunction; a
    // push-list failure leaves the function and what the list pushed.   [-0, +nResults, m]
    int CallTableFunctionDot(const char* pszTableName, const char* pszFuncName, int nResults,
                             const char* pszFormat, ...);
    int CallTableFunctionDotV(const char* pszTableName, const char* pszFuncName, int nResults,
                              const char* pszFormat, va_list vlArgs);
    // Calls the function below the top nArgs values. 1 with nResults results in place of the
    // function and its arguments; 0 after logging, with the value and its arguments gone, also
    // when the value is no function. 0 after a failed check, with the stack unchanged, when
    // nArgs is negative or the stack holds no value below the arguments.
    //   [-(nArgs+1), +nResults, -]
    int DoCall(int nResults, int nArgs);
    // Calls the function on top with the arguments of pszFormat.   [-1, +nResults, m]
    int Execute(int nResults, const char* pszFormat, ...);
    // Stores the stack height in nTopIndex; 1.   [-0, +0, -]
    int SafeCallBegin(int& nTopIndex);
    // Sets the stack height back to nTopIndex; 1.   [-?, +?, -]
    int SafeCallEnd(int nTopIndex);
    // Pushes the global pszName (a non-raw read). 1; 0 with nil pushed when the read raised an
    // error (logged at level 3).   [-0, +1, m]
    int GetGlobal(const char* pszName);
    // Pushes the value reached by a path "a.b.c" (1 value, result 1) or a method path
    // "a.b:c" (the method, then its owner: result 2). Spaces are ignored. 0 on failure, with
    // the stack as on entry.   [-0, +(0|1|2), m]
    int GetGlobalF(const char* pszFullName);

    // ---- Argument lists ------------------------------------------------------------------
    // Push letters: N nil, d int, u unsigned int, n double, s const char* (null: nil),
    // f lua_CFunction, o KLunaBase* (null: nil), v stack index (a copy), {...} a table of the
    // inner items at keys 1, 2, ..., *X a table from a const std::vector<T>* for X in
    // d u n s f v.
    // Read letters: N nil, ? anything, d int*, u unsigned int*, n double*, s const char**,
    // f lua_CFunction*, o KLunaBase** (only a box of a bound class whose object still exists
    // passes; never null), {...} a table read at keys 1, 2, ..., "[" the items
    // after it may be missing, "]" ends the format.

    // Pushes every item. The number of top-level items, or -1 (what the failing item's
    // predecessors pushed stays; after a contained error nothing stays). 0 without a state.
    //   [-0, +n, m]
    int PushList(const char* pszFormat, ...);
    int PushListV(const char* pszFormat, va_list vlArgs);
    // Reads the stack from nIndex upward into the pointers that follow. The number of
    // positions read, or -1; values stored before a failing item stay stored. 0 without a
    // state.   [-0, +0, -]
    int ReadList(int nIndex, const char* pszFormat, ...);
    // Tests the stack from nIndex upward against a read format; stores nothing. 1 when it
    // passes, else 0.   [-0, +0, -]
    int CheckList(int nIndex, const char* pszFormat);

    // ---- Stack, values and tables --------------------------------------------------------
    // Without a state only PopStack, GetTopIndex and SetTopIndex are allowed (they return 0,
    // -1 and 0); every other operation of this group needs an open state.

    // Removes the top n values; 1. 0 after a failed check for n < 0 or n above the height.
    //   [-n, +0, -]
    int PopStack(int n);
    int GetTopIndex(); // the stack height.   [-0, +0, -]
    // lua_settop; 1. 0 after a failed check for a negative index below the stack, or a height
    // the stack cannot grow to.   [-?, +?, -]
    int SetTopIndex(int nTop);
    KE_DATA_TYPE GetType(int nIndex); //   [-0, +0, -]
    int IsNone(int nIndex);           //   [-0, +0, -] (all Is* alike)
    int IsNil(int nIndex);
    int IsBool(int nIndex);
    int IsLUser(int nIndex);
    int IsNumber(int nIndex); // a numeric string is no number
    int IsString(int nIndex); // a number is no string
    int IsTable(int nIndex);
    int IsFunction(int nIndex); // Lua and C functions
    int IsUser(int nIndex);
    int IsThread(int nIndex);
    // The number truncated to 64 bits, of which the low 32 bits are the result.   [-0, +0, -]
    int GetInt(int nIndex);
    int GetBool(int nIndex);   //   [-0, +0, -]
    double GetNum(int nIndex); //   [-0, +0, -]
    // lua_tolstring: a number is turned into its string in place.   [-0, +0, m]
    const char* GetStr(int nIndex);
    const char* GetLStr(int nIndex, int& nLen);
    void* GetUser(int nIndex);                          //   [-0, +0, -]
    unsigned int GetObjLen(int nIndex);                 //   [-0, +0, m]
    int GetTableIndex(int nTable, int n);               // pushes t[n], raw; 1.   [-0, +1, -]
    int GetTableField(int nTable, const char* pszName); // pushes t[name]; 1.   [-0, +1, e]
    int PushNumber(double dValue);                      //   [-0, +1, -]
    int PushBool(int bValue);                           //   [-0, +1, -]
    // The pushes that allocate: 0 with nothing pushed after a contained error.   [-0, +1, m]
    int PushString(const char* pszValue);            // null pushes nil
    int PushLString(const char* pszValue, int nLen); // nLen >= 0; pszValue may be null for 0
    int PushStringF(const char* pszFormat, ...);     // Lua's formatter
    // Pushes the object as its class's box (PushToLua). 1 with the box on top; 0 with nothing
    // pushed for null (a failed check) and for a class not registered in the state (reported).
    //   [-0, +(1|0), m]
    int PushObj(const KLunaBase* pLuna);
    // The object of the box at nIndex, or null.   [-0, +0, -]
    KLunaBase* GetObj(int nIndex);
    int PushPointer(const void* pvValue);   //   [-0, +1, -]
    int PushNull();                         //   [-0, +1, -]
    int PushTable();                        //   [-0, +1, m]
    int SetTableIndex(int n);               // t[n] = top, raw; pops it; 1.   [-1, +0, m]
    int SetTableField(const char* pszName); // t[name] = top; pops it; 1.   [-1, +0, e]
    int SetGlobalName(const char* pszName); // global = top, raw; pops it; 1.   [-1, +0, m]
    int PushFromStack(int nIndex);          // a copy of the value at nIndex; 1.   [-0, +1, -]
    int RemoveFromStack(int nIndex);        //   [-1, +0, -]
    int MoveStack(int nIndex);              // moves the top value to nIndex.   [-1, +1, -]
    // Table walk: with the table on top, GetTableFirst(-2) and GetTableNext(-2) leave key and
    // value on top while they return nonzero; at the end the stack is as before the walk.
    int GetTableFirst(int nTable); //   [-0, +(2|0), e]
    int GetTableNext(int nTable);  //   [-1, +(1|-1), e]
    // Copies nCount values of sc's stack from index n onto this stack (strings up to their
    // first zero byte; C functions that have a C pointer and no upvalues; other values, C
    // closures with upvalues and LuaJIT's built-in functions included, as nil).
    // 1 on success; 0 after a failed check with both stacks unchanged.   [-0, +nCount, m]
    int CopyStack(XLuaScript& sc, int n, int nCount);

    // ---- Native functions ----------------------------------------------------------------

    // Stores a C function as the global pszName (an ordinary assignment).   [-0, +0, e]
    int RegisterGlobalFunction(const char* pszName, lua_CFunction pfnFunc);
    // Stores nCount plain functions in the global table pszTableName, creating it when the
    // global is no table.   [-0, +0, e]
    int RegisterTableFunctions(const char* pszTableName, const TScriptFunc* pFuncs,
                               unsigned long nCount);
    // The same for checked functions; see KSCRIPT_FUNCTION.   [-0, +0, e]
    int RegisterTableFunctions(const char* pszTableName, const KSCRIPT_FUNCTION* pFuncs,
                               unsigned long nCount);

    // Asks that the coroutine which called the running checked native or bound method (typed
    // ones included) yield once the native returns, passing its results to the resume; the
    // next resume's values become the native's results, and the script goes on after the call.
    // Returns nResults, so a native ends with `return pScript->Yield(n);` (a typed native calls
    // it and returns its results). Called from the main thread, the request is refused as a
    // native call would be (logged, or raised under KE_LUA_ERRORS_RAISE) and the native gives
    // no results. Inside a metamethod, or a pcall on PUC Lua (LuaJIT yields through pcall), Lua
    // refuses the yield with its own error.
    //   [-0, +0, -]
    int Yield(int nResults);

    // What happens when the binding refuses a script's request: a checked native's arguments
    // that fail their format, a typed native's arguments, a member read or write, a method call
    // (also the report of a yield from the main thread). KE_LUA_ERRORS_LOG (the default): the
    // report is logged with a traceback and the script gets nothing and runs on.
    // KE_LUA_ERRORS_RAISE: the report's text (without its final line feed) is raised as a Lua
    // error instead, which pcall catches. Kept across Init.   [-0, +0, -]
    void SetErrorPolicy(KE_LUA_ERROR_POLICY ePolicy) { m_nErrorPolicy = ePolicy; }
    KE_LUA_ERROR_POLICY GetErrorPolicy() const
    {
        return static_cast<KE_LUA_ERROR_POLICY>(m_nErrorPolicy);
    }

    // ---- Serialisation -------------------------------------------------------------------

    // Writes the value at nIndex (nil, boolean, number, string up to 65535 bytes, tables of
    // these) into pbyBuf. The number of bytes written; -1 when the room ran out; 0 when the
    // value cannot be represented or a precondition failed. luahost::serialised_size tells the
    // room a value needs; after a failure luahost::last_save_failure tells where and why.
    //   [-0, +0, m]
    int SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize, int nIndex);
    // Reads one value from the start of pbyBuf, making sure of the stack room each table level
    // needs. 1 with the value pushed; 0 with the stack unchanged (a failed check when the room
    // cannot be had).   [-0, +(1|0), m]
    int LoadBuffer2Value(const unsigned char* pbyBuf, int nBufSize);

    // Class-wide texts: ms_szOutSplit ("\t") is offered to hosts; ms_szOutEnd ("\n") ends
    // every script error the library logs.
    static const char* ms_szOutSplit;
    static const char* ms_szOutEnd;

protected:
    int _LoadFile(const char* pszFileName);
    int _DoCall(int nResults, int nArgs);
    int _Execute(int nResults, int bWithSelf, const char* pszFormat, va_list vlArgs);
    // The bodies of CallGlobalFunctionV and CallTableFunctionV, run guarded.
    int _CallGlobal(const char* pszFuncName, int nResults, const char* pszFormat, va_list vlArgs);
    // bWithSelf 0: the table is not passed (CallTableFunctionDotV).
    int _CallTable(const char* pszTableName, const char* pszFuncName, int nResults,
                   const char* pszFormat, va_list vlArgs, int bWithSelf = 1);
    int _PushList(const char* pszFormat, va_list vlArgs);
    int _PushOne(const char*& pszFormat, va_list& vlArgs);
    int _ReadList(int nIndex, const char* pszFormat, va_list* pvlArgs);
    int _ReadOne(int nIndex, const char*& pszFormat, va_list* pvlArgs);
    template <typename T>
    void _PushVector(const std::vector<T>* pvArry, void (*pfnPushElement)(lua_State* L, T tValue));
    int _CopyStack(lua_State* L, int nIndex);
    // Copies the nCount values from index n of pSource, guarded.
    int _CopyStackGuarded(lua_State* pSource, int n, int nCount);
    int _SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize);
    int _SaveTable2Buffer(unsigned char* pbyBuf, int nBufSize);
    int _LoadBuffer2Value(const unsigned char* pbyBuf, int nBufSize);
    int _LoadBuffer2Table(const unsigned char* pbyBuf, int nBufSize);

private:
    friend class KLunaBase;
    friend class XLuaGroup; // a group's loads use the state's message handler
    // The native core switches the script object to the calling thread.
    friend int luahost::detail::CallOnThread(lua_State* L, KStateBlock* pBlock, XLuaScript* psc,
                                             luahost::detail::TNativeBody pfnBody, void* pvBody);
    friend void luahost::set_log_user(XLuaScript& script, void* user);
    friend void* luahost::log_user(const XLuaScript& script);

    XLuaScript(const XLuaScript&) = delete;
    XLuaScript& operator=(const XLuaScript&) = delete;

    int _CheckRet(int nRet);
    static int _LuaError(lua_State* L);
    // Pushes _LuaError, the message handler of protected calls: the one the state keeps in its
    // registry since Init, so that a call allocates no new function.   [-0, +1, m]
    void _PushErrorHandler();
    // The protected call of _DoCall with the handler already in place at nHandler (an absolute
    // index below the function): calls, removes the handler, logs a failure. 1 with nResults
    // results where the handler was; 0 with nothing of the call left.   [-(nArgs+2), +nResults, m]
    int _CallWithHandler(int nResults, int nArgs, int nHandler);
    // Pushes value[pszKey] for the value at nIndex as an ordinary (non-raw) read finds it. An
    // error raised by a metamethod, or by indexing a value that cannot be indexed, is logged as
    // a script error and nil is pushed instead. 1; 0 when the read raised.   [-0, +1, m]
    int _GetField(int nIndex, const char* pszKey);
    // The body of GetGlobalF.
    int _GetGlobalPath(const char* pszFullName);
    static int _LuaFunction(lua_State* L);

    // A native call body: runs with this script's operations on the calling thread's stack.
    typedef int (*TNativeCall)(XLuaScript* pScript, void* pvCall);
    // Runs pfnCall(this, pvCall) with m_pLuaState switched to L, the thread that made the
    // call, and switched back afterwards, also when pfnCall raises a Lua error (which then
    // propagates). A call from the own thread runs directly. Returns pfnCall's result count.
    int _CallOnThread(lua_State* L, TNativeCall pfnCall, void* pvCall);

    lua_State* m_pLuaState;
    int m_nErrorHandlerRef; // registry reference of the state's _LuaError, or LUA_NOREF
    int m_nErrorPolicy;     // KE_LUA_ERROR_POLICY, kept across Init
    KStateBlock* m_pBlock;  // the block of m_pLuaState's state, or null without a state
    int m_bFileChunkNames;  // nonzero: file chunks are named "@path"
    void* m_pvLogUser;      // luahost::set_log_user
};

// ---- Object binding ----------------------------------------------------------------------
//
// A bound class derives from KLunaBase as its first base, declares itself with
// LUNA_DECLARE_CLASS and lists its script-visible members between LUNA_CLASS_BEGIN and
// LUNA_CLASS_END in one source file (see the macros below). K::Register(L) makes the class
// known in a state: the global K (the class table, which also holds GetDataInfo) and a class
// metatable in the registry. Objects then reach scripts as boxes, by pointer (PushToLua,
// XLuaScript::PushObj, push letter "o") or as a byte copy (PushCopyToLua), and scripts read
// and write their members and call their methods: obj.hp, obj.hp = 5, obj:Heal(10).
//
// Lifetime. A box by pointer holds the object's address and a link to it that the object
// cuts when it is destroyed: from then on every box of it, in every state, and every method
// read from one (obj.Heal) yields nothing, and an access logs an error naming the class and
// the member. Destroy an object on the thread that uses the states it was pushed into. An
// object that was never pushed pays nothing for this beyond a null test in its destructor. A
// box by copy owns a copy made by K's copy constructor; the copy is destroyed when Lua
// collects the box or the state closes (unless a script with the debug library took the
// box's "__gc" away: then what the copy owns is lost), and a method read from it keeps the box
// alive. Descriptor arrays and class names are static data.
//
// Identity. Pushing the same object by pointer into a state again yields the same box
// (rawequal), as long as the state still holds it: scripts compare objects and use them as
// table keys. Every push by copy makes a new box.
//
// Boundary. A value is used as an object of a class only when it is a box the library made
// for that class in that state; a light userdata read from a class table counts as a member
// only when it is one of that class's own descriptors. Class tables may hold any value: C
// functions and Lua functions without upvalues are read through objects as they are, except the
// class's static functions and constructors (LuaClass.h), which are refused there.

namespace LunaDetail
{
// The parameter type of a one-parameter function, without const and reference.
template <typename... A> struct KFirstArg
{
    typedef void T;
};
template <typename A0, typename... A> struct KFirstArg<A0, A...>
{
    typedef typename std::remove_cv<typename std::remove_reference<A0>::type>::type T;
};

// What a member-function pointer calls: its class, result and parameters.
template <typename C, typename R, typename... A> struct KMemberBase
{
    typedef C TClass;
    typedef R TResult;
    typedef typename KFirstArg<A...>::T TArg;
    static const int nArgs = sizeof...(A);
};
template <typename T> struct KMember;
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...)> : KMemberBase<C, R, A...>
{
};
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...) const> : KMemberBase<C, R, A...>
{
};
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...) noexcept> : KMemberBase<C, R, A...>
{
};
template <typename C, typename R, typename... A>
struct KMember<R (C::*)(A...) const noexcept> : KMemberBase<C, R, A...>
{
};

// NULL, 0 and nullptr given for an accessor: the member has no such accessor.
template <auto pfn> constexpr bool IsNoAccessor()
{
    return std::is_integral<decltype(pfn)>::value || std::is_null_pointer<decltype(pfn)>::value;
}

// The alignment lua_newuserdata gives its blocks; a copy inside a box gets no more.
union KUserdataAlignment
{
    double d;
    void* p;
    long l;
};

template <typename T> constexpr bool IsIntegerLike()
{
    return std::is_same<T, int>::value || std::is_same<T, unsigned int>::value ||
           std::is_same<T, bool>::value;
}
} // namespace LunaDetail

class LUAHOST_API KLunaBase
{
public:
    // Member kinds: what reading and writing a member does with its value.
    enum KE_LUNA_DATA_TYPE
    {
        KE_LUNA_INTEGER = 1, // signed 32-bit number
        KE_LUNA_STRING = 2,  // text; a getter's null text reads as nil
        KE_LUNA_DWORD = 3,   // unsigned 32-bit number
        KE_LUNA_ENUM = 4,    // signed 32-bit number
        KE_LUNA_BOOL = 5,    // boolean; writes pass 0 for nil and false, else 1
        KE_LUNA_FUNC = 6,    // method
        KE_LUNA_CLASS = 7,   // listed by GetDataInfo only: reads give nil, writes do nothing
        KE_LUNA_NUMBER = 8,  // double or float (typed members, LuaMembers.h)
        KE_LUNA_INT64 = 9,   // 64-bit integer, exact within 2^53 (typed members)
    };

    // A member value between Lua and an accessor: "String" members use pszValue, every other
    // kind nValue. What a setter receives:
    //   Integer, Enum: a number or numeric string, truncated toward zero (2.9 gives 2), within
    //     the signed 32-bit range; Dword: the same within 0 to 4294967295;
    //   String: a string, or a number's text; never null, and it belongs to Lua and lives
    //     only during the call (a setter that keeps it copies it);
    //   Bool: 0 for nil and false, 1 for anything else.
    // Any other value is refused with a report naming the class, the member and the value's
    // type, the setter is not called and the member keeps its value.
    struct KLuaValue
    {
        int nValue;
        const char* pszValue;
    };

    // Accessors and methods as plain functions called on the object's KLunaBase*; the
    // LUNA_* macros make them from member functions of the bound class.
    typedef KLuaValue (*TLunaGet)(KLunaBase* pObject);
    typedef void (*TLunaSet)(KLunaBase* pObject, KLuaValue value);
    // A method returns the number of results it pushed.
    typedef int (*TLunaFunc)(KLunaBase* pObject, XLuaScript* pScript);
    // Typed members (LuaMembers.h): pushes the member's value, or tests the value at nIndex
    // against the member's type and stores it. TLunaPush returns 1. TLunaStore returns 1 when
    // stored, 0 when the member cannot hold the value (nothing is changed then). Exceptions of
    // the accessors they call go on to the library, which raises them as Lua errors.
    //   [-0, +1, m] and [-0, +0, m]
    typedef int (*TLunaPush)(lua_State* L, KLunaBase* pObject);
    typedef int (*TLunaStore)(lua_State* L, int nIndex, KLunaBase* pObject);

    // One member of a bound class; an array of them ends with an entry whose pszName is null.
    // The class table keeps the entries' addresses: the array is static data, never changed.
    struct KLuaData
    {
        const char* pszName; // the key scripts use
        int nType;           // KE_LUNA_DATA_TYPE, or any other value (listed as "Unknown:<n>")
        const char* pszDesc; // may be null
        // Data members: null when scripts may not write, or read, the member.
        TLunaSet pfnSet;
        TLunaGet pfnGet;
        // Methods: the method, the read format its arguments must pass (null: no test), and
        // texts that GetDataInfo shows as "ParamDesc" and "Extra". Typed members: pszParam
        // names the type a refused write expects when the report names it (an enumeration).
        TLunaFunc pfnFunc;
        const char* pszParam;
        const char* pszParamDesc;
        const char* pszExtra;
        // Typed members: used instead of pfnGet and pfnSet when pfnPush is set; pfnGet and
        // pfnSet then only say whether the member can be read and written.
        TLunaPush pfnPush;
        TLunaStore pfnStore;
    };

    // What the library knows of a bound class, made by LUNA_CLASS_END as constant data: its
    // name, its descriptors and the size of its objects. Boxes carry the address of their class's
    // record; the record decides which boxes and which descriptors count as the class's own.
    struct KLunaClass
    {
        const char* pszName;
        const KLuaData* pLuaData; // the descriptor array
        int nDataCount;           // its entries before the end marker
        size_t uObjectSize;       // sizeof the class: the least a box by copy holds
        // The bound base the class names (LUNA_CLASS_END_BASE), or null. A box of this class
        // passes where the base is expected, and answers the base's members.
        const KLunaClass* pBase;
    };

    KLunaBase() : m_pLunaAnchor(nullptr) {}
    // A copy is a new object: no box of the original yields it.
    KLunaBase(const KLunaBase&) : m_pLunaAnchor(nullptr) {}
    KLunaBase& operator=(const KLunaBase&) { return *this; }
    // Every box of this object stops yielding it; nothing to do when it was never pushed.
    virtual ~KLunaBase()
    {
        if (m_pLunaAnchor)
            _DetachBoxes();
    }

    // Pushes this object onto L as a box of its class; LUNA_DECLARE_CLASS pushes by pointer,
    // so the object stays the host's to keep alive (see Lifetime above).   [-0, +(1|0), m]
    virtual int PushToLua(lua_State* L) const = 0;
    // Pushes a box holding a copy of this object, made by the copy constructor of its class
    // (LUNA_DECLARE_CLASS overrides this). 0 with nothing pushed, after a report, when the
    // object is of a class derived from the declaring one that does not declare itself, or
    // the class cannot be copied.   [-0, +(1|0), m]
    virtual int PushCopyToLua(lua_State* L) const
    {
        (void)L;
        return 0;
    }

    // The object of the box at nIndex: the stored pointer, or the address of the copy inside
    // the box; null for any value that is not a box the library made in L (of any bound
    // class), and for a box whose object was destroyed.   [-0, +0, -]
    static KLunaBase* GetCObj(lua_State* L, int nIndex);

protected:
    // Registers a class in L: the global class table pszClassName (member name -> descriptor,
    // plus "GetDataInfo" = pfnGetDataInfo) and the class metatable pszClassName in the
    // registry ("__metatable" = the class table, "__index", "__newindex", "__tostring").
    // 0 when the class metatable exists already; the global then refers to the new class
    // table all the same. 0 after a failed check when memory ran out; the class is then not
    // registered.   [-0, +0, -]
    static int _Register(lua_State* L, const KLunaClass* pClass, lua_CFunction pfnToString,
                         lua_CFunction pfnIndex, lua_CFunction pfnNewIndex,
                         lua_CFunction pfnGetDataInfo);
    // Body of "GetDataInfo": pushes the info table of the member named by argument 1 and
    // returns 1; 0 after a failed check.   [-0, +(1|0), e]
    static int _LuaGetDataInfo(lua_State* L, const KLunaClass* pClass);

    // Pushes this object as a box of pClass carrying its class metatable: by pointer when
    // nSize < 1 (the box the state already holds for this object, when there is one), else a
    // byte copy of nSize bytes of the object, for classes whose bytes may be copied. 1 with
    // the box on top; 0 with nothing pushed when the class is not registered in L, and after
    // a failed check when nSize is below the class's size.
    //   [-0, +(1|0), m]
    int _PushCObj(lua_State* L, const KLunaClass* pClass, int nSize) const;
    // Copy-constructs this object into pvPlace, as the class that declared pfnCopy.
    typedef KLunaBase* (*TLunaCopy)(void* pvPlace, const KLunaBase* pSource);
    // Pushes a box of pClass holding a copy made by pfnCopy; bWholeObject is 0 when this
    // object's dynamic class is not the one pfnCopy copies, which is refused with a report.
    // pfnCopy null: the class cannot be copied, refused too.   [-0, +(1|0), m]
    int _PushCopy(lua_State* L, const KLunaClass* pClass, size_t uSize, TLunaCopy pfnCopy,
                  int bWholeObject) const;
    template <typename K> static constexpr TLunaCopy _Copier()
    {
        if constexpr (std::is_copy_constructible<K>::value &&
                      alignof(K) <= alignof(LunaDetail::KUserdataAlignment))
            return &_CopyThunk<K>;
        else
            return nullptr;
    }

    // Metamethod bodies. A failure is reported with a traceback and gives the script nothing.
    // "__tostring": "Ptr:<object address> ClassName:<name>".   [-0, +1, m]
    static int _LuaTostring(lua_State* L, const KLunaClass* pClass);
    // "__index": a data member's value, or the box's method closure of pfnDispatcher (made on
    // the first read of that method from the box, the same closure on every later read); for a
    // key the class does not have, the object's script field or a quiet nil when the class's
    // options say so (LuaClass.h).   [-0, +(1|0), e]
    static int _LuaIndex(lua_State* L, const KLunaClass* pClass, lua_CFunction pfnDispatcher);
    // "__newindex": passes the value to the data member's setter, or stores a script field of
    // a class that takes them.   [-0, +0, e]
    static int _LuaNewIndex(lua_State* L, const KLunaClass* pClass);
    // Body of every method closure: tests the arguments against the member's parameter format
    // and calls the method, which reads the arguments from stack index 1 on; the method's
    // result count, or 0. Called from a coroutine, the script object works on that coroutine's
    // stack for the length of the call.   [-0, +n, e]
    static int _LuaDispatcher(lua_State* L, const KLunaClass* pClass);

    // Pushes the class's temp table number nTempIndex (ClassName._tbTempTable[nTempIndex]),
    // creating what is missing. 1; 0 with nothing pushed when the class table is missing.
    //   [-0, +(1|0), e]
    static int GetScriptTempTable(lua_State* L, const char* pszClassName, int nTempIndex);
    // Drops the temp table number nTempIndex. 1; 0 when the class table is missing.
    //   [-0, +0, e]
    static int ClearScriptTempTable(lua_State* L, const char* pszClassName, int nTempIndex);

    // Accessor and method thunks for the LUNA_* macros. pfn is a member function pointer of
    // the bound class, const or not; for accessors also NULL, 0 or nullptr (none).
    template <auto pfn> static constexpr TLunaGet _IntGetter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return _NoAccessor<pfn, TLunaGet>();
        else
            return &_IntGetThunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaSet _IntSetter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return _NoAccessor<pfn, TLunaSet>();
        else
            return &_IntSetThunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaGet _StrGetter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return _NoAccessor<pfn, TLunaGet>();
        else
            return &_StrGetThunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaSet _StrSetter()
    {
        if constexpr (LunaDetail::IsNoAccessor<pfn>())
            return _NoAccessor<pfn, TLunaSet>();
        else
            return &_StrSetThunk<pfn>;
    }
    template <auto pfn> static constexpr TLunaFunc _Method()
    {
        static_assert(!LunaDetail::IsNoAccessor<pfn>(), "LUNA_FUNC needs a method");
        return &_MethodThunk<pfn>;
    }

private:
    friend struct KLunaBoxAccess;

    // The descriptor held as light userdata at nIndex when it is one of pClass's own, or
    // null.   [-0, +0, -]
    static const KLuaData* GetLuaData(lua_State* L, int nIndex, const KLunaClass* pClass);
    // Cuts the link every box of this object holds.
    void _DetachBoxes();

    template <typename K> static KLunaBase* _CopyThunk(void* pvPlace, const KLunaBase* pSource)
    {
        return new (pvPlace) K(*static_cast<const K*>(pSource));
    }

    // Shared by this object's boxes in every state; null until the first push by pointer.
    mutable KLunaAnchor* m_pLunaAnchor;

    template <auto pfn, typename TFunc> static constexpr TFunc _NoAccessor()
    {
        static_assert(pfn == 0, "an accessor is a member function pointer or NULL");
        return nullptr;
    }

    // The object as the class that declared the member function.
    template <auto pfn>
    static typename LunaDetail::KMember<decltype(pfn)>::TClass* _Self(KLunaBase* pObject)
    {
        typedef typename LunaDetail::KMember<decltype(pfn)>::TClass TClass;
        static_assert(std::is_base_of<KLunaBase, TClass>::value,
                      "a member of a bound class derives from KLunaBase");
        return static_cast<TClass*>(pObject);
    }

    template <auto pfn> static KLuaValue _IntGetThunk(KLunaBase* pObject)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        static_assert(TMember::nArgs == 0 && LunaDetail::IsIntegerLike<typename TMember::TResult>(),
                      "a getter takes nothing and returns int, unsigned int or bool");
        KLuaValue value = {static_cast<int>((_Self<pfn>(pObject)->*pfn)()), nullptr};
        return value;
    }
    template <auto pfn> static void _IntSetThunk(KLunaBase* pObject, KLuaValue value)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        typedef typename TMember::TArg TArg;
        static_assert(TMember::nArgs == 1 && LunaDetail::IsIntegerLike<TArg>(),
                      "a setter takes one int, unsigned int or bool");
        if constexpr (std::is_same<TArg, bool>::value)
            (_Self<pfn>(pObject)->*pfn)(value.nValue != 0);
        else
            (_Self<pfn>(pObject)->*pfn)(static_cast<TArg>(value.nValue));
    }
    template <auto pfn> static KLuaValue _StrGetThunk(KLunaBase* pObject)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        static_assert(TMember::nArgs == 0 &&
                          std::is_convertible<typename TMember::TResult, const char*>::value,
                      "a string getter takes nothing and returns const char*");
        KLuaValue value = {0, (_Self<pfn>(pObject)->*pfn)()};
        return value;
    }
    template <auto pfn> static void _StrSetThunk(KLunaBase* pObject, KLuaValue value)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        typedef typename TMember::TArg TArg;
        static_assert(TMember::nArgs == 1 && std::is_same<TArg, const char*>::value,
                      "a string setter takes one const char*");
        (_Self<pfn>(pObject)->*pfn)(value.pszValue);
    }
    template <auto pfn> static int _MethodThunk(KLunaBase* pObject, XLuaScript* pScript)
    {
        typedef LunaDetail::KMember<decltype(pfn)> TMember;
        typedef typename TMember::TArg TArg;
        static_assert(TMember::nArgs == 1 && std::is_same<TArg, XLuaScript*>::value &&
                          std::is_same<typename TMember::TResult, int>::value,
                      "a method takes XLuaScript* and returns its result count");
        return (_Self<pfn>(pObject)->*pfn)(pScript);
    }
};

// 1 when *this is a K and not of a class derived from it. Without RTTI that cannot be told: a
// copy then copies the K part of the object, a whole K of its own.
#if defined(__GXX_RTTI) || defined(_CPPRTTI) || defined(__cpp_rtti)
#define LUNA_DETAIL_IS_EXACTLY(K) (typeid(*this) == typeid(K))
#else
#define LUNA_DETAIL_IS_EXACTLY(K) true
#endif

// Declares, publicly, what a bound class K needs: Register(L), PushToLua (by pointer),
// PushCopyToLua (a copy made by K's copy constructor, destroyed with its box; refused for an
// object of a class derived from K that does not declare itself, and for a K that cannot be
// copied), the five forwarders, the class name text ms_pszLunaClassName (#K), the descriptor
// array ms_aLunaData and the class record ms_LunaClass. Leaves the access at private, as at
// the start of a class.
//     class KHero : public KLunaBase
//     {
//         LUNA_DECLARE_CLASS(KHero);
//     public:
//         int GetHp() const;
//         void SetHp(int nHp);
//         int LuaHeal(XLuaScript* pScript);
//     };
#define LUNA_DECLARE_CLASS(K)                                                                      \
public:                                                                                            \
    static constexpr const char* ms_pszLunaClassName = #K;                                         \
    static const KLunaBase::KLuaData ms_aLunaData[];                                               \
    static const KLunaBase::KLunaClass ms_LunaClass;                                               \
    /* 1 when registered in L; 0 when it was already (reported) or memory ran out.   [-0, +0, -]   \
     */                                                                                            \
    static int Register(lua_State* L)                                                              \
    {                                                                                              \
        return _Register(L, &ms_LunaClass, &LunaTostring, &LunaIndex, &LunaNewIndex,               \
                         &LunaGetDataInfo);                                                        \
    }                                                                                              \
    int PushToLua(lua_State* L) const override                                                     \
    {                                                                                              \
        return _PushCObj(L, &ms_LunaClass, 0);                                                     \
    }                                                                                              \
    int PushCopyToLua(lua_State* L) const override                                                 \
    {                                                                                              \
        return _PushCopy(L, &ms_LunaClass, sizeof(K), _Copier<K>(), LUNA_DETAIL_IS_EXACTLY(K));    \
    }                                                                                              \
    static int LunaTostring(lua_State* L)                                                          \
    {                                                                                              \
        return _LuaTostring(L, &ms_LunaClass);                                                     \
    }                                                                                              \
    static int LunaIndex(lua_State* L)                                                             \
    {                                                                                              \
        return _LuaIndex(L, &ms_LunaClass, &LunaDispatcher);                                       \
    }                                                                                              \
    static int LunaNewIndex(lua_State* L)                                                          \
    {                                                                                              \
        return _LuaNewIndex(L, &ms_LunaClass);                                                     \
    }                                                                                              \
    static int LunaGetDataInfo(lua_State* L)                                                       \
    {                                                                                              \
        return _LuaGetDataInfo(L, &ms_LunaClass);                                                  \
    }                                                                                              \
    static int LunaDispatcher(lua_State* L)                                                        \
    {                                                                                              \
        return _LuaDispatcher(L, &ms_LunaClass);                                                   \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    typedef K TLunaSelf

// The descriptor array of K and its class record, in one source file:
//     LUNA_CLASS_BEGIN(KHero)
//         LUNA_DATA_INTEGER("hp", "hit points", &KHero::GetHp, &KHero::SetHp)
//         LUNA_FUNC("Heal", "restore hit points", &KHero::LuaHeal, "od", "self, amount", NULL)
//     LUNA_CLASS_END(KHero)
// Methods are called with the colon, hero:Heal(10): the box is argument 1, so the format starts
// with "o" and the method reads its own arguments from index 2.
#define LUNA_CLASS_BEGIN(K) const KLunaBase::KLuaData K::ms_aLunaData[] = {
#define LUNA_CLASS_END(K) LUNA_DETAIL_END_DATA LUNA_DETAIL_CLASS_RECORD(K, NULL)

// LUNA_CLASS_END for a class K derived from the bound class B (K : public B, with B deriving
// from KLunaBase first): boxes of K answer B's members and methods, and pass where a B is
// expected (the typed layer's B* parameters, KLunaBase::GetCObj); boxes of B never pass for a
// K. Register B in a state before K's objects use B's members there.
#define LUNA_CLASS_END_BASE(K, B)                                                                  \
    LUNA_DETAIL_END_DATA                                                                           \
    static_assert(std::is_base_of<B, K>::value && !std::is_same<B, K>::value,                      \
                  "LUNA_CLASS_END_BASE names a bound base of the class");                          \
    LUNA_DETAIL_CLASS_RECORD(K, &B::ms_LunaClass)

// The end marker that closes the descriptor array, and the class record of K with its base.
#define LUNA_DETAIL_END_DATA                                                                       \
    {                                                                                              \
        NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL                              \
    }                                                                                              \
    }                                                                                              \
    ;
#define LUNA_DETAIL_CLASS_RECORD(K, pBase)                                                         \
    const KLunaBase::KLunaClass K::ms_LunaClass = {                                                \
        K::ms_pszLunaClassName, K::ms_aLunaData,                                                   \
        static_cast<int>(sizeof(K::ms_aLunaData) / sizeof(K::ms_aLunaData[0])) - 1, sizeof(K),     \
        pBase};

// A data member of any kind value (also one outside 1 to 7) with integer-like accessors:
// a getter takes nothing and returns int, unsigned int or bool; a setter takes one of them.
// Either accessor may be NULL; desc may be NULL.
#define LUNA_DATA(name, nType, desc, getter, setter)                                               \
    {name,                                                                                         \
     nType,                                                                                        \
     desc,                                                                                         \
     KLunaBase::_IntSetter<setter>(),                                                              \
     KLunaBase::_IntGetter<getter>(),                                                              \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL},
#define LUNA_DATA_INTEGER(name, desc, getter, setter)                                              \
    LUNA_DATA(name, KLunaBase::KE_LUNA_INTEGER, desc, getter, setter)
#define LUNA_DATA_DWORD(name, desc, getter, setter)                                                \
    LUNA_DATA(name, KLunaBase::KE_LUNA_DWORD, desc, getter, setter)
#define LUNA_DATA_ENUM(name, desc, getter, setter)                                                 \
    LUNA_DATA(name, KLunaBase::KE_LUNA_ENUM, desc, getter, setter)
#define LUNA_DATA_BOOL(name, desc, getter, setter)                                                 \
    LUNA_DATA(name, KLunaBase::KE_LUNA_BOOL, desc, getter, setter)
#define LUNA_DATA_CLASS(name, desc, getter, setter)                                                \
    LUNA_DATA(name, KLunaBase::KE_LUNA_CLASS, desc, getter, setter)
// A text member: the getter returns const char* (null reads as nil), the setter takes one
// const char* that lives only during the call (a setter that keeps it copies it).
#define LUNA_DATA_STRING(name, desc, getter, setter)                                               \
    {name,                                                                                         \
     KLunaBase::KE_LUNA_STRING,                                                                    \
     desc,                                                                                         \
     KLunaBase::_StrSetter<setter>(),                                                              \
     KLunaBase::_StrGetter<getter>(),                                                              \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL,                                                                                         \
     NULL},
// A method: int (K::*)(XLuaScript*), returning the number of results it pushed (a negative
// count is a failed check: no results). Exceptions of methods and accessors become Lua errors
// with what() as their message (see "Host code called by scripts" above). param is the
// read format the arguments must pass, counted from stack index 1 (obj:Heal(10) has the box
// at 1), or NULL for no test; paramDesc and extra are texts for GetDataInfo.
#define LUNA_FUNC(name, desc, method, param, paramDesc, extra)                                     \
    {name,  KLunaBase::KE_LUNA_FUNC,                                                               \
     desc,  NULL,                                                                                  \
     NULL,  KLunaBase::_Method<method>(),                                                          \
     param, paramDesc,                                                                             \
     extra, NULL,                                                                                  \
     NULL},

// ---- Script group ------------------------------------------------------------------------

// What scripts can make a group hold outside the memory cap is bounded:
namespace luahost
{
// A script path longer than this has no id: every operation refuses it at once.
inline constexpr size_t max_script_path = 4096;
// A pass lists the paths of its first this many failures; it counts them all, and says in one
// level-1 line how many it did not list.
inline constexpr int max_pass_failures_listed = 256;
// The pending table holds at most this many paths; SetLoadScript and a directory walk refuse
// more with a level-1 line, and the walk's summary counts the refused ones.
inline constexpr size_t max_queued_scripts = 65536;
} // namespace luahost

struct KScriptPath;

// The id of a script path: a 31-bit hash, case-insensitive for ASCII letters, '\\' same as
// '/', one leading separator ignored (with a warning). 0 for the empty or null path.
LUAHOST_API unsigned long Lua_GetScriptID(const char* pszFileName);

// Many script files in one state. Each file runs in its own environment table, the global
// "_FILE_<id>"; names a file does not define read through to the global table, and the names
// "me", "him" and "it" are always stored in the global table. The group's bookkeeping globals
// are read and written raw, so a metatable on the global table (a strict-globals module) never
// sees them. Scripts get Require, DoScript, Import, FreeScript and Log.
class LUAHOST_API XLuaGroup
{
public:
    // pszPath is the directory LoadAllScript loads (kept only when at most 259 characters).
    // Opens the state at once (Setup).
    explicit XLuaGroup(const char* pszPath = NULL);
    // The same with the libraries of a profile: Setup opens every state of the group with it.
    // A profile for untrusted scripts (KD_LUA_PROFILE_SAFE) also confines script-side loading
    // (SetConfinePaths(1)).
    XLuaGroup(const char* pszPath, const KLuaProfile& profile);
    // Closes the state and frees the pending table. Never from inside the group's own script.
    ~XLuaGroup();

    // Opens a fresh state (with the constructor's profile, by default every library) with
    // "this_script_ptr", "_KScriptGroupThis" and the script functions Require, DoScript,
    // Import, FreeScript and Log. Every environment of the old state is gone; the file count
    // and the pending table stay. 1 on success; 0 when no state could be made (out of memory
    // the state is closed again). 0 after a failed check, with the state kept, while a script
    // of the group runs.   [-0, +0, -]
    int Setup();
    // Closes the state; path, file count and pending table stay. Refused with a failed check
    // while a script of the group runs.   [-0, +0, -]
    void Clear();
    // The group whose Setup opened L, or null. Kept where no Lua code can write: what a script
    // stores in "_KScriptGroupThis" or the registry is never used.   [-0, +0, -]
    static XLuaGroup* GetThis(lua_State* L);
    // The embedded script host: calls, registration and stack primitives on the group's state.
    //   [-0, +0, -]
    XLuaScript* GetScript() { return &m_Script; }
    // Files this group loaded minus files it freed: 1 for every path that LoadScript gave an
    // environment and FreeScript took it from again. What scripts do to the "_FILE_" globals
    // does not change it, and it never goes below 0. Setup and Clear leave it as it is.
    //   [-0, +0, -]
    unsigned int GetFileCount() const { return m_uFileCount; }

    // Paths. Every operation below that takes a path first drops one leading '/' or '\' (with
    // a warning), then "./" segments and repeated separators, and each ".." with the name
    // before it: "./a/.//x/../b.lua" is the file a/b.lua, which is what the id is taken from
    // and what is opened. Paths that differ only in ASCII letter case or in '\' against '/'
    // are the same file, and so are an absolute path and a relative one that names the same
    // file from the working folder ("//srv/x.lua", "/srv/x.lua" and "srv/x.lua" in "/").
    // Different files whose ids collide do not share an environment: the id belongs to the
    // file that took it first, and the other one is refused with a level-0 report naming both
    // paths until the first is freed. A path that needs rewriting and would be longer than
    // 1023 bytes, or one longer than luahost::max_script_path, has no id.

    // Reads, compiles and runs a file in its own environment, creating the environment first
    // when the file is not loaded. 1 when all succeeded; load failures are logged at level 0
    // (a missing file as "... not found", a runtime error with its traceback), then
    // "LoadScript '<path>' failed!". A loaded file runs again in its environment; when its new
    // text does not compile, or raises while it runs, it keeps the environment as it was: the
    // names and values its run wrote there are put back. What the run changed elsewhere stays
    // (shared names, the global table, tables changed in place). A file that was not loaded
    // and raises keeps the environment its run made, with what it set. 0 without a state.
    // Running out of memory is a load failure like any other ("[Lua] lua_pcall error: not
    // enough memory").   [-0, +0, -]
    int LoadScript(const char* pszFileName);
    // Drops the file's environment global; the table itself stays intact for functions that
    // still use it. Nothing happens for a path whose id another file holds.   [-0, +0, m]
    void FreeScript(const char* pszFileName);
    // 1 when the file's environment global holds a table (0 when that id belongs to another
    // file, and 0 during a reloading directory pass for a file the pass has not reloaded yet).
    //   [-0, +0, m]
    int IsScriptLoaded(const char* pszFileName);
    // Pushes the file's environment table, or nil (also when IsScriptLoaded gives 0); pushes
    // nothing without a state.   [-0, +1, m]
    void GetScriptEnv(const char* const pszFileName);
    // The same for a known id, whichever file holds it.   [-0, +1, m]
    void GetScriptEnv(unsigned long dwScriptID);

    // Confines the files scripts name (Require, DoScript, Import, FreeScript) to the group's
    // folder, the constructor's path ("" or none: the working folder): when on, a script's
    // path is taken relative to that folder ("lib/a.lua" in a group for "mods" is
    // "mods/lib/a.lua"), and one that is still absolute after its one leading separator is
    // dropped, whose ".." segments climb above the folder, or that leads outside it once
    // symbolic links are followed (a report names both) is refused with a level-0 report and
    // loads nothing. The host's own operations are not confined. Off by default; on for a
    // group opened with a profile for untrusted scripts.   [-0, +0, -]
    void SetConfinePaths(int bConfine) { m_bConfinePaths = bConfine ? 1 : 0; }
    int GetConfinePaths() const { return m_bConfinePaths; }

    // Loads the ".lua" files of a directory and its subdirectories in ascending id order.
    // bSkipLoaded: leave loaded files alone; else bReload: load loaded files again in a fresh
    // environment. A reloaded file whose new text does not compile, or raises while it runs,
    // keeps its old environment and functions (what the run changed outside its fresh
    // environment stays changed); the next reloading pass tries it again. A file found during the
    // pass counts as not loaded until its reload, so a file that Requires or Imports it gets the
    // new version. The pass first empties the pending table (paths queued with SetLoadScript
    // before it are dropped unloaded) and empties it again when done. Logs "<n> scripts loaded
    // in path '<path>'!" with the number of files queued. The pass is one entry into scripts:
    // once its budget ran out the files left are not loaded, each counted a failure, and a
    // level-1 line says how many. 1 when the walk was made; 0 for a null or empty path, 0
    // after a level-0 line naming both spellings when the folder (after the leading
    // separator is dropped: "/abs/x" is "abs/x", "//abs/x" is "/abs/x") does not exist, and
    // 0 after a failed check when a directory load or LoadScriptTable pass of this group is
    // running (a script's native call must not start another).
    // GetPassLoadedCount and the two functions after it tell what the pass loaded.
    //   [-0, +0, -]
    int LoadScriptInDirectory(const char* pszPath, int bSkipLoaded, int bReload);
    // LoadScriptInDirectory(constructor path, 1, 0).   [-0, +0, -]
    int LoadAllScript();
    // Queues a path for LoadScriptTable; 1 when its id is valid. A second spelling of a queued
    // file keeps the first. The next LoadScriptInDirectory or LoadAllScript drops the queue
    // unloaded. 0 when the id is 0, when a different file holds the id (loaded or
    // queued: a report names both), or after a failed check when the queue cannot grow (out of
    // memory).   [-0, +0, -]
    int SetLoadScript(const char* pszFileName);
    // Loads every queued path that is not loaded yet, in ascending id order; the queue stays.
    // Refused with a failed check while a pass of this group is running.   [-0, +0, -]
    void LoadScriptTable();

    // What the last LoadScriptInDirectory, LoadAllScript or LoadScriptTable pass did, until the
    // next one starts. Every load made while it ran counts, the loads its scripts asked for
    // included: the loads that succeeded, and the files that failed (to read, to compile or to
    // run), were refused for an id collision, or had no id. GetPassFailedScript gives the path
    // of the nIndex-th failure (0 first) as the group spelt it, valid until the next pass; null
    // for an index out of range, and from the first failure whose path could not be kept (out
    // of memory) on, and past luahost::max_pass_failures_listed; a path longer than
    // luahost::max_script_path is listed cut there.   [-0, +0, -]
    int GetPassLoadedCount() const { return m_nPassLoaded; }
    int GetPassFailedCount() const { return m_nPassFailed; }
    const char* GetPassFailedScript(int nIndex) const;

private:
    XLuaGroup(const XLuaGroup&) = delete;
    XLuaGroup& operator=(const XLuaGroup&) = delete;
    // The script-side functions (src/group/ScriptFunctions.cpp) load, test and free the paths
    // they resolved against the group's folder.
    friend struct KGroupScriptSide;

    // A queued file: its path as the group spells it, and whether the pass loads it again in
    // a fresh environment although it is loaded.
    struct KPendingScript
    {
        std::string strPath;
        int bReload;
    };
    // A file this group loaded into its state: its id and where its path begins in
    // m_vecLoadedPaths.
    struct KLoadedFile
    {
        unsigned long dwScriptID;
        size_t uPathOffset;
    };

    void Lua_GetEnvMetatable(lua_State* L);
    // Reads and compiles a file; pszGivenName is the path as the caller spelt it, for the
    // report of a missing file.
    int Lua_LoadFileChunk(lua_State* L, const char* pszFileName, const char* pszGivenName);
    // LoadScript of a path resolved to its one spelling, with its id. bUnlessLoaded: a file
    // loaded already is left alone, uncounted, tested in the same protected call as the load.
    int _LoadResolved(const char* pszGivenName, const char* pszPath, unsigned long dwScriptID,
                      int bUnlessLoaded = 0);
    // The body of LoadScript, run by lua_cpcall with the load record at index 1.
    static int _LuaLoadScript(lua_State* L);
    // FreeScript and GetScriptEnv for a path resolved to its one spelling, with its id.
    void _FreeResolved(const char* pszPath, unsigned long dwScriptID);
    void _PushEnvResolved(const char* pszPath, unsigned long dwScriptID);
    // The pass of LoadScriptTable, without the re-entrancy check.
    void _LoadScriptTable();
    // Ends a pass: the line about failures it did not list.
    void _EndPassResults();
    // IsScriptLoaded for a path already resolved to its one spelling and a nonzero id.
    //   [-0, +0, m]
    int _IsLoaded(const char* pszPath, unsigned long dwScriptID);
    // The walk's callback for each file found, and the protected test of whether it is loaded.
    static int _ScriptFileCallback(const wchar_t* pszFilePath, const wchar_t*, void* pContext);
    static int _LuaCheckFoundFile(lua_State* L);
    // Queues a resolved path; bReload marks a loaded file to load again.
    int _QueueScript(const char* pszPath, unsigned long dwScriptID, int bReload);
    // 1 while the running pass still has to reload the file of dwScriptID.
    int _IsReloadPending(unsigned long dwScriptID) const;
    // Clears the mark of _IsReloadPending; 1 when it was set.
    int _TakeReloadPending(unsigned long dwScriptID);

    // The record of loaded files (src/group/LoadedFiles.cpp), kept sorted by id. It describes
    // the current state only: a fresh state starts it anew.
    void _SyncLoadedFiles();
    const char* _LoadedPath(unsigned long dwScriptID);
    // The path under which a different file holds dwScriptID, or null.
    const char* _CollidingPath(unsigned long dwScriptID, const char* pszPath);
    // Records a file and counts it; 0 when the record cannot grow (out of memory).
    int _AddLoadedFile(unsigned long dwScriptID, const char* pszPath);
    // Forgets a file and counts it off; nothing for an id not recorded.
    void _RemoveLoadedFile(unsigned long dwScriptID);
    // Logs that pszPath is refused because pszHolder holds its id.
    void _ReportCollision(const char* pszPath, unsigned long dwScriptID, const char* pszHolder);

    // The results of a pass (src/group/PassResults.cpp).
    void _BeginPassResults();
    void _CountPassLoad(const char* pszPath, int bLoaded);

    char m_szScriptPath[260];
    XLuaScript m_Script;
    unsigned int m_uFileCount;
    std::map<unsigned long, KPendingScript> m_mapLoadScript;
    // Nonzero while a directory load or a LoadScriptTable pass runs: scripts it runs must not
    // empty or walk the pending table under it.
    int m_bInLoadPass;
    int m_bConfinePaths;
    std::vector<KLoadedFile> m_vecLoadedFiles;
    std::vector<char> m_vecLoadedPaths; // zero-terminated paths, one after the other
    size_t m_uDeadPathBytes;            // bytes of m_vecLoadedPaths no file uses any more
    int m_nPassLoaded;
    int m_nPassFailed;
    std::vector<char> m_vecPassFailedPaths; // zero-terminated paths, one after the other
    std::vector<size_t> m_vecPassFailedOffsets;
    KLuaProfile m_Profile;
};
