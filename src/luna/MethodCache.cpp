// Method closures kept per box, in the box's environment table. Lua gives a new userdata the
// global table as its environment and never reads it; a box that has had a method read gets a
// table of its own instead, marked as the library's, mapping descriptors to closures. One box
// per object and state, so one closure per method and object: a read allocates nothing after
// the first. The closures hold the box, the box holds the table: the cycle goes with the box.
#include "luna/MethodCache.h"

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

// Replaces the environment on top by a new method cache that the box at nBox takes as its
// environment.   [-1, +1, m]
void ReplaceByNewCache(lua_State* L, int nBox)
{
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushlightuserdata(L, const_cast<char*>(&s_cCacheMark));
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pushvalue(L, -1);
    lua_setfenv(L, nBox);
}
} // namespace

void LunaPushMethodClosure(lua_State* L, int nBox, KLunaBase* pObject,
                           const KLunaBase::KLuaData* pLuaData, lua_CFunction pfnDispatcher)
{
    void* pvData = const_cast<KLunaBase::KLuaData*>(pLuaData);
    lua_getfenv(L, nBox);
    // A box never given a cache still has the global table, where a script may have stored
    // anything under a descriptor: only a cache is searched. A kept value counts only when it
    // is a closure of this class's dispatcher; the dispatcher checks its upvalues on each call.
    int bGlobals = lua_rawequal(L, -1, LUA_GLOBALSINDEX);
    if (!bGlobals)
    {
        lua_pushlightuserdata(L, pvData);
        lua_rawget(L, -2);
        if (lua_tocfunction(L, -1) == pfnDispatcher)
        {
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    if (bGlobals || !lua_istable(L, -1) || !IsMethodCache(L))
        ReplaceByNewCache(L, nBox);

    lua_pushlightuserdata(L, pObject);
    lua_pushlightuserdata(L, pvData);
    lua_pushvalue(L, nBox);
    lua_pushcclosure(L, pfnDispatcher, 3);
    lua_pushlightuserdata(L, pvData);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}
