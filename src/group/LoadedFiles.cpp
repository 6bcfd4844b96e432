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

#include "group/GroupAccess.h"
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

void luahost::detail::group_access::sync_loaded_files(XLuaGroup& group)
{
    lua_State* L = group.m_Script.GetLuaState();
    KStateBlock* pBlock = L ? StateBlockOf(L) : NULL;
    // A state without a block (a host replaced its allocator) cannot tell: the record stays.
    if (!pBlock || pBlock->Group.bGroupFilesKept)
        return;
    // The first use in a fresh state: the files recorded belonged to the old one.
    group.m_vecLoadedFiles.clear();
    group.m_vecLoadedPaths.clear();
    group.m_uDeadPathBytes = 0;
    pBlock->Group.bGroupFilesKept = 1;
}

// The order of the record, for std::lower_bound (a template: the record's type is private).
template <typename TFile> static bool IdBelow(const TFile& file, unsigned long dwScriptID)
{
    return file.dwScriptID < dwScriptID;
}

const char* luahost::detail::group_access::loaded_path(XLuaGroup& group, unsigned long dwScriptID)
{
    sync_loaded_files(group);
    auto it = std::lower_bound(group.m_vecLoadedFiles.begin(), group.m_vecLoadedFiles.end(),
                               dwScriptID, IdBelow<KLoadedFile>);
    if (it == group.m_vecLoadedFiles.end() || it->dwScriptID != dwScriptID)
        return NULL;
    return &group.m_vecLoadedPaths[it->uPathOffset];
}

const char* luahost::detail::group_access::colliding_path(XLuaGroup& group,
                                                          unsigned long dwScriptID,
                                                          const char* pszPath)
{
    const char* pszHolder = loaded_path(group, dwScriptID);
    if (!pszHolder || IsSameScriptFile(pszHolder, pszPath))
        return NULL;
    return pszHolder;
}

void luahost::detail::group_access::report_collision(XLuaGroup& group, const char* pszPath,
                                                     unsigned long dwScriptID,
                                                     const char* pszHolder)
{
    luahost::write_log(luahost::owner_of(group), luahost::log_kind::script_report, LogType::Report,
                       "Script '%s' refused: its id %lu belongs to '%s'", pszPath, dwScriptID,
                       pszHolder);
}

int luahost::detail::group_access::add_loaded_file(XLuaGroup& group, unsigned long dwScriptID,
                                                   const char* pszPath)
{
    sync_loaded_files(group);
    auto it = std::lower_bound(group.m_vecLoadedFiles.begin(), group.m_vecLoadedFiles.end(),
                               dwScriptID, IdBelow<KLoadedFile>);
    if (it != group.m_vecLoadedFiles.end() && it->dwScriptID == dwScriptID)
        return 1;
    // reserve may move the elements: the place is kept as an index.
    size_t uAt = static_cast<size_t>(it - group.m_vecLoadedFiles.begin());
    size_t uOffset = group.m_vecLoadedPaths.size();
    size_t uLen = strlen(pszPath) + 1;
    try
    {
        // Room in both first: a failure must leave neither half-grown.
        ReserveMore(group.m_vecLoadedFiles, 1);
        ReserveMore(group.m_vecLoadedPaths, uLen);
    }
    catch (const std::bad_alloc&)
    {
        return LUAHOST_FAILED_CHECK(ReserveMore(group.m_vecLoadedFiles, 1)), 0;
    }
    group.m_vecLoadedPaths.insert(group.m_vecLoadedPaths.end(), pszPath, pszPath + uLen);
    group.m_vecLoadedFiles.insert(group.m_vecLoadedFiles.begin() + static_cast<ptrdiff_t>(uAt),
                                  KLoadedFile{dwScriptID, uOffset});
    group.m_uFileCount++;
    return 1;
}

void luahost::detail::group_access::remove_loaded_file(XLuaGroup& group, unsigned long dwScriptID)
{
    sync_loaded_files(group);
    auto it = std::lower_bound(group.m_vecLoadedFiles.begin(), group.m_vecLoadedFiles.end(),
                               dwScriptID, IdBelow<KLoadedFile>);
    if (it == group.m_vecLoadedFiles.end() || it->dwScriptID != dwScriptID)
        return;
    group.m_uDeadPathBytes += strlen(&group.m_vecLoadedPaths[it->uPathOffset]) + 1;
    group.m_vecLoadedFiles.erase(it);
    if (group.m_uFileCount)
        group.m_uFileCount--;

    // Compacted once more than half the buffer is unused, so that loading and freeing files
    // over and over does not grow it without end.
    size_t uLive = group.m_vecLoadedPaths.size() - group.m_uDeadPathBytes;
    if (group.m_uDeadPathBytes < DEAD_BYTES_MIN || group.m_uDeadPathBytes < uLive)
        return;
    try
    {
        std::vector<char> vecPaths;
        vecPaths.reserve(uLive);
        for (KLoadedFile& file : group.m_vecLoadedFiles)
        {
            const char* pszPath = &group.m_vecLoadedPaths[file.uPathOffset];
            size_t uOffset = vecPaths.size();
            vecPaths.insert(vecPaths.end(), pszPath, pszPath + strlen(pszPath) + 1);
            file.uPathOffset = uOffset;
        }
        group.m_vecLoadedPaths.swap(vecPaths);
        group.m_uDeadPathBytes = 0;
    }
    catch (const std::bad_alloc&)
    {
        // Only reserve can fail, before any offset changed: the buffer stays as it was.
    }
}
