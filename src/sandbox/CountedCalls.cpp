// Lua's own functions that call back into Lua, counted as levels of the call-depth limit.
//
// PUC Lua counts every call it makes from C and stops at 200 ("C stack overflow"); its library
// functions keep small frames, so its own limit holds the C stack. LuaJIT counts nothing: print
// calling a __tostring that prints, string.format("%s") of such a value, os.time reading a
// date table whose __index calls os.time, require calling a loader that requires, module calling
// an option function that calls module, load calling a reader that loads, each nests C frames
// until the stack ends. There each of them runs inside a closure that counts one level first.
#include "sandbox/Profiles.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "core/CallDepth.h"
#include "sandbox/ScriptWork.h"

namespace luahost
{
namespace
{
#if defined(LUAHOST_LUAJIT)
// Lua levels, seen from the message handler below: the handler, the function that raised, the
// counted closure that called it, and the script that called the closure.
const int RAISER_LEVEL = 1;
const int COUNTED_LEVEL = 2;
const int CALLER_LEVEL = 3;

// Whether the function at nLevel is the one the counted closure at nLevel + 1 holds.
bool raised_by_counted(lua_State* L, int nLevel)
{
    lua_Debug ar;
    if (!lua_getstack(L, nLevel + 1, &ar) || !lua_getinfo(L, "f", &ar))
        return false;
    const char* pszUp = lua_getupvalue(L, -1, 1);
    bool bHeld = false;
    if (pszUp)
    {
        lua_Debug raiser;
        if (lua_getstack(L, nLevel, &raiser) && lua_getinfo(L, "f", &raiser))
        {
            bHeld = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return bHeld;
}

// Pushes "<source>:<line>: " of the script at CALLER_LEVEL, or "".
void push_caller_position(lua_State* L)
{
    lua_Debug ar;
    if (lua_getstack(L, CALLER_LEVEL, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline > 0)
        lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
    else
        lua_pushliteral(L, "");
}

// Whether pszMessage begins with a position, "<source>:<line>: ": errors that went through the
// counted function from deeper code carry their own.
bool has_position(const char* pszMessage)
{
    const char* pszLineEnd = strchr(pszMessage, '\n');
    for (const char* p = strchr(pszMessage, ':'); p && (!pszLineEnd || p < pszLineEnd);
         p = strchr(p + 1, ':'))
    {
        const char* pszDigits = p + 1;
        while (*pszDigits >= '0' && *pszDigits <= '9')
            pszDigits++;
        if (pszDigits > p + 1 && pszDigits[0] == ':' && pszDigits[1] == ' ')
            return true;
    }
    return false;
}

// "bad argument #<n> to '?' (...)" named after the counted closure at COUNTED_LEVEL; a method
// call counts its arguments from after self, as Lua does for a function it calls itself.
// Pushes the new text, or nothing (0) when the message is no such error.
int push_named_argument_error(lua_State* L, const char* pszMessage)
{
    const char* const HEAD = "bad argument #";
    const char* pszUnnamed = strstr(pszMessage, " to '?'");
    lua_Debug ar;
    if (!pszUnnamed || strncmp(pszMessage, HEAD, strlen(HEAD)) != 0 ||
        !lua_getstack(L, COUNTED_LEVEL, &ar) || !lua_getinfo(L, "n", &ar) || !ar.name)
        return 0;
    int nArg = atoi(pszMessage + strlen(HEAD));
    const char* pszRest = pszUnnamed + strlen(" to '?'");
    if (ar.namewhat && strcmp(ar.namewhat, "method") == 0 && --nArg == 0)
        lua_pushfstring(L, "calling '%s' on bad self%s", ar.name, pszRest);
    else
        lua_pushfstring(L, "%s%d to '%s'%s", HEAD, nArg, ar.name, pszRest);
    return 1;
}

// The message of an error that the counted function raised (at index 1) as the script would
// have seen it calling the function itself: LuaJIT names a function that C called "?" and
// places its errors nowhere.
int place_error(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING || !raised_by_counted(L, RAISER_LEVEL))
        return lua_settop(L, 1), 1;
    const char* pszMessage = lua_tostring(L, 1);
    if (has_position(pszMessage))
        return lua_settop(L, 1), 1;
    push_caller_position(L);
    if (!push_named_argument_error(L, pszMessage))
        lua_pushvalue(L, 1);
    lua_concat(L, 2);
    return 1;
}
#endif
} // namespace

namespace
{
// The bytes of the strings at nFrom and above: what most of the counted functions work through
// (string.format's texts, a loaded chunk's pieces).
void add_string_bytes(script_work& work, int nFrom)
{
    for (int i = nFrom; i <= lua_gettop(work.state); i++)
        if (lua_type(work.state, i) == LUA_TSTRING)
            add_work_bytes(work, lua_objlen(work.state, i));
}
} // namespace

int counted_call(lua_State* L)
{
    script_work work = work_for(L);
    add_string_bytes(work, 1);
    LUAHOST_ENTER_NATIVE(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
#if defined(LUAHOST_LUAJIT)
    lua_pushcfunction(L, place_error);
    lua_insert(L, 1);
    if (lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1) != 0)
        return lua_error(L);
    lua_remove(L, 1);
#else
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
#endif
    LUAHOST_LEAVE_NATIVE(L);
    add_string_bytes(work, 1);
    return lua_gettop(L);
}

void count_calls_of(lua_State* L, const char* pszName)
{
    lua_getfield(L, -1, pszName);
    if (!lua_isfunction(L, -1))
        return lua_pop(L, 1);
    lua_pushcclosure(L, counted_call, 1);
    lua_setfield(L, -2, pszName);
}

#if defined(LUAHOST_LUAJIT)
namespace
{
// Counts the functions of the library table pszLibrary (null: the globals).
void count_library_calls(lua_State* L, const char* pszLibrary,
                         std::initializer_list<const char*> names)
{
    if (pszLibrary)
        lua_getfield(L, LUA_GLOBALSINDEX, pszLibrary);
    else
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1))
        for (const char* pszName : names)
            count_calls_of(L, pszName);
    lua_pop(L, 1);
}

// string.format calls back into Lua only for a "%s" of a table or userdata with __tostring.
// Without one among its arguments it is LuaJIT's own, reached by a tail call from Lua, which the
// compiler traces and whose errors name the script's call; with one it runs counted.
const char* const FORMAT_WRAPPER = "local format, counted, select, type = ...\n"
                                   "return function(fmt, ...)\n"
                                   "  for i = 1, select('#', ...) do\n"
                                   "    local t = type((select(i, ...)))\n"
                                   "    if t == 'table' or t == 'userdata' then\n"
                                   "      return counted(fmt, ...)\n"
                                   "    end\n"
                                   "  end\n"
                                   "  return format(fmt, ...)\n"
                                   "end\n";

void count_format(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    if (!lua_istable(L, -1))
        return lua_pop(L, 1);
    lua_getfield(L, -1, "format");
    if (!lua_isfunction(L, -1) ||
        luaL_loadbuffer(L, FORMAT_WRAPPER, strlen(FORMAT_WRAPPER), "=string.format") != 0)
        return lua_pop(L, 2);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, counted_call, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "select");
    lua_getfield(L, LUA_GLOBALSINDEX, "type");
    lua_call(L, 4, 1);
    lua_setfield(L, -3, "format");
    lua_pop(L, 2);
}

// module(name, ...) as LuaJIT's own, which cannot be wrapped (it sets the environment of the
// function that called it), with its option functions counted.
void set_caller_environment(lua_State* L)
{
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || lua_iscfunction(L, -1))
        luaL_error(L, "'module' not called from a Lua function");
    lua_pushvalue(L, -2);
    lua_setfenv(L, -2);
    lua_pop(L, 1);
}

void init_module(lua_State* L, const char* pszName)
{
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_M");
    lua_pushstring(L, pszName);
    lua_setfield(L, -2, "_NAME");
    const char* pszDot = strrchr(pszName, '.');
    pszDot = pszDot ? pszDot + 1 : pszName;
    lua_pushlstring(L, pszName, static_cast<size_t>(pszDot - pszName));
    lua_setfield(L, -2, "_PACKAGE");
}

int module_body(lua_State* L)
{
    const char* pszName = luaL_checkstring(L, 1);
    int nLoaded = lua_gettop(L) + 1;
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, nLoaded, pszName);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        if (luaL_findtable(L, LUA_GLOBALSINDEX, pszName, 1) != NULL)
            return luaL_error(L, "name conflict for module '%s'", pszName);
        lua_pushvalue(L, -1);
        lua_setfield(L, nLoaded, pszName);
    }
    lua_getfield(L, -1, "_NAME");
    bool bInitialised = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!bInitialised)
        init_module(L, pszName);
    lua_pushvalue(L, -1);
    set_caller_environment(L);
    for (int i = 2; i < nLoaded; i++)
    {
        if (!lua_isfunction(L, i))
            continue;
        lua_pushvalue(L, i);
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
    }
    return 0;
}

int counted_module(lua_State* L)
{
    LUAHOST_ENTER_NATIVE(L);
    int nResults = module_body(L);
    LUAHOST_LEAVE_NATIVE(L);
    return nResults;
}
} // namespace

void count_calling_functions(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "module");
    bool bModule = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (bModule)
    {
        lua_pushcfunction(L, counted_module);
        lua_setfield(L, LUA_GLOBALSINDEX, "module");
    }
    // loadstring calls nothing back, but the counted call charges the text it compiles.
    count_library_calls(L, NULL, {"print", "load", "loadstring", "dofile", "require"});
    count_format(L);
    count_library_calls(L, LUA_OSLIBNAME, {"time"});
}
#else
void count_calling_functions(lua_State*) {}
#endif
} // namespace luahost
