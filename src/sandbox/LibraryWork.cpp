// Standard functions whose work inside one call a script can make as large as it likes: they
// charge it to the running entry's budget while they work (sandbox/ScriptWork.h), so that the
// budget's error ends them. table.sort also counts as a level of the call depth, since its
// comparisons call back into Lua. Without a budget they cost what Lua's own do.
//
// The functions below keep the behaviour and the messages of Lua's own on each backend. Parts
// are adapted from Lua 5.1.5's lstrlib.c, ltablib.c, loslib.c and lbaselib.c:
//
// Copyright (C) 1994-2012 Lua.org, PUC-Rio.
//
// Permission is hereby granted, free of charge, to any person obtaining a copy of this software
// and associated documentation files (the "Software"), to deal in the Software without
// restriction, including without limitation the rights to use, copy, modify, merge, publish,
// distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
// Software is furnished to do so, subject to the following conditions:
//
// The above copyright notice and this permission notice shall be included in all copies or
// substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
// BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
// NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
// DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
// OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
#include "sandbox/Profiles.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "core/CallDepth.h"
#include "sandbox/ChunkLoad.h"
#include "sandbox/ScriptWork.h"

namespace luahost
{
namespace
{
// What one unit of work costs in instructions, roughly as long as it takes.
const size_t SORT_COMPARISON_STEPS = 8; // two reads, a comparison, maybe two writes
const size_t ELEMENT_STEPS = 2;         // a table element read or moved
const size_t CONVERSION_STEPS = 16;     // one strftime conversion
const size_t COLLECTOR_KB_STEPS = 128;  // a kilobyte of the collector's work
// A collection of a heap smaller than this runs in one piece: it takes well below a millisecond.
const int COLLECT_WHOLE_KB = 1024;
// The bytes one piece of a filling copy moves between two looks at the budget.
const size_t COPY_PIECE = 64 * 1024;

// ---- string.rep ---------------------------------------------------------------------------

// Fills uTotal bytes of pcOut with the unit its first uUnit bytes hold, repeated: each copy
// doubles what is filled, from a place where the repetition lines up.
void fill_repeated(script_work& work, char* pcOut, size_t uUnit, size_t uTotal)
{
    size_t uDone = uUnit < uTotal ? uUnit : uTotal;
    while (uDone < uTotal)
    {
        size_t uSource = uDone % uUnit;
        size_t uCopy = uDone - uSource;
        if (uCopy > uTotal - uDone)
            uCopy = uTotal - uDone;
        if (uCopy > COPY_PIECE)
            uCopy = COPY_PIECE;
        memcpy(pcOut + uDone, pcOut + uSource, uCopy);
        uDone += uCopy;
        add_work_bytes(work, uCopy);
    }
}

// string.rep(s, n) and, on LuaJIT, string.rep(s, n, sep). An empty result costs nothing
// whatever n is: Lua 5.1 appends the empty text n times.
int charged_rep(lua_State* L)
{
    size_t uLen = 0, uSepLen = 0;
    const char* pcText = luaL_checklstring(L, 1, &uLen);
    int nCount = luaL_checkint(L, 2);
#if defined(LUAHOST_LUAJIT)
    const char* pcSep = luaL_optlstring(L, 3, "", &uSepLen);
#else
    const char* pcSep = "";
#endif
    if (nCount <= 0 || uLen + uSepLen == 0)
        return lua_pushliteral(L, ""), 1;
    size_t uUnit = uLen + uSepLen;
    size_t uCount = static_cast<size_t>(nCount);
    if (uUnit > (SIZE_MAX - uSepLen) / uCount)
        return luaL_error(L, "string length overflow");
    size_t uTotal = uUnit * uCount - uSepLen;

    script_work work = work_for(L);
    char acSmall[LUAL_BUFFERSIZE];
    char* pcOut =
        uTotal <= sizeof(acSmall) ? acSmall : static_cast<char*>(lua_newuserdata(L, uTotal));
    memcpy(pcOut, pcText, uLen < uTotal ? uLen : uTotal);
    if (uTotal > uLen)
        memcpy(pcOut + uLen, pcSep, uSepLen);
    fill_repeated(work, pcOut, uUnit, uTotal);
    add_work_bytes(work, uTotal); // the copy into the string, below
    lua_pushlstring(L, pcOut, uTotal);
    if (pcOut != acSmall)
        lua_remove(L, -2);
    return 1;
}

// ---- string.upper, string.lower, string.reverse -------------------------------------------

int to_upper(int c)
{
#if defined(LUAHOST_LUAJIT)
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; // LuaJIT's own are ASCII only
#else
    return toupper(c);
#endif
}

int to_lower(int c)
{
#if defined(LUAHOST_LUAJIT)
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
#else
    return tolower(c);
#endif
}

// The text at 1 with each byte mapped by pfnMap (null: the bytes in reverse order).
int map_bytes(lua_State* L, int (*pfnMap)(int))
{
    size_t uLen = 0;
    const char* pcText = luaL_checklstring(L, 1, &uLen);
    script_work work = work_for(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t i = 0; i < uLen; i++)
    {
        unsigned char c = static_cast<unsigned char>(pfnMap ? pcText[i] : pcText[uLen - 1 - i]);
        luaL_addchar(&b, static_cast<char>(pfnMap ? pfnMap(c) : c));
        if ((i & 1023) == 1023)
            add_work_bytes(work, 1024);
    }
    luaL_pushresult(&b);
    return 1;
}

int charged_upper(lua_State* L)
{
    return map_bytes(L, to_upper);
}

int charged_lower(lua_State* L)
{
    return map_bytes(L, to_lower);
}

int charged_reverse(lua_State* L)
{
    return map_bytes(L, NULL);
}

// ---- table.concat, insert, remove, maxn, sort, foreach, foreachi ---------------------------

int table_length(lua_State* L, int nIndex)
{
    luaL_checktype(L, nIndex, LUA_TTABLE);
    return static_cast<int>(lua_objlen(L, nIndex));
}

int charged_concat(lua_State* L)
{
    size_t uSepLen = 0;
    const char* pcSep = luaL_optlstring(L, 2, "", &uSepLen);
    luaL_checktype(L, 1, LUA_TTABLE);
    int nFirst = luaL_optint(L, 3, 1);
    int nLast = luaL_opt(L, luaL_checkint, 4, table_length(L, 1));
    script_work work = work_for(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = nFirst; i <= nLast; i++)
    {
        lua_rawgeti(L, 1, i);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "invalid value (%s) at index %d in table for 'concat'",
                              luaL_typename(L, -1), i);
        add_work_steps(work, ELEMENT_STEPS);
        add_work_bytes(work, lua_objlen(L, -1) + uSepLen);
        luaL_addvalue(&b);
        if (i == nLast) // also ends a table that reaches the last integer
            break;
        luaL_addlstring(&b, pcSep, uSepLen);
    }
    luaL_pushresult(&b);
    return 1;
}

// t[i] = t[i - 1] for i from nFrom down to nTo + 1: as many moves as the positions say, which a
// script chooses (table.insert(t, -2^31 + 1, v)).
void move_up(script_work& work, int nFrom, int nTo)
{
    for (int i = nFrom; i > nTo; i--)
    {
        lua_rawgeti(work.state, 1, i - 1);
        lua_rawseti(work.state, 1, i);
        add_work_steps(work, ELEMENT_STEPS);
    }
}

int charged_insert(lua_State* L)
{
    int nEnd = table_length(L, 1) + 1; // the first empty element
    int nPos = nEnd;
    switch (lua_gettop(L))
    {
    case 2: break;
    case 3:
    {
        nPos = luaL_checkint(L, 2);
        if (nPos > nEnd)
            nEnd = nPos;
        script_work work = work_for(L);
        move_up(work, nEnd, nPos);
        break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, nPos);
    return 0;
}

int charged_maxn(lua_State* L)
{
    lua_Number dMax = 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    script_work work = work_for(L);
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) > dMax)
            dMax = lua_tonumber(L, -1);
        add_work_steps(work, ELEMENT_STEPS);
    }
    lua_pushnumber(L, dMax);
    return 1;
}

// The comparator at 2 (or <) of the values at nA and nB.
int sort_less(lua_State* L, script_work& work, int nA, int nB)
{
    add_work_steps(work, SORT_COMPARISON_STEPS);
    if (lua_isnil(L, 2))
        return lua_lessthan(L, nA, nB);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, nA - 1); // -1 and -2: the function and the first value are above
    lua_pushvalue(L, nB - 2);
    lua_call(L, 2, 1);
    int bLess = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return bLess;
}

void set_two(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

// Lua 5.1's quicksort: the median of three as pivot, the smaller part sorted by recursion (at
// most log2(n) deep), the larger one by the loop.
void sort_part(lua_State* L, script_work& work, int l, int u)
{
    while (l < u)
    {
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (sort_less(L, work, -1, -2)) // a[u] < a[l]?
            set_two(L, l, u);
        else
            lua_pop(L, 2);
        if (u - l == 1)
            break;
        int i = (l + u) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (sort_less(L, work, -2, -1)) // a[i] < a[l]?
            set_two(L, i, l);
        else
        {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, u);
            if (sort_less(L, work, -1, -2)) // a[u] < a[i]?
                set_two(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2)
            break;
        lua_rawgeti(L, 1, i); // the pivot
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        set_two(L, i, u - 1);
        // a[l] <= P == a[u - 1] <= a[u]: only l + 1 to u - 2 is left to sort
        i = l;
        int j = u - 1;
        for (;;)
        {
            while (lua_rawgeti(L, 1, ++i), sort_less(L, work, -1, -2))
            {
                if (i > u)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sort_less(L, work, -3, -1))
            {
                if (j < l)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i)
            {
                lua_pop(L, 3);
                break;
            }
            set_two(L, i, j);
        }
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        set_two(L, u - 1, i);
        if (i - l < u - i)
        {
            j = l;
            i = i - 1;
            l = i + 2;
        }
        else
        {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        sort_part(L, work, j, i);
    }
}

// Its comparator may sort again: each sort is a level of the call depth.
int counted_sort(lua_State* L)
{
    int n = table_length(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    LUAHOST_ENTER_NATIVE(L);
    script_work work = work_for(L);
    sort_part(L, work, 1, n);
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}

#if !defined(LUAHOST_LUAJIT)
// table.remove: a C function on PUC Lua that moves the elements (LuaJIT's is Lua code).
int charged_remove(lua_State* L)
{
    int nEnd = table_length(L, 1);
    int nPos = luaL_optint(L, 2, nEnd);
    if (!(1 <= nPos && nPos <= nEnd))
        return 0;
    script_work work = work_for(L);
    lua_rawgeti(L, 1, nPos);
    for (; nPos < nEnd; nPos++)
    {
        lua_rawgeti(L, 1, nPos + 1);
        lua_rawseti(L, 1, nPos);
        add_work_steps(work, ELEMENT_STEPS);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, nEnd);
    return 1;
}

// table.foreach and foreachi: C functions on PUC Lua, whose calls of a C function per element
// run no instruction (LuaJIT's are Lua code).
int charged_foreachi(lua_State* L)
{
    int n = table_length(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    script_work work = work_for(L);
    for (int i = 1; i <= n; i++)
    {
        add_work_steps(work, ELEMENT_STEPS);
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    return 0;
}

int charged_foreach(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    script_work work = work_for(L);
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        add_work_steps(work, ELEMENT_STEPS);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 2);
    }
    return 0;
}
#endif

// ---- os.date ------------------------------------------------------------------------------

void set_date_field(lua_State* L, const char* pszKey, int nValue)
{
    lua_pushinteger(L, nValue);
    lua_setfield(L, -2, pszKey);
}

void push_date_table(lua_State* L, const struct tm* pTime)
{
    lua_createtable(L, 0, 9);
    set_date_field(L, "sec", pTime->tm_sec);
    set_date_field(L, "min", pTime->tm_min);
    set_date_field(L, "hour", pTime->tm_hour);
    set_date_field(L, "day", pTime->tm_mday);
    set_date_field(L, "month", pTime->tm_mon + 1);
    set_date_field(L, "year", pTime->tm_year + 1900);
    set_date_field(L, "wday", pTime->tm_wday + 1);
    set_date_field(L, "yday", pTime->tm_yday + 1);
    if (pTime->tm_isdst >= 0)
    {
        lua_pushboolean(L, pTime->tm_isdst);
        lua_setfield(L, -2, "isdst");
    }
}

// The format's text with each conversion strftime made: a format of a million "%c" is a
// million conversions in one call.
void push_date_text(lua_State* L, const char* pszFormat, const struct tm* pTime)
{
    script_work work = work_for(L);
    char acConversion[3] = {'%', 0, 0};
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (const char* p = pszFormat; *p; p++)
    {
        if (*p != '%' || p[1] == '\0')
        {
            luaL_addchar(&b, *p);
            add_work_bytes(work, 1);
            continue;
        }
        char acResult[200]; // enough for any conversion
        acConversion[1] = *++p;
        size_t uLen = strftime(acResult, sizeof(acResult), acConversion, pTime);
        luaL_addlstring(&b, acResult, uLen);
        add_work_steps(work, CONVERSION_STEPS);
    }
    luaL_pushresult(&b);
}

int charged_date(lua_State* L)
{
    const char* pszFormat = luaL_optstring(L, 1, "%c");
    time_t t = time(NULL);
    if (!lua_isnoneornil(L, 2))
    {
        lua_Number dTime = luaL_checknumber(L, 2);
        // A number time_t cannot hold is no date (Lua's own conversion is undefined for it).
        if (!(dTime >= -9.2e18 && dTime <= 9.2e18))
            return lua_pushnil(L), 1;
        t = static_cast<time_t>(dTime);
    }
    struct tm tmTime;
    const struct tm* pTime = NULL;
    if (*pszFormat == '!')
    {
        pTime = gmtime_r(&t, &tmTime);
        pszFormat++;
    }
    else
        pTime = localtime_r(&t, &tmTime);
    if (!pTime)
        lua_pushnil(L);
    else if (strcmp(pszFormat, "*t") == 0)
        push_date_table(L, pTime);
    else
        push_date_text(L, pszFormat, pTime);
    return 1;
}

// ---- string.sub, and Lua's own functions whose work is their texts -------------------------

ptrdiff_t relative_position(lua_Integer nPos, size_t uLen)
{
    if (nPos < 0)
        nPos += static_cast<lua_Integer>(uLen) + 1;
    return nPos >= 0 ? static_cast<ptrdiff_t>(nPos) : 0;
}

// The copy string.sub makes is charged before it is made.
int charged_sub(lua_State* L)
{
    size_t uLen = 0;
    const char* pcText = luaL_checklstring(L, 1, &uLen);
    ptrdiff_t nStart = relative_position(luaL_checkinteger(L, 2), uLen);
    ptrdiff_t nEnd = relative_position(luaL_optinteger(L, 3, -1), uLen);
    if (nStart < 1)
        nStart = 1;
    if (nEnd > static_cast<ptrdiff_t>(uLen))
        nEnd = static_cast<ptrdiff_t>(uLen);
    if (nStart > nEnd)
        return lua_pushliteral(L, ""), 1;
    script_work work = work_for(L);
    add_work_bytes(work, static_cast<size_t>(nEnd - nStart + 1));
    lua_pushlstring(L, pcText + nStart - 1, static_cast<size_t>(nEnd - nStart + 1));
    return 1;
}

#if !defined(LUAHOST_LUAJIT)
// Lua's own function of upvalue 1 (string.format, tonumber), called in this function's frame so
// that its errors name the function the script called, with the texts it is given and the text
// it makes charged. (On LuaJIT they run inside a counted call, which charges the same.)
int charged_call(lua_State* L)
{
    script_work work = work_for(L);
    for (int i = 1; i <= lua_gettop(L); i++)
        if (lua_type(L, i) == LUA_TSTRING)
            add_work_bytes(work, lua_objlen(L, i));
    lua_CFunction pfnOwn = lua_tocfunction(L, lua_upvalueindex(1));
    if (!pfnOwn)
        return 0;
    int nResults = pfnOwn(L);
    if (nResults > 0 && lua_type(L, -nResults) == LUA_TSTRING)
        add_work_bytes(work, lua_objlen(L, -nResults));
    return nResults;
}
#else
// LuaJIT's own functions have no C entry to call in this frame: the counted call charges them.
const lua_CFunction charged_call = counted_call;
#endif

// ---- collectgarbage -----------------------------------------------------------------------

#if defined(LUAHOST_LUAJIT)
const char* const COLLECTOR_OPTIONS[] = {"stop",     "restart",    "collect",   "count", "step",
                                         "setpause", "setstepmul", "isrunning", NULL};
#else
const char* const COLLECTOR_OPTIONS[] = {"stop", "restart",  "collect",    "count",
                                         "step", "setpause", "setstepmul", NULL};
#endif
// Untrusted scripts must not switch the collector off for the later calls of the host, which
// would then meet the memory cap with garbage in the way.
const char* const UNTRUSTED_COLLECTOR_OPTIONS[] = {"collect", "count", "step", NULL};

// One step of the collector, charged; 1 when it ended a cycle.
int collect_step(script_work& work, int nKilobytes)
{
    int bCycleEnded = lua_gc(work.state, LUA_GCSTEP, nKilobytes);
    add_work_steps(work, COLLECTOR_KB_STEPS * static_cast<size_t>(nKilobytes > 2 ? nKilobytes : 2));
    return bCycleEnded;
}

// A full collection in steps: the cycle under way ends, then one whole cycle runs, as Lua's own
// full collection does.
void collect_in_steps(script_work& work)
{
    for (int nCycles = 0; nCycles < 2;)
        nCycles += collect_step(work, 0);
}

// collectgarbage("step", n): n kilobytes' worth of steps, or until a cycle ends.
int step_in_pieces(script_work& work, int nKilobytes)
{
    if (nKilobytes <= 0)
        return collect_step(work, 0);
    for (int nLeft = nKilobytes; nLeft > 0; nLeft -= 64)
        if (collect_step(work, nLeft < 64 ? nLeft : 64))
            return 1;
    return 0;
}

// Upvalue 1: Lua's own collectgarbage, for the options that do no work; upvalue 2: true when
// only the untrusted options are allowed.
int charged_collectgarbage(lua_State* L)
{
    int bUntrusted = lua_toboolean(L, lua_upvalueindex(2));
    const char* const* ppszOptions = bUntrusted ? UNTRUSTED_COLLECTOR_OPTIONS : COLLECTOR_OPTIONS;
    const char* pszOption = ppszOptions[luaL_checkoption(L, 1, "collect", ppszOptions)];
    int nData = luaL_optint(L, 2, 0);
    bool bCollect = strcmp(pszOption, "collect") == 0;
    if ((bCollect || strcmp(pszOption, "step") == 0) && work_is_charged(L))
    {
        script_work work = work_for(L);
        if (!bCollect)
            return lua_pushboolean(L, step_in_pieces(work, nData)), 1;
        if (lua_gc(L, LUA_GCCOUNT, 0) < COLLECT_WHOLE_KB)
            lua_gc(L, LUA_GCCOLLECT, 0);
        else
            collect_in_steps(work);
        return lua_pushinteger(L, 0), 1;
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, LUA_MULTRET);
    return lua_gettop(L);
}

// ---- installing them ----------------------------------------------------------------------

struct KCharged
{
    const char* pszLibrary; // null: the globals
    const char* pszName;
    lua_CFunction pfnCharged;
    int bWraps; // pfnCharged is a closure of the profile's own function (upvalue 1)
};

// Installed once a budget is set: without one they cost only what Lua's own cost, but on
// LuaJIT the compiler traces Lua's own and not these (a budget turns it off).
const KCharged CHARGED[] = {
    {LUA_STRLIBNAME, "rep", charged_rep, 0},
    {LUA_STRLIBNAME, "sub", charged_sub, 0},
    {LUA_STRLIBNAME, "upper", charged_upper, 0},
    {LUA_STRLIBNAME, "lower", charged_lower, 0},
    {LUA_STRLIBNAME, "reverse", charged_reverse, 0},
    {LUA_TABLIBNAME, "concat", charged_concat, 0},
    {LUA_TABLIBNAME, "insert", charged_insert, 0},
    {LUA_TABLIBNAME, "maxn", charged_maxn, 0},
    {LUA_OSLIBNAME, "date", charged_date, 0},
    // strtod reads a text of megabytes to its end.
    {NULL, "tonumber", charged_call, 1},
#if !defined(LUAHOST_LUAJIT)
    {LUA_TABLIBNAME, "remove", charged_remove, 0},
    {LUA_TABLIBNAME, "foreach", charged_foreach, 0},
    {LUA_TABLIBNAME, "foreachi", charged_foreachi, 0},
    // LuaJIT's own load and loadstring take text and modes besides; there only the profile for
    // untrusted scripts puts these in their place.
    {NULL, "load", charged_load, 0},
    {NULL, "loadstring", charged_loadstring, 0},
#endif
};

// Its address is the registry key of the table of the standard functions as the profile
// opened them, by library and name.
const char s_cOriginalsKey = 0;

void push_library(lua_State* L, const char* pszLibrary)
{
    if (pszLibrary)
        lua_getfield(L, LUA_GLOBALSINDEX, pszLibrary);
    else
        lua_pushvalue(L, LUA_GLOBALSINDEX);
}

void push_originals(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cOriginalsKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
}
// The functions CHARGED names, as the profile opened them, by name (the names differ).
void keep_library_originals(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cOriginalsKey));
    lua_createtable(L, 0, sizeof(CHARGED) / sizeof(CHARGED[0]));
    for (const KCharged& charged : CHARGED)
    {
        push_library(L, charged.pszLibrary);
        if (lua_istable(L, -1))
        {
            lua_getfield(L, -1, charged.pszName);
            lua_setfield(L, -3, charged.pszName);
        }
        lua_pop(L, 1);
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
}

} // namespace

void bound_library_work(lua_State* L, int bUntrusted)
{
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_TABLIBNAME);
    if (lua_istable(L, -1))
    {
        lua_pushcfunction(L, counted_sort);
        lua_setfield(L, -2, "sort");
    }
    lua_pop(L, 1);

    lua_getfield(L, LUA_GLOBALSINDEX, "collectgarbage");
    if (lua_isfunction(L, -1))
    {
        lua_pushboolean(L, bUntrusted);
        lua_pushcclosure(L, charged_collectgarbage, 2);
        lua_setfield(L, LUA_GLOBALSINDEX, "collectgarbage");
    }
    else
        lua_pop(L, 1);

#if !defined(LUAHOST_LUAJIT)
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, "format");
        if (lua_iscfunction(L, -1))
        {
            lua_pushcclosure(L, charged_call, 1);
            lua_setfield(L, -2, "format");
        }
        else
            lua_pop(L, 1);
    }
    lua_pop(L, 1);
#endif
    keep_library_originals(L);
}

void charge_library_work(lua_State* L)
{
    push_originals(L);
    if (!lua_istable(L, -1))
        return lua_pop(L, 1);
    for (const KCharged& charged : CHARGED)
    {
        push_library(L, charged.pszLibrary);
        lua_getfield(L, -2, charged.pszName);
        // Only where the profile's function is still in place: what the host put there stays.
        if (lua_istable(L, -2) && lua_isfunction(L, -1))
        {
            lua_getfield(L, -2, charged.pszName);
            if (lua_rawequal(L, -1, -2))
            {
                if (charged.bWraps)
                    lua_pushvalue(L, -1);
                lua_pushcclosure(L, charged.pfnCharged, charged.bWraps ? 1 : 0);
                lua_setfield(L, -4, charged.pszName);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
}
} // namespace luahost
