// The group's record of the files it loaded: which path holds each id, and the file count.
//
// The record lives in C++, where no script can reach it, so neither the file count nor the
// owner of an id follows what scripts do to the "_FILE_" globals. It is a vector sorted by id
// (a directory pass loads in ascending id order, so it mostly appends) and one buffer of
// paths: no allocation per file.
#include "Script.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "group/ReserveMore.h"
#include "group/ScriptPath.h"
#include "platform/FailedCheck.h"
#include "core/LogLines.h"
#include "core/StateBlock.h"

namespace
{
// Below this many unused bytes the path buffer is not compacted.
const size_t DEAD_BYTES_MIN = 4096;
} // namespace

void XLuaGroup::_SyncLoadedFiles()
{
    lua_State* L = m_Script.GetLuaState();
    KStateBlock* pBlock = L ? StateBlockOf(L) : NULL;
    // A state without a block (a host replaced its allocator) cannot tell: the record stays.
    if (!pBlock || pBlock->bGroupFilesKept)
        return;
    // The first use in a fresh state: the files recorded belonged to the old one.
    m_vecLoadedFiles.clear();
    m_vecLoadedPaths.clear();
    m_uDeadPathBytes = 0;
    pBlock->bGroupFilesKept = 1;
}

// The order of the record, for std::lower_bound (a template: the record's type is private).
template <typename TFile> static bool IdBelow(const TFile& file, unsigned long dwScriptID)
{
    return file.dwScriptID < dwScriptID;
}

const char* XLuaGroup::_LoadedPath(unsigned long dwScriptID)
{
    _SyncLoadedFiles();
    auto it = std::lower_bound(m_vecLoadedFiles.begin(), m_vecLoadedFiles.end(), dwScriptID,
                               IdBelow<KLoadedFile>);
    if (it == m_vecLoadedFiles.end() || it->dwScriptID != dwScriptID)
        return NULL;
    return &m_vecLoadedPaths[it->uPathOffset];
}

const char* XLuaGroup::_CollidingPath(unsigned long dwScriptID, const char* pszPath)
{
    const char* pszHolder = _LoadedPath(dwScriptID);
    if (!pszHolder || IsSameScriptFile(pszHolder, pszPath))
        return NULL;
    return pszHolder;
}

void XLuaGroup::_ReportCollision(const char* pszPath, unsigned long dwScriptID,
                                 const char* pszHolder)
{
    luahost::write_log(luahost::owner_of(*this), luahost::log_kind::script_report, LogType::Report,
                       "Script '%s' refused: its id %lu belongs to '%s'", pszPath, dwScriptID,
                       pszHolder);
}

int XLuaGroup::_AddLoadedFile(unsigned long dwScriptID, const char* pszPath)
{
    _SyncLoadedFiles();
    auto it = std::lower_bound(m_vecLoadedFiles.begin(), m_vecLoadedFiles.end(), dwScriptID,
                               IdBelow<KLoadedFile>);
    if (it != m_vecLoadedFiles.end() && it->dwScriptID == dwScriptID)
        return 1;
    size_t uOffset = m_vecLoadedPaths.size();
    size_t uLen = strlen(pszPath) + 1;
    try
    {
        // Room in both first: a failure must leave neither half-grown.
        ReserveMore(m_vecLoadedFiles, 1);
        ReserveMore(m_vecLoadedPaths, uLen);
    }
    catch (const std::bad_alloc&)
    {
        return LUAHOST_FAILED_CHECK(ReserveMore(m_vecLoadedFiles, 1)), 0;
    }
    // reserve may have moved the elements: find the place again.
    it = std::lower_bound(m_vecLoadedFiles.begin(), m_vecLoadedFiles.end(), dwScriptID,
                          IdBelow<KLoadedFile>);
    m_vecLoadedPaths.insert(m_vecLoadedPaths.end(), pszPath, pszPath + uLen);
    m_vecLoadedFiles.insert(it, KLoadedFile{dwScriptID, uOffset});
    m_uFileCount++;
    return 1;
}

void XLuaGroup::_RemoveLoadedFile(unsigned long dwScriptID)
{
    _SyncLoadedFiles();
    auto it = std::lower_bound(m_vecLoadedFiles.begin(), m_vecLoadedFiles.end(), dwScriptID,
                               IdBelow<KLoadedFile>);
    if (it == m_vecLoadedFiles.end() || it->dwScriptID != dwScriptID)
        return;
    m_uDeadPathBytes += strlen(&m_vecLoadedPaths[it->uPathOffset]) + 1;
    m_vecLoadedFiles.erase(it);
    if (m_uFileCount)
        m_uFileCount--;

    // Compacted once more than half the buffer is unused, so that loading and freeing files
    // over and over does not grow it without end.
    size_t uLive = m_vecLoadedPaths.size() - m_uDeadPathBytes;
    if (m_uDeadPathBytes < DEAD_BYTES_MIN || m_uDeadPathBytes < uLive)
        return;
    try
    {
        std::vector<char> vecPaths;
        vecPaths.reserve(uLive);
        for (KLoadedFile& file : m_vecLoadedFiles)
        {
            const char* pszPath = &m_vecLoadedPaths[file.uPathOffset];
            size_t uOffset = vecPaths.size();
            vecPaths.insert(vecPaths.end(), pszPath, pszPath + strlen(pszPath) + 1);
            file.uPathOffset = uOffset;
        }
        m_vecLoadedPaths.swap(vecPaths);
        m_uDeadPathBytes = 0;
    }
    catch (const std::bad_alloc&)
    {
        // Only reserve can fail, before any offset changed: the buffer stays as it was.
    }
}
