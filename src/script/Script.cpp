// The script object and the lifetime of its state.
#include "Script.h"

#include <string.h>

#include "platform/FailedCheck.h"
#include "sandbox/Profiles.h"
#include "core/ErrorGuard.h"
#include "core/Reentry.h"
#include "core/StateBlock.h"

namespace
{
// What Init's protected step hands back: _LuaError is private, so Init passes it in.
struct KStateSetUp
{
    XLuaScript* pScript;
    lua_CFunction pfnErrorHandler;
    int nErrorHandlerRef;
};

// The part of opening a state that needs memory, run protected so that running out of it is a
// failed Init and not an error of the host's. Index 1: the set-up record.
int SetUpState(lua_State* L)
{
    KStateSetUp* pSetUp = static_cast<KStateSetUp*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, pSetUp->pScript);
    lua_setfield(L, LUA_GLOBALSINDEX, "this_script_ptr");
    // Every protected call needs the message handler; one kept in the registry costs no
    // allocation per call, and an integer key is the fastest way back to it.
    lua_pushcfunction(L, pSetUp->pfnErrorHandler);
    pSetUp->nErrorHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // Grows the stack while a failure to do so is still caught; Init then claims the room.
    lua_checkstack(L, KD_N_BASE_CALL_STACK);
    return 0;
}

// Lua 5.1 can leave a table whose growth ran out of memory with an integer key in its hash part
// that its array part now covers; lua_next then cycles over the table for ever. The walks
// below therefore take a bounded number of steps: the tables they visit in a new state are
// small.
const int MAX_WALK_STEPS = 100;

// Removes field pszKey, a string, from the table at nTable by walking it: looking the key up by
// name could allocate, and this runs out of memory outside any protected call.
void RemoveFieldByWalk(lua_State* L, int nTable, const char* pszKey)
{
    int nTop = lua_gettop(L);
    lua_pushnil(L);
    for (int i = 0; i < MAX_WALK_STEPS && lua_next(L, nTable); i++)
    {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING || strcmp(lua_tostring(L, -1), pszKey) != 0)
            continue;
        // Clearing a present field during the walk is allowed and allocates nothing.
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, nTable);
    }
    lua_settop(L, nTop);
}

// Lua 5.1's io library gives a standard file its "do not close" environment only after storing
// it, so running out of memory in between leaves stdin or stdout with the closing one, and
// closing the state would then fclose the process's stream. Before a state whose libraries
// failed to open is closed, its file handles lose "__gc".
void ForgetFileHandles(lua_State* L)
{
    int nTop = lua_gettop(L);
    lua_pushnil(L);
    for (int i = 0; i < MAX_WALK_STEPS && lua_next(L, LUA_REGISTRYINDEX); i++)
    {
        if (lua_type(L, -2) == LUA_TSTRING && strcmp(lua_tostring(L, -2), LUA_FILEHANDLE) == 0 &&
            lua_type(L, -1) == LUA_TTABLE)
            RemoveFieldByWalk(L, lua_gettop(L), "__gc");
        lua_pop(L, 1);
    }
    lua_settop(L, nTop);
}

// A full collection allocates (the string table shrinks into a new block) and runs the "__gc"
// metamethods scripts gave their userdata: run protected.
int CollectGarbage(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Every finaliser that raises stops a collection once: collect again until one completes, so
// that each message is logged and the collection is still full. Running out of memory ends the
// attempts. 1 when the first collection completed.   [-0, +0, -]
int CollectLogged(lua_State* L, const char* pszFunction)
{
    const int MAX_ATTEMPTS = 1000;
    int nRet = 0;
    int bClean = 1;
    for (int i = 0; i < MAX_ATTEMPTS && (nRet = lua_cpcall(L, CollectGarbage, NULL)) != 0; i++)
    {
        bClean = 0;
        LogContainedError(L, pszFunction);
        if (nRet == LUA_ERRMEM)
            break;
    }
    return bClean;
}
} // namespace

const char* XLuaScript::ms_szOutSplit = "\t";
const char* XLuaScript::ms_szOutEnd = "\n";

XLuaScript::XLuaScript(int bInit)
    : m_pLuaState(NULL), m_nErrorHandlerRef(LUA_NOREF), m_nErrorPolicy(KE_LUA_ERRORS_LOG),
      m_pBlock(NULL), m_bFileChunkNames(0), m_pvLogUser(NULL)
{
    if (bInit)
        Init();
}

// Destroying the object from inside its own script is forbidden: closing the state would free
// the running code under its callers. Such a state is left open (and lost) instead.
XLuaScript::~XLuaScript()
{
    if (m_pLuaState && ScriptIsRunning(m_pLuaState))
    {
        FailedCheck("!ScriptIsRunning(m_pLuaState)", LUAHOST_SRC_SCRIPT, __LINE__,
                    "XLuaScript::~XLuaScript");
        StateBlockOf(m_pLuaState)->pScript = NULL;
        return;
    }
    Exit();
}

int XLuaScript::Init()
{
    return Init(KD_LUA_PROFILE_FULL);
}

int XLuaScript::Init(const KLuaProfile& profile)
{
    if (m_pLuaState && ScriptIsRunning(m_pLuaState))
        return FailedCheck("!ScriptIsRunning(m_pLuaState)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::Init"),
               0;
    Exit();

    m_pLuaState = OpenStateWithBlock(this, profile.pfnAlloc, profile.pvAllocUser);
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::Init"), 0;
    InstallPanicReturn(m_pLuaState);
    m_pBlock = StateBlockOf(m_pLuaState);
    m_pBlock->Errors.nErrorHandlerRef = LUA_NOREF;
    m_pBlock->Errors.pfnErrorHandler = _LuaError;

    // A state that ran out of memory while being set up is of no use: it is closed again.
    KStateSetUp setUp = {this, _LuaError, LUA_NOREF};
    if (lua_cpcall(m_pLuaState, SetUpState, &setUp) != 0)
    {
        Exit();
        return FailedCheck("lua_cpcall(m_pLuaState, SetUpState, &setUp) == 0", LUAHOST_SRC_SCRIPT,
                           __LINE__, "XLuaScript::Init"),
               0;
    }
    m_nErrorHandlerRef = setUp.nErrorHandlerRef;
    m_pBlock->Errors.nErrorHandlerRef = setUp.nErrorHandlerRef;

    // The stack has grown already: this claims the room for the main thread without allocating.
    if (!lua_checkstack(m_pLuaState, KD_N_BASE_CALL_STACK))
        return FailedCheck("lua_checkstack(m_pLuaState, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_SCRIPT,
                           __LINE__, "XLuaScript::Init"),
               0;

    KLuaProfile profileCopy = profile;
    if (lua_cpcall(m_pLuaState, OpenProfileLibraries, &profileCopy) != 0)
    {
        lua_pop(m_pLuaState, 1);
        ForgetFileHandles(m_pLuaState);
        Exit();
        return FailedCheck("lua_cpcall(m_pLuaState, OpenProfileLibraries, &profileCopy) == 0",
                           LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::Init"),
               0;
    }
    return 1;
}

void XLuaScript::Exit()
{
    if (!m_pLuaState)
        return;
    if (ScriptIsRunning(m_pLuaState))
        return FailedCheck("!ScriptIsRunning(m_pLuaState)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::Exit");
    // Finalisers that raise while the state closes are silenced by Lua: collecting first runs
    // those of the garbage where their errors can still be logged.
    CollectLogged(m_pLuaState, "XLuaScript::Exit");
    CloseStateWithBlock(m_pLuaState, m_pBlock);
    m_pLuaState = NULL;
    m_nErrorHandlerRef = LUA_NOREF;
    m_pBlock = NULL;
}

// The owner comes from the state's block, which no Lua code can reach: "this_script_ptr" stays
// for scripts that read it, but whatever a script puts there is never used. No table is read,
// so this costs next to nothing on every native call.
XLuaScript* XLuaScript::GetThis(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    return pBlock ? pBlock->pScript : NULL;
}

void XLuaScript::ReleaseAllFreeMemory()
{
    if (!m_pLuaState)
        return;
    if (!CollectLogged(m_pLuaState, "XLuaScript::ReleaseAllFreeMemory"))
        FailedCheck("lua_cpcall(m_pLuaState, CollectGarbage, NULL) == 0", LUAHOST_SRC_SCRIPT,
                    __LINE__, "XLuaScript::ReleaseAllFreeMemory");
}

void XLuaScript::SetOutFormat(const char* pszSplit, const char* pszEnd)
{
    ms_szOutSplit = pszSplit;
    ms_szOutEnd = pszEnd;
}
