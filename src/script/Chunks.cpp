// Loading and running script text and script files.
#include "Script.h"

#include <stdlib.h>
#include <string.h>

#include "platform/FailedCheck.h"
#include "platform/WholeFile.h"
#include "core/LogLines.h"
#include "sandbox/ChunkLoad.h"
#include "script/ChunkName.h"
#include "sandbox/Budgets.h"
#include "core/StateBlock.h"

// Compiles script text, byte buffers and files into a function on the stack, and optionally runs
// it. Each load hands its status to _CheckRet: success leaves the function on top, while failure
// logs the error, keeps it as the last error and pops it. DoBuffer and DoFile follow a load with
// _DoCall and then put the stack back to its former height. _LoadFile reads the whole file into
// heap memory first and compiles it from there.
int XLuaScript::LoadBuffer(const char* pszText, const char* pszChunkName)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::LoadBuffer"),
               0;
    if (!pszText)
        return FailedCheck("pszText", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::LoadBuffer"), 0;
    CollectPendingGarbage(m_pLuaState);
    // strlen ends the text at its first zero byte; data that may contain zero bytes needs the
    // overload that takes a size.
    return _CheckRet(luaL_loadbuffer(m_pLuaState, pszText, strlen(pszText), pszChunkName));
}

int XLuaScript::LoadBuffer(unsigned char* pbyBuf, unsigned int uSize, const char* pszChunkName)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::LoadBuffer"),
               0;
    // A null buffer is accepted with size 0 and compiles as an empty chunk.
    if (!pbyBuf && uSize > 0)
        return FailedCheck("pbyBuf || uSize == 0", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::LoadBuffer"),
               0;
    CollectPendingGarbage(m_pLuaState);
    return _CheckRet(
        luaL_loadbuffer(m_pLuaState, reinterpret_cast<const char*>(pbyBuf), uSize, pszChunkName));
}

int XLuaScript::DoBuffer(const char* pszText, const char* pszChunkName)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::DoBuffer"), 0;
    if (!pszText)
        return FailedCheck("pszText", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::DoBuffer"), 0;

    int nTop = lua_gettop(m_pLuaState);
    // The && keeps _DoCall from running when no function was pushed. The chunk gets no arguments
    // and its results are discarded.
    int nResult = LoadBuffer(pszText, pszChunkName) && _DoCall(0, 0);
    lua_settop(m_pLuaState, nTop);
    return nResult;
}

int XLuaScript::DoFile(const char* pszFileName)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::DoFile"), 0;

    int nTop = lua_gettop(m_pLuaState);
    int nResult = _LoadFile(pszFileName) && _DoCall(0, 0);
    lua_settop(m_pLuaState, nTop);
    return nResult;
}

int XLuaScript::_LoadFile(const char* pszFileName)
{
    int nResult = 0;
    // Null until the read fills it, so the free at Exit0 does nothing when there is no buffer.
    char* pbyBuf = NULL;
    unsigned int uSize = 0;
    char* pszOwnedName = NULL;

    if (!m_pLuaState)
    {
        FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LoadFile");
        goto Exit1;
    }
    if (!pszFileName)
    {
        FailedCheck("pszFileName", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LoadFile");
        goto Exit1;
    }
    if (pszFileName[0] == '\\' || pszFileName[0] == '/')
    {
        luahost::log_on(m_pLuaState, luahost::log_kind::path_warning, LogType::Warning,
                        "Bad file name: %s", pszFileName);
        // Drops one separator and carries on: "/a/b.lua" is opened, logged and named as "a/b.lua",
        // but "//a" still becomes "/a".
        pszFileName++;
    }

    // Only a finished read leaves the switch to be compiled; the other outcomes jump to Exit0 with
    // nResult still 0.
    switch (luahost::detail::read_whole_file(pszFileName, &pbyBuf, &uSize))
    {
    case luahost::detail::file_read::done: break;
    case luahost::detail::file_read::not_opened:
        luahost::log_on(m_pLuaState, luahost::log_kind::compile_error, LogType::Report,
                        "Failed to open file: %s", pszFileName);
        goto Exit0;
    case luahost::detail::file_read::no_memory:
        FailedCheck("pbyBuf", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LoadFile");
        goto Exit0;
    default:
        FailedCheck("nRetCode", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LoadFile");
        goto Exit0;
    }
    // A state for untrusted scripts refuses a precompiled file as it refuses any bytecode.
    CollectPendingGarbage(m_pLuaState);
    nResult = _CheckRet(luahost::load_chunk(m_pLuaState, pbyBuf, uSize,
                                            FileChunkName(this, pszFileName, &pszOwnedName)));

// Success comes through here too, so both buffers are freed on either outcome, and only after
// load_chunk is done with them.
Exit0:
    free(pbyBuf);
    free(pszOwnedName);
    if (nResult)
        return 1;
Exit1:
    // Closes every failure, after the more specific line: a syntax error is logged by _CheckRet
    // first and then here with the file's name.
    luahost::report(m_pLuaState, luahost::log_kind::compile_error,
                    "[script] file '%s' read failed!", pszFileName);
    return 0;
}
