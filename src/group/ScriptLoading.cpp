// Loading a file into its environment, freeing it, testing it and pushing its environment.
#include "Script.h"

#include <stdlib.h>

#include "group/Environments.h"
#include "platform/FailedCheck.h"
#include "script/ChunkName.h"
#include "script/StateBlock.h"

namespace
{
// The converted path dies here, before the reader is used and before any Lua call.
IFileReader* OpenReader(const char* pszFileName)
{
    XT2W wszPath(pszFileName, XENCODE_UTF8);
    return CreateFileReader(wszPath, 0);
}

const char* ErrorText(lua_State* L)
{
    const char* pszErr = lua_tolstring(L, -1, NULL);
    return pszErr ? pszErr : "err_info=NULL";
}

// A load for the protected body: the path with its separator already dropped.
struct KScriptLoad
{
    XLuaGroup* pGroup;
    const char* pszFileName;
    int nResult;
};
} // namespace

int XLuaGroup::Lua_LoadFileChunk(lua_State* L, const char* pszFileName)
{
    int nResult = 0;
    unsigned int uSize = 0;
    char* pszBuf = NULL;
    char* pszOwnedName = NULL;
    KStateBlock* pBlock = StateBlockOf(L);
    IFileReader* piFile = OpenReader(pszFileName);

    if (!piFile)
        return FailedCheck("piFile", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::Lua_LoadFileChunk"),
               0;
    if (!piFile->GetSize(&uSize))
        goto Exit0;
    // One byte at least: an empty file is a valid, empty chunk.
    pszBuf = static_cast<char*>(malloc(uSize ? uSize : 1));
    if (!pszBuf)
        goto Exit0;
    if (uSize && piFile->Read(pszBuf, uSize) != uSize)
        goto Exit0;

    // luaL_loadbuffer runs protected; the reader and the buffer are released below either way.
    if (luaL_loadbuffer(
            L, pszBuf, uSize,
            FileChunkName(pBlock ? pBlock->pScript : NULL, pszFileName, &pszOwnedName)) == 0)
        nResult = 1;
    else
        Log(LogType::ScriptError, "[Lua] luaL_loadbuffer error: %s", ErrorText(L));

Exit0:
    free(pszBuf);
    free(pszOwnedName);
    piFile->Release();
    return nResult;
}

int XLuaGroup::LoadScript(const char* pszFileName)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L || !pszFileName)
        return 0;

    if (pszFileName[0] == '/' || pszFileName[0] == '\\')
    {
        Log(LogType::Warning, "Bad script name : %s", pszFileName);
        pszFileName++;
    }
    // Making the environment needs memory: run protected, so that running out of it is a failed
    // load and not an error of the caller's. Only memory errors (and errors of "__gc"
    // metamethods the collector runs) come out here; the file's own errors are caught inside.
    KScriptLoad load = {this, pszFileName, 0};
    if (lua_cpcall(L, _LuaLoadScript, &load) == 0)
        return load.nResult;
    Log(LogType::ScriptError, "[Lua] lua_pcall error: %s",
        lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "err_info=NULL");
    Log(LogType::ScriptError, "LoadScript '%s' failed!", pszFileName);
    lua_pop(L, 1);
    return 0;
}

int XLuaGroup::_LuaLoadScript(lua_State* L)
{
    KScriptLoad* pLoad = static_cast<KScriptLoad*>(lua_touserdata(L, 1));
    XLuaGroup* pGroup = pLoad->pGroup;
    const char* pszFileName = pLoad->pszFileName;
    int nTop = lua_gettop(L);
    unsigned long dwScriptID = 0;

    if (!pGroup->Lua_LoadFileChunk(L, pszFileName))
        goto Exit0;
    dwScriptID = Lua_GetScriptID(pszFileName);
    if (!dwScriptID)
        goto Exit0;

    // The environment exists before the file runs, so a file that Require reaches again while
    // it runs counts as loaded. The count goes up only once the global is stored.
    GetEnvGlobal(L, dwScriptID);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_createtable(L, 0, 0);
        pGroup->Lua_GetEnvMetatable(L);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        SetEnvGlobal(L, dwScriptID);
        pGroup->m_uFileCount++;
    }
    lua_setfenv(L, -2);

    if (lua_pcall(L, 0, 0, 0) == 0)
    {
        lua_settop(L, nTop);
        pLoad->nResult = 1;
        return 0;
    }
    Log(LogType::ScriptError, "[Lua] lua_pcall error: %s", ErrorText(L));

Exit0:
    Log(LogType::ScriptError, "LoadScript '%s' failed!", pszFileName);
    lua_settop(L, nTop);
    return 0;
}

void XLuaGroup::FreeScript(const char* pszFileName)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L)
        return;
    unsigned long dwScriptID = Lua_GetScriptID(pszFileName);
    if (!dwScriptID)
        return;

    int nTop = lua_gettop(L);
    GetEnvGlobal(L, dwScriptID);
    int bLoaded = lua_type(L, -1) == LUA_TTABLE;
    lua_pushnil(L);
    SetEnvGlobal(L, dwScriptID);
    // Counted down only once the global is gone.
    if (bLoaded)
        m_uFileCount--;
    lua_settop(L, nTop);
}

int XLuaGroup::IsScriptLoaded(const char* pszFileName)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L)
        return 0;
    unsigned long dwScriptID = Lua_GetScriptID(pszFileName);
    if (!dwScriptID)
        return FailedCheck("dwScriptID", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::IsScriptLoaded"),
               0;

    int nTop = lua_gettop(L);
    GetEnvGlobal(L, dwScriptID);
    int bLoaded = lua_type(L, -1) == LUA_TTABLE;
    lua_settop(L, nTop);
    return bLoaded;
}

void XLuaGroup::GetScriptEnv(const char* const pszFileName)
{
    GetScriptEnv(Lua_GetScriptID(pszFileName));
}

void XLuaGroup::GetScriptEnv(unsigned long dwScriptID)
{
    lua_State* L = m_Script.GetLuaState();
    if (!L)
        return;
    GetEnvGlobal(L, dwScriptID);
}
