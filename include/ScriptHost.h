// luahost: the script host, XLuaScript: one lua_State, its chunks and files, calls with format
// strings, argument lists, stack primitives, native registration and serialisation.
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
#include "ScriptNatives.h"
#include "ScriptProfiles.h"

namespace luahost
{
namespace detail
{
struct script_access;
} // namespace detail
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
    int _PushList(const char* pszFormat, va_list vlArgs);
    int _PushOne(const char*& pszFormat, va_list& vlArgs);
    int _ReadList(int nIndex, const char* pszFormat, va_list* pvlArgs);
    int _ReadOne(int nIndex, const char*& pszFormat, va_list* pvlArgs);
    template <typename T>
    void _PushVector(const std::vector<T>* pvArry, void (*pfnPushElement)(lua_State* L, T tValue));
    int _CopyStack(lua_State* L, int nIndex);
    int _SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize);
    int _SaveTable2Buffer(unsigned char* pbyBuf, int nBufSize);
    int _LoadBuffer2Value(const unsigned char* pbyBuf, int nBufSize);
    int _LoadBuffer2Table(const unsigned char* pbyBuf, int nBufSize);

private:
    // The library's one way to the helpers of these operations (src/core/ScriptAccess.h).
    friend struct luahost::detail::script_access;

    XLuaScript(const XLuaScript&) = delete;
    XLuaScript& operator=(const XLuaScript&) = delete;

    int _CheckRet(int nRet);
    static int _LuaError(lua_State* L);
    static int _LuaFunction(lua_State* L);

    lua_State* m_pLuaState;
    int m_nErrorHandlerRef; // registry reference of the state's _LuaError, or LUA_NOREF
    int m_nErrorPolicy;     // KE_LUA_ERROR_POLICY, kept across Init
    KStateBlock* m_pBlock;  // the block of m_pLuaState's state, or null without a state
    int m_bFileChunkNames;  // nonzero: file chunks are named "@path"
    void* m_pvLogUser;      // luahost::set_log_user
};
