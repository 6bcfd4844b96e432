// Loading a file into its environment, freeing it, testing it and pushing its environment.
#include "Script.h"

#include "core/ScriptAccess.h"

#include <stdlib.h>
#include <unistd.h>

#include "group/GroupAccess.h"
#include "group/Environments.h"
#include "group/ScriptPath.h"
#include "platform/FailedCheck.h"
#include "platform/WholeFile.h"
#include "core/ErrorGuard.h"
#include "sandbox/Budgets.h"
#include "sandbox/ChunkLoad.h"
#include "script/ChunkName.h"
#include "core/LogLines.h"
#include "core/StateBlock.h"

namespace
{
// Room a fresh environment starts with for the names its file defines. A file defines a few
// functions at least: starting empty, the table would be rebuilt at its first, second and third
// name.
const int ENV_NAMES_HINT = 4;

const char* ErrorText(lua_State* L)
{
    const char* pszErr = lua_tolstring(L, -1, NULL);
    return pszErr ? pszErr : "err_info=NULL";
}

// A file that could not be opened, with both spellings and the folder relative paths start
// from: enough to tell a typo from a wrong working folder.
void ReportMissing(lua_State* L, const char* pszGivenName, const char* pszFileName)
{
    char szDir[1024];
    const char* pszDir = getcwd(szDir, sizeof(szDir)) ? szDir : "(unknown)";
    luahost::log_on(L, luahost::log_kind::compile_error, LogType::Report,
                    "[Lua] script '%s' not found (opened as '%s' in '%s')", pszGivenName,
                    pszFileName, pszDir);
}

// A copy of the environment at index nEnv, raw: what a file that runs again in it had before.
//   [-0, +1, m]
void PushEnvCopy(lua_State* L, int nEnv)
{
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, nEnv))
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
}

// Puts the environment at nEnv back to the copy at nCopy: the names the failed run added go,
// the values it replaced or removed come back.   [-0, +0, m]
void RestoreEnv(lua_State* L, int nEnv, int nCopy)
{
    lua_pushnil(L);
    while (lua_next(L, nEnv))
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawget(L, nCopy);
        int bKept = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (bKept)
            continue;
        // Clearing a present field while the walk is on is allowed.
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, nEnv);
    }
    lua_pushnil(L);
    while (lua_next(L, nCopy))
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, nEnv);
    }
}

// A load for the protected body: the path as the caller gave it, and as the group spells it.
struct KScriptLoad
{
    XLuaGroup* pGroup;
    const char* pszGivenName;
    const char* pszFileName;
    unsigned long dwScriptID;
    int bUnlessLoaded;
    int nResult; // 1 loaded, 0 failed, -1 left alone as loaded already
};

// After a failed run of a file that was loaded before: its environment at nOld is the file's
// again. A fresh one (bFresh) the run had goes, unless the run itself put another file or none
// under the id; else the copy above nOld puts back what the run changed.   [-0, +0, m]
void KeepOldEnv(lua_State* L, unsigned long dwScriptID, int nOld, int bFresh)
{
    if (!bFresh)
        return RestoreEnv(L, nOld, nOld + 1);
    GetEnvGlobal(L, dwScriptID);
    int bStillFresh = lua_rawequal(L, -1, nOld + 1);
    lua_pop(L, 1);
    if (!bStillFresh)
        return;
    lua_pushvalue(L, nOld);
    SetEnvGlobal(L, dwScriptID);
}
} // namespace

using luahost::detail::group_access;

int XLuaGroup::Lua_LoadFileChunk(lua_State* L, const char* pszFileName, const char* pszGivenName)
{
    int nResult = 0;
    unsigned int uSize = 0;
    char* pszBuf = NULL;
    char* pszOwnedName = NULL;
    KStateBlock* pBlock = StateBlockOf(L);

    switch (luahost::detail::read_whole_file(pszFileName, &pszBuf, &uSize))
    {
    case luahost::detail::file_read::done: break;
    case luahost::detail::file_read::not_opened:
        FailedCheck("piFile", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::Lua_LoadFileChunk");
        ReportMissing(L, pszGivenName, pszFileName);
        return 0;
    default: return 0;
    }

    // The load runs protected; the buffer is freed below either way. A
    // state for untrusted scripts refuses a precompiled file as it refuses any bytecode.
    if (luahost::load_chunk(
            L, pszBuf, uSize,
            FileChunkName(pBlock ? pBlock->pScript : NULL, pszFileName, &pszOwnedName)) == 0)
        nResult = 1;
    else
        luahost::log_on(L, luahost::log_kind::compile_error, LogType::Report,
                        "[Lua] luaL_loadbuffer error: %s", ErrorText(L));

    free(pszBuf);
    free(pszOwnedName);
    return nResult;
}

int XLuaGroup::LoadScript(const char* pszFileName)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L || !pszFileName)
        return 0;

    KScriptPath path;
    ResolveScriptPath(pszFileName, "Bad script name", &path);
    if (!path.pszPath)
    {
        FailedCheck("path.pszPath", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::LoadScript");
        luahost::log_on(L, luahost::log_kind::script_report, LogType::Report,
                        "LoadScript '%s' failed!", pszFileName);
        group_access::count_pass_load(*this, pszFileName, 0);
        return 0;
    }
    return group_access::load_resolved(*this, pszFileName, path.pszPath, path.dwScriptID);
}

int luahost::detail::group_access::load_resolved(XLuaGroup& group, const char* pszGivenName,
                                                 const char* pszPath, unsigned long dwScriptID,
                                                 int bUnlessLoaded)
{
    lua_State* L = group.m_Script.GetLuaState();
    // Making the environment needs memory: run protected, so that running out of it is a failed
    // load and not an error of the caller's. Only memory errors (and errors of "__gc"
    // metamethods the collector runs) come out here; the file's own errors are caught inside.
    KScriptLoad load = {&group, pszGivenName, pszPath, dwScriptID, bUnlessLoaded, 0};
    KStateBlock* pBlock = StateBlockOf(L);
    EnterHostEntry(L, pBlock);
    int nRet = lua_cpcall(L, lua_load_script, &load);
    luahost::log_kind eKind = luahost::log_kind::runtime_error;
    if (nRet != 0)
        eKind = luahost::stop_kind(pBlock, nRet); // known only until the entry is left
    LeaveHostEntry(L, pBlock);
    if (nRet != 0)
    {
        luahost::log_on(L, eKind, LogType::Report, "[Lua] lua_pcall error: %s",
                        lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "err_info=NULL");
        luahost::log_on(L, eKind, LogType::Report, "LoadScript '%s' failed!", pszPath);
        lua_pop(L, 1);
        load.nResult = 0;
    }
    if (load.nResult < 0)
        return 1;
    count_pass_load(group, pszPath, load.nResult);
    return load.nResult;
}

int luahost::detail::group_access::lua_load_script(lua_State* L)
{
    KScriptLoad* pLoad = static_cast<KScriptLoad*>(lua_touserdata(L, 1));
    XLuaGroup* pGroup = pLoad->pGroup;
    const char* pszFileName = pLoad->pszFileName;
    unsigned long dwScriptID = pLoad->dwScriptID;
    int nTop = lua_gettop(L);
    int nName = nTop + 1;
    const char* pszHolder = NULL;
    int bFresh = 0;
    int bHadEnv = 0;
    int bEnvRead = 0;
    int nChunk = 0;
    int nStatus = 0;
    // What the closing "failed" line is about: the cause found below.
    luahost::log_kind eKind = luahost::log_kind::script_report;

    if (!dwScriptID)
        goto Exit0;
    // The id belongs to the file that took it first; that file is not touched. A file loaded
    // already under another path is no reason to leave this one alone: it is refused here.
    pszHolder = colliding_path(*pGroup, dwScriptID, pszFileName);
    if (pszHolder)
    {
        report_collision(*pGroup, pszFileName, dwScriptID, pszHolder);
        goto Exit0;
    }
    // A file that a reloading pass has yet to reload gets a fresh environment, but only once
    // its new text compiled: until then the old environment and its functions stay. It counts
    // as not loaded.
    bFresh = take_reload_pending(*pGroup, dwScriptID);
    // The global's name is made once, for its test, its read and its write.
    PushEnvName(L, dwScriptID);
    if (pLoad->bUnlessLoaded && !bFresh)
    {
        // The test is the read the load needs: a file found without an environment is loaded
        // without reading the global again. No script runs in between; a "__gc" metamethod the
        // compile's collector may run could as well have run a moment before this read.
        lua_pushvalue(L, nName);
        lua_rawget(L, LUA_GLOBALSINDEX);
        if (lua_type(L, -1) == LUA_TTABLE)
        {
            lua_settop(L, nTop);
            pLoad->nResult = -1;
            return 0;
        }
        lua_pop(L, 1);
        bEnvRead = 1;
    }
    eKind = luahost::log_kind::compile_error;
    if (!pGroup->Lua_LoadFileChunk(L, pszFileName, pLoad->pszGivenName))
        goto Exit0;
    nChunk = lua_gettop(L);

    // The environment exists before the file runs, so a file that Require reaches again while
    // it runs counts as loaded. Should the run fail, a file loaded before keeps the
    // environment it had (nChunk + 1): a fresh one (nChunk + 2) gives way to it again, and one
    // it ran in again gets back what the copy at nChunk + 2 holds.
    if (bEnvRead)
        lua_pushnil(L);
    else
    {
        lua_pushvalue(L, nName);
        lua_rawget(L, LUA_GLOBALSINDEX);
    }
    bHadEnv = lua_type(L, nChunk + 1) == LUA_TTABLE;
    if (bFresh || !bHadEnv)
    {
        lua_createtable(L, 0, ENV_NAMES_HINT);
        pGroup->Lua_GetEnvMetatable(L);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, nName);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
        lua_pushvalue(L, -1);
    }
    else
    {
        PushEnvCopy(L, nChunk + 1);
        lua_pushvalue(L, nChunk + 1);
    }
    // Counted once the global is stored. Out of memory the file runs unrecorded: uncounted,
    // and its id is not defended against a colliding path until a later load records it.
    add_loaded_file(*pGroup, dwScriptID, pszFileName);
    lua_setfenv(L, nChunk);

    // The state's message handler adds the traceback. This body runs on the group's state,
    // which is where push_error_handler pushes.
    luahost::detail::script_access::push_error_handler(pGroup->m_Script);
    lua_pushvalue(L, nChunk);
    nStatus = lua_pcall(L, 0, 0, -2);
    if (nStatus == 0)
    {
        lua_settop(L, nTop);
        pLoad->nResult = 1;
        return 0;
    }
    eKind = luahost::stop_kind(StateBlockOf(L), nStatus);
    luahost::log_on(L, eKind, LogType::Report, "[Lua] lua_pcall error: %s", ErrorText(L));
    if (bHadEnv)
        KeepOldEnv(L, dwScriptID, nChunk + 1, bFresh);

Exit0:
    luahost::log_on(L, eKind, LogType::Report, "LoadScript '%s' failed!", pszFileName);
    lua_settop(L, nTop);
    return 0;
}

void XLuaGroup::FreeScript(const char* pszFileName)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L || !pszFileName)
        return;
    KScriptPath path;
    ResolveScriptPath(pszFileName, "Bad file name", &path);
    group_access::free_resolved(*this, path.pszPath, path.dwScriptID);
}

void luahost::detail::group_access::free_resolved(XLuaGroup& group, const char* pszPath,
                                                  unsigned long dwScriptID)
{
    // A path without an id, or whose id another file holds, frees nothing.
    lua_State* L = group.m_Script.GetLuaState();
    if (!dwScriptID || colliding_path(group, dwScriptID, pszPath))
        return;

    int nTop = lua_gettop(L);
    LUAHOST_GUARDED(L, StateBlockOf(L), "XLuaGroup::FreeScript", nTop, void(), {
        lua_pushnil(L);
        SetEnvGlobal(L, dwScriptID);
    });
    // Counted off only once the global is gone, and only for a file the group recorded: a
    // "_FILE_" global a script planted is removed, but was never counted.
    remove_loaded_file(group, dwScriptID);
    lua_settop(L, nTop);
}

int XLuaGroup::IsScriptLoaded(const char* pszFileName)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L)
        return 0;
    KScriptPath path;
    ResolveScriptPath(pszFileName ? pszFileName : "", "Bad file name", &path);
    if (!path.dwScriptID)
        return FailedCheck("dwScriptID", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::IsScriptLoaded"),
               0;
    return group_access::is_loaded(*this, path.pszPath, path.dwScriptID);
}

int luahost::detail::group_access::is_loaded(XLuaGroup& group, const char* pszPath,
                                             unsigned long dwScriptID)
{
    if (colliding_path(group, dwScriptID, pszPath) || is_reload_pending(group, dwScriptID))
        return 0;
    lua_State* L = group.m_Script.GetLuaState();
    int nTop = lua_gettop(L);
    int bLoaded = 0;
    LUAHOST_GUARDED(L, StateBlockOf(L), "XLuaGroup::IsScriptLoaded", nTop, 0, {
        GetEnvGlobal(L, dwScriptID);
        bLoaded = lua_type(L, -1) == LUA_TTABLE;
    });
    lua_settop(L, nTop);
    return bLoaded;
}

void XLuaGroup::GetScriptEnv(const char* const pszFileName)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L)
        return;
    KScriptPath path;
    ResolveScriptPath(pszFileName ? pszFileName : "", "Bad file name", &path);
    group_access::push_env_resolved(*this, path.pszPath, path.dwScriptID);
}

void luahost::detail::group_access::push_env_resolved(XLuaGroup& group, const char* pszPath,
                                                      unsigned long dwScriptID)
{
    lua_State* L = group.m_Script.GetLuaState();
    if (dwScriptID &&
        (colliding_path(group, dwScriptID, pszPath) || is_reload_pending(group, dwScriptID)))
        return lua_pushnil(L);
    LUAHOST_GUARDED(L, StateBlockOf(L), "XLuaGroup::GetScriptEnv", lua_gettop(L) + 1, void(),
                    GetEnvGlobal(L, dwScriptID));
}

void XLuaGroup::GetScriptEnv(unsigned long dwScriptID)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L)
        return;
    LUAHOST_GUARDED(L, StateBlockOf(L), "XLuaGroup::GetScriptEnv", lua_gettop(L) + 1, void(),
                    GetEnvGlobal(L, dwScriptID));
}
