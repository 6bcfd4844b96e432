// Method closures and script fields kept per box, in the box's environment table. Lua gives a
// new userdata the global table as its environment and never reads it; a box that has had a
// method read or a field stored gets a table of its own instead, marked as the library's,
// mapping the methods' slots (numbers) to closures and field names (strings, which no slot can be)
// to values. One box per object and state, so one closure per method and object: a read allocates
// nothing after the first. The closures hold the box, the box holds the table: the cycle goes
// with the box.
#include "luna/MethodCache.h"

#include "luna/ClassRecord.h"
#include "luna/ObjectBox.h"

namespace
{
// Its address marks the environment tables this file made.
const char s_cCacheMark = 0;

// 1 when the table on top is a method cache of this file.   [-0, +0, -]
int IsMethodCache(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cCacheMark));
    lua_rawget(L, -2);
    int bCache = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return bCache;
}

// 1 when the environment on top is a cache of this file.   [-0, +0, -]
int IsCache(lua_State* L)
{
    return !lua_rawequal(L, -1, LUA_GLOBALSINDEX) && lua_istable(L, -1) && IsMethodCache(L);
}

// The key of the closure of pLuaData, a method of pClass or of one of its bases, in a box's
// cache: its place among the descriptors of pClass and then of each base in turn, from 1. A
// number, so that the read takes the table's array part; unique among the methods one class's
// boxes answer, and the kept closure is of that class's dispatcher.
int MethodSlot(const KLunaBase::KLunaClass* pClass, const KLunaBase::KLuaData* pLuaData)
{
    int nBase = 0;
    for (; pClass; pClass = pClass->pBase)
    {
        if (LunaOwnDescriptor(pClass, pLuaData))
            return nBase + static_cast<int>(pLuaData - pClass->pLuaData) + 1;
        nBase += pClass->nDataCount;
    }
    return 0;
}

// The most array slots a new cache is made with: a slot past them lives in the table's hash
// part, which Lua may still move to the array part as the table grows.
const int CACHE_ARRAY_MAX = 16;

// Replaces the environment on top by a new method cache that the box at nBox takes as its
// environment, with room in its array part for the slots up to nSlots, whose reads then index
// the array instead of hashing a number.   [-1, +1, m]
void ReplaceByNewCache(lua_State* L, int nBox, int nSlots)
{
    lua_pop(L, 1);
    lua_createtable(L, nSlots < CACHE_ARRAY_MAX ? nSlots : CACHE_ARRAY_MAX, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&s_cCacheMark));
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pushvalue(L, -1);
    lua_setfenv(L, nBox);
    static_cast<unsigned char*>(lua_touserdata(L, nBox))[BOX_CACHE_BYTE] = 1;
}
} // namespace

void LunaPushMethodClosure(lua_State* L, int nBox, void* pvBox, KLunaBase* pObject,
                           const KLunaBase::KLunaClass* pClass, const KLunaBase::KLuaData* pLuaData,
                           lua_CFunction pfnDispatcher)
{
    void* pvData = const_cast<KLunaBase::KLuaData*>(pLuaData);
    int nSlot = MethodSlot(pClass, pLuaData);
    lua_getfenv(L, nBox);
    // A box never given a cache still has the global table, where a script may have stored
    // anything under a slot number: only a cache is searched, and the box's header says whether
    // it has one. A kept value counts only when it is a closure of this class's dispatcher; the
    // dispatcher checks its upvalues on each call.
    int bCached = static_cast<unsigned char*>(pvBox)[BOX_CACHE_BYTE];
    if (bCached)
    {
        lua_rawgeti(L, -1, nSlot);
        if (lua_tocfunction(L, -1) == pfnDispatcher)
            return;
        lua_pop(L, 1);
    }
    // The debug library may have given the box another environment, the global table included,
    // which has no mark.
    if (!bCached || !lua_istable(L, -1) || !IsMethodCache(L))
        ReplaceByNewCache(L, nBox, nSlot);

    lua_pushlightuserdata(L, pObject);
    lua_pushlightuserdata(L, pvData);
    lua_pushvalue(L, nBox);
    lua_pushcclosure(L, pfnDispatcher, 3);
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, nSlot);
}

void LunaPushScriptField(lua_State* L, int nBox, int nKey)
{
    lua_getfenv(L, nBox);
    if (!IsCache(L))
    {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    lua_pushvalue(L, nKey);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

void LunaSetScriptField(lua_State* L, int nBox, int nKey, int nValue)
{
    lua_getfenv(L, nBox);
    if (!IsCache(L))
    {
        if (lua_isnil(L, nValue))
        {
            lua_pop(L, 1);
            return;
        }
        ReplaceByNewCache(L, nBox, 0);
    }
    lua_pushvalue(L, nKey);
    lua_pushvalue(L, nValue);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void LunaDropScriptFields(lua_State* L, int nBox)
{
    if (lua_type(L, nBox) != LUA_TUSERDATA)
        return;
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfenv(L, nBox);
    static_cast<unsigned char*>(lua_touserdata(L, nBox))[BOX_CACHE_BYTE] = 0;
}
