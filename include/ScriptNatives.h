// luahost: what native functions are made of: the entry records of RegisterTableFunctions
// (TScriptFunc, KSCRIPT_FUNCTION), the stack room natives get, and the native core every
// native passes through.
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
