// The group object: construction, its state's start and end, and finding it from a state.
#include "Script.h"

#include <string.h>

#include "group/ScriptFunctions.h"
#include "platform/FailedCheck.h"
#include "script/Reentry.h"
#include "script/StateBlock.h"

namespace
{
const char* const GROUP_GLOBAL = "_KScriptGroupThis";

// Its address is the registry key of the library's own copy of "_KScriptGroupThis".
const char s_cGroupKey = 0;

const luaL_Reg GROUP_FUNCTIONS[] = {
    {"Require", LuaInclude},       {"DoScript", LuaDoScript}, {"Import", LuaImport},
    {"FreeScript", LuaFreeScript}, {"Log", LuaLog},
};

// Raw set: the group's own globals are bookkeeping, not script assignments.   [-1, +0, m]
void SetGlobalRaw(lua_State* L, const char* pszName)
{
    lua_pushstring(L, pszName);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// The group's globals need memory: stored protected, so that running out is a failed Setup.
// Index 1: the group.
int SetGroupGlobals(lua_State* L)
{
    lua_pushvalue(L, 1);
    SetGlobalRaw(L, GROUP_GLOBAL);
    // The copy GetThis trusts: scripts can rewrite the global, but cannot name this key.
    lua_pushlightuserdata(L, const_cast<char*>(&s_cGroupKey));
    lua_pushvalue(L, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
    for (const luaL_Reg& reg : GROUP_FUNCTIONS)
    {
        lua_pushcclosure(L, reg.func, 0);
        SetGlobalRaw(L, reg.name);
    }
    return 0;
}
} // namespace

XLuaGroup::XLuaGroup(const char* pszPath) : m_Script(0), m_uFileCount(0), m_bInLoadPass(0)
{
    m_szScriptPath[0] = '\0';
    if (pszPath && strlen(pszPath) < sizeof(m_szScriptPath))
        strcpy(m_szScriptPath, pszPath);
    Setup();
}

XLuaGroup::~XLuaGroup()
{
    Clear();
}

// A script of the group that runs must keep its state: Setup and Clear are refused then.
int XLuaGroup::Setup()
{
    lua_State* pOld = m_Script.GetLuaState();
    if (pOld && ScriptIsRunning(pOld))
        return FailedCheck("!ScriptIsRunning(L)", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::Setup"),
               0;
    m_Script.Init();
    lua_State* L = m_Script.GetLuaState();
    if (!L)
        return 0;

    // A group without its globals is of no use: the state is closed again.
    if (lua_cpcall(L, SetGroupGlobals, this) != 0)
    {
        m_Script.Exit();
        return FailedCheck("lua_cpcall(L, SetGroupGlobals, this) == 0", LUAHOST_SRC_GROUP, __LINE__,
                           "XLuaGroup::Setup"),
               0;
    }
    StateBlockOf(L)->pGroup = this;
    return 1;
}

void XLuaGroup::Clear()
{
    lua_State* L = m_Script.GetLuaState();
    if (L && ScriptIsRunning(L))
        return FailedCheck("!ScriptIsRunning(L)", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::Clear");
    m_Script.Exit();
}

XLuaGroup* XLuaGroup::GetThis(lua_State* L)
{
    int nTop = lua_gettop(L);
    // Raw read: a strict-globals metatable must not turn finding the group into an error. A
    // script can replace the global with any value, another light userdata included (the
    // script object's, a descriptor's): only the very pointer Setup stored is trusted.
    lua_pushlightuserdata(L, const_cast<char*>(&s_cGroupKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, GROUP_GLOBAL);
    lua_rawget(L, LUA_GLOBALSINDEX);
    XLuaGroup* pGroup = NULL;
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_rawequal(L, -1, -2))
        pGroup = static_cast<XLuaGroup*>(lua_touserdata(L, -1));
    lua_settop(L, nTop);
    return pGroup;
}
