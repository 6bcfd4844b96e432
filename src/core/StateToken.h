// A state's life token: the one piece of a state that value handles may reach after it closed.
// The state block holds one share, each handle another; the last share frees it.
#pragma once

#include <string>

#include <lua.hpp>

class XLuaScript;

struct KLuaStateToken
{
    int nShares;
    lua_State* pMain;      // the state's main thread; null once the state closes
    XLuaScript* pScript;   // the owner, valid while pMain is not null
    int nPushJobRef;       // registry slot of the protected result pusher, or LUA_NOREF
    int nTakeSlotRef;      // registry slot of the protected slot taker of handles, or LUA_NOREF
    const void* pvPushJob; // the job the pusher runs now: a script calling it runs nothing
    // The last failure of a typed call: the message, and the traceback that came with it.
    std::string strLastError;
    std::string strLastTraceback;
};

// A token with one share, or null when memory ran out.
KLuaStateToken* NewStateToken();
// Takes one more share.
void ShareStateToken(KLuaStateToken* pToken);
// Drops one share; the last one frees the token. A null token is ignored.
void ReleaseStateToken(KLuaStateToken* pToken);
// The token of a state the library opened, or null.   [-0, +0, -]
KLuaStateToken* StateTokenOf(lua_State* L);
