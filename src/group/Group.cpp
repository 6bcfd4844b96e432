// The group object: construction, its state's start and end, and finding it from a state.
#include "Script.h"

#include <string.h>

#include "group/ScriptFunctions.h"
#include "platform/FailedCheck.h"
#include "core/Reentry.h"
#include "core/StateBlock.h"

namespace
{
const char* const GROUP_GLOBAL = "_KScriptGroupThis";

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
    for (const luaL_Reg& reg : GROUP_FUNCTIONS)
    {
        lua_pushcclosure(L, reg.func, 0);
        SetGlobalRaw(L, reg.name);
    }
    return 0;
}
} // namespace

XLuaGroup::XLuaGroup(const char* pszPath) : XLuaGroup(pszPath, KD_LUA_PROFILE_FULL) {}

XLuaGroup::XLuaGroup(const char* pszPath, const KLuaProfile& profile)
    : m_Script(0), m_uFileCount(0), m_uPendingSorted(0), m_uPendingReloads(0), m_bInLoadPass(0),
      // Scripts the host did not write load only files inside the working folder.
      m_bConfinePaths(profile.bUntrusted ? 1 : 0), m_nEnvKeyRef(LUA_NOREF), m_uDeadPathBytes(0),
      m_nPassLoaded(0), m_nPassFailed(0), m_Profile(profile)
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
    m_Script.Init(m_Profile);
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
    StateBlockOf(L)->Group.pGroup = this;
    return 1;
}

void XLuaGroup::Clear()
{
    lua_State* L = m_Script.GetLuaState();
    if (L && ScriptIsRunning(L))
        return FailedCheck("!ScriptIsRunning(L)", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::Clear");
    m_Script.Exit();
}

// The group comes from the state's block, out of every script's reach: "_KScriptGroupThis"
// stays for scripts that read it, but is never consulted.
XLuaGroup* XLuaGroup::GetThis(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    return pBlock ? pBlock->Group.pGroup : NULL;
}
