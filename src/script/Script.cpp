// The script object and the lifetime of its state.
#include "Script.h"

#include "platform/FailedCheck.h"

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

XLuaScript* XLuaScript::GetThis(lua_State* L)
{
    int nTop = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "this_script_ptr");
    XLuaScript* pScript = static_cast<XLuaScript*>(lua_touserdata(L, -1));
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
