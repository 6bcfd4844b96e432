// The script object and the lifetime of its state.
#include "Script.h"

#include "platform/FailedCheck.h"

namespace
{
// Its address is the registry key of the library's own copy of "this_script_ptr": scripts can
// rewrite the global, but they cannot name this key.
const char s_cThisKey = 0;

// Stores the copy; called where the global is set.   [-0, +0, m]
void KeepThis(lua_State* L, XLuaScript* pScript)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cThisKey));
    lua_pushlightuserdata(L, pScript);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pushes the library's copy of the owner of L, or nil.   [-0, +1, -]
void PushKeptThis(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cThisKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
}
} // namespace

const char* XLuaScript::ms_szOutSplit = "\t";
const char* XLuaScript::ms_szOutEnd = "\n";

XLuaScript::XLuaScript(int bInit) : m_pLuaState(NULL), m_nErrorHandlerRef(LUA_NOREF)
{
    if (bInit)
        Init();
}

XLuaScript::~XLuaScript()
{
    Exit();
}

int XLuaScript::Init()
{
    Exit();

    m_pLuaState = luaL_newstate();
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::Init"), 0;

    lua_pushlightuserdata(m_pLuaState, this);
    lua_setfield(m_pLuaState, LUA_GLOBALSINDEX, "this_script_ptr");
    KeepThis(m_pLuaState, this);
    // Every protected call needs the message handler; one kept in the registry costs no
    // allocation per call, and an integer key is the fastest way back to it.
    lua_pushcfunction(m_pLuaState, _LuaError);
    m_nErrorHandlerRef = luaL_ref(m_pLuaState, LUA_REGISTRYINDEX);

    if (!lua_checkstack(m_pLuaState, KD_N_BASE_CALL_STACK))
        return FailedCheck("lua_checkstack(m_pLuaState, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_SCRIPT,
                           __LINE__, "XLuaScript::Init"),
               0;

    luaL_openlibs(m_pLuaState);
    return 1;
}

void XLuaScript::Exit()
{
    if (!m_pLuaState)
        return;
    lua_close(m_pLuaState);
    m_pLuaState = NULL;
    m_nErrorHandlerRef = LUA_NOREF;
}

// A script can replace the global with any value, another light userdata included (the
// group's, a descriptor's): only the very pointer Init stored is trusted. The read is raw, so a
// strict-globals metatable cannot raise here.
XLuaScript* XLuaScript::GetThis(lua_State* L)
{
    int nTop = lua_gettop(L);
    PushKeptThis(L);
    lua_pushstring(L, "this_script_ptr");
    lua_rawget(L, LUA_GLOBALSINDEX);
    XLuaScript* pScript = NULL;
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_rawequal(L, -1, -2))
        pScript = static_cast<XLuaScript*>(lua_touserdata(L, -1));
    lua_settop(L, nTop);
    return pScript;
}

void XLuaScript::ReleaseAllFreeMemory()
{
    if (!m_pLuaState)
        return;
    lua_gc(m_pLuaState, LUA_GCCOLLECT, 0);
}

void XLuaScript::SetOutFormat(const char* pszSplit, const char* pszEnd)
{
    ms_szOutSplit = pszSplit;
    ms_szOutEnd = pszEnd;
}
