// Opening a state's libraries by profile, and what a profile for untrusted scripts takes out
// of them.
#include "sandbox/Profiles.h"

#include <string.h>

#include "Script.h"
#include "core/StateBlock.h"
#include "sandbox/ChunkLoad.h"

#if defined(LUAHOST_LUAJIT)
#include <luajit.h>
#endif

namespace
{
// Its address is the registry key of the debug library's traceback, kept for the library's
// reports: scripts without the debug library cannot reach the registry.
const char s_cTracebackKey = 0;

struct KLibrary
{
    unsigned int uBit;
    const char* pszName;
    lua_CFunction pfnOpen;
};

// The order of luaL_openlibs.
const KLibrary LIBRARIES[] = {
    {KE_LUA_LIB_BASE, "", luaopen_base},
    {KE_LUA_LIB_PACKAGE, LUA_LOADLIBNAME, luaopen_package},
    {KE_LUA_LIB_TABLE, LUA_TABLIBNAME, luaopen_table},
    {KE_LUA_LIB_IO, LUA_IOLIBNAME, luaopen_io},
    {KE_LUA_LIB_OS, LUA_OSLIBNAME, luaopen_os},
    {KE_LUA_LIB_STRING, LUA_STRLIBNAME, luaopen_string},
    {KE_LUA_LIB_MATH, LUA_MATHLIBNAME, luaopen_math},
    {KE_LUA_LIB_DEBUG, LUA_DBLIBNAME, luaopen_debug},
#if defined(LUAHOST_LUAJIT)
    {KE_LUA_LIB_BIT, LUA_BITLIBNAME, luaopen_bit},
    {KE_LUA_LIB_JIT, LUA_JITLIBNAME, luaopen_jit},
#endif
};

// Untrusted scripts get the os library's clocks and calendar only: exit ends the host,
// execute, remove, rename and tmpname reach the process and the file system, getenv reads
// the host's secrets, setlocale changes number formatting for every state of the process.
const char* const OS_KEPT[] = {"clock", "date", "difftime", "time"};

// Globals untrusted scripts do not get: dofile and loadfile read any file of the host (scripts
// reach files through the host's or the group's loaders), newproxy makes userdata with "__gc"
// finalisers, which Lua runs with hooks off, so no budget holds inside them: an endless one
// would hang any allocation, or the closing of the state.
const char* const GLOBALS_REMOVED[] = {"dofile", "loadfile", "newproxy"};

void OpenSelected(lua_State* L, unsigned int uLibraries)
{
    for (const KLibrary& lib : LIBRARIES)
    {
        if (!(uLibraries & lib.uBit))
            continue;
        lua_pushcfunction(L, lib.pfnOpen);
        lua_pushstring(L, lib.pszName);
        lua_call(L, 1, 0);
    }
#if defined(LUAHOST_LUAJIT)
    if (uLibraries & KE_LUA_LIB_FFI)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
        if (lua_istable(L, -1))
        {
            lua_pushcfunction(L, luaopen_ffi);
            lua_setfield(L, -2, LUA_FFILIBNAME);
        }
        lua_pop(L, 1);
    }
#endif
}

// Sets field pszName of the table at nTable to nil, raw.   [-0, +0, m]
void ClearField(lua_State* L, int nTable, const char* pszName)
{
    if (nTable < 0 && nTable > LUA_REGISTRYINDEX)
        nTable = lua_gettop(L) + 1 + nTable; // a pseudo-index stays as it is
    lua_pushstring(L, pszName);
    lua_pushnil(L);
    lua_rawset(L, nTable);
}

// Removes a library from the globals and from package.loaded.   [-0, +0, m]
void RemoveLibrary(lua_State* L, const char* pszName)
{
    ClearField(L, LUA_GLOBALSINDEX, pszName);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    if (lua_istable(L, -1))
        ClearField(L, -1, pszName);
    lua_pop(L, 1);
}

void KeepTraceback(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cTracebackKey));
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_DBLIBNAME);
    if (lua_istable(L, -1))
        lua_getfield(L, -1, "traceback");
    else
        lua_pushnil(L);
    lua_remove(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void SetGlobalFunction(lua_State* L, const char* pszName, lua_CFunction pfn)
{
    lua_pushstring(L, pszName);
    lua_pushcfunction(L, pfn);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

void NarrowBase(lua_State* L)
{
    for (const char* pszName : GLOBALS_REMOVED)
        ClearField(L, LUA_GLOBALSINDEX, pszName);
    SetGlobalFunction(L, "load", luahost::charged_load);
    SetGlobalFunction(L, "loadstring", luahost::charged_loadstring);
    SetGlobalFunction(L, "xpcall", BudgetedXpcall);
}

// Keeps only the keys of pszKept in the table on top.   [-0, +0, m]
void KeepOnly(lua_State* L, const char* const* ppszKept, size_t uKept)
{
    int nTable = lua_gettop(L);
    for (;;)
    {
        // Restart the walk after each removal: clearing a field is allowed during a walk, but
        // a fresh walk is simpler to trust; the tables are small.
        int bRemoved = 0;
        lua_pushnil(L);
        while (lua_next(L, nTable))
        {
            lua_pop(L, 1);
            const char* pszKey = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : NULL;
            bool bKept = false;
            for (size_t i = 0; pszKey && i < uKept; i++)
                bKept = bKept || strcmp(pszKey, ppszKept[i]) == 0;
            if (bKept)
                continue;
            lua_pushnil(L);
            lua_rawset(L, nTable);
            bRemoved = 1;
            break;
        }
        if (!bRemoved)
            break;
    }
    lua_settop(L, nTable);
}

// require finds preloaded modules only: the file loaders read any file of the host through a
// path scripts set, and the C loaders and loadlib load native code.
void NarrowPackage(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_LOADLIBNAME);
    if (!lua_istable(L, -1))
        return lua_pop(L, 1);
    ClearField(L, -1, "loadlib");
    ClearField(L, -1, "path");
    ClearField(L, -1, "cpath");
    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1))
    {
        for (int i = static_cast<int>(lua_objlen(L, -1)); i > 1; i--)
        {
            lua_pushnil(L);
            lua_rawseti(L, -2, i);
        }
    }
    lua_pop(L, 2);
}

void NarrowLibraries(lua_State* L)
{
    NarrowBase(L);
    NarrowPackage(L);
    luahost::keep_refusal_message(L);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_OSLIBNAME);
    if (lua_istable(L, -1))
        KeepOnly(L, OS_KEPT, sizeof(OS_KEPT) / sizeof(OS_KEPT[0]));
    lua_pop(L, 1);
    // Bytecode is for the binary loader, which untrusted scripts do not get.
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    if (lua_istable(L, -1))
        ClearField(L, -1, "dump");
    lua_pop(L, 1);
    // io reaches files and processes; debug reaches the registry, every metatable and upvalue,
    // and its sethook takes the budget away.
    RemoveLibrary(L, LUA_IOLIBNAME);
    RemoveLibrary(L, LUA_DBLIBNAME);
#if defined(LUAHOST_LUAJIT)
    // jit switches the compiler back on under a budget; ffi reads and writes any memory and
    // calls any C function.
    RemoveLibrary(L, LUA_JITLIBNAME);
    RemoveLibrary(L, LUA_FFILIBNAME);
    lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
    if (lua_istable(L, -1))
        ClearField(L, -1, LUA_FFILIBNAME);
    lua_pop(L, 1);
#endif
}
} // namespace

int OpenProfileLibraries(lua_State* L)
{
    const KLuaProfile* pProfile = static_cast<const KLuaProfile*>(lua_touserdata(L, 1));
    if (pProfile->uLibraries == KE_LUA_LIB_ALL && !pProfile->bUntrusted)
        luaL_openlibs(L);
    else
        OpenSelected(L, pProfile->uLibraries | KE_LUA_LIB_DEBUG);
    KeepTraceback(L);
    if (!(pProfile->uLibraries & KE_LUA_LIB_DEBUG))
        RemoveLibrary(L, LUA_DBLIBNAME);
    // Counted before the narrowing, which puts the library's own load in place: that one
    // counts itself.
    luahost::count_calling_functions(L);
    if (pProfile->bUntrusted)
        NarrowLibraries(L);
    luahost::bound_library_work(L, pProfile->bUntrusted);

    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    if (lua_istable(L, -1))
        BoundPatternFunctions(L);
    lua_pop(L, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_COLIBNAME);
    if (lua_istable(L, -1))
        BoundCoroutineNesting(L);
    lua_pop(L, 1);

    KStateBlock* pBlock = StateBlockOf(L);
    if (pBlock)
    {
        pBlock->bUntrusted = pProfile->bUntrusted;
        pBlock->Errors.bPrivateTraceback =
            pProfile->bUntrusted || !(pProfile->uLibraries & KE_LUA_LIB_DEBUG);
    }
    return 0;
}

int PushLibraryTraceback(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock || (!pBlock->Errors.bPrivateTraceback && !pBlock->Budget.nExhausted))
        return 0;
    lua_pushlightuserdata(L, const_cast<char*>(&s_cTracebackKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) == LUA_TFUNCTION)
        return 1;
    lua_pop(L, 1);
    return 0;
}
