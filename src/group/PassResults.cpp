// What a directory load or LoadScriptTable pass did: loads that succeeded, and the paths of
// those that failed, bounded in count and length. The buffers keep a small room from pass to
// pass.
#include "Script.h"

#include <string.h>

#include <new>

#include "group/GroupAccess.h"
#include "group/ReserveMore.h"

namespace
{
// A list that held more than this gives its memory back when the next pass starts.
const size_t KEPT_PATH_BYTES = 64 * 1024;
} // namespace

void luahost::detail::group_access::begin_pass_results(XLuaGroup& group)
{
    group.m_nPassLoaded = 0;
    group.m_nPassFailed = 0;
    group.m_vecPassFailedPaths.clear();
    group.m_vecPassFailedOffsets.clear();
    if (group.m_vecPassFailedPaths.capacity() > KEPT_PATH_BYTES)
    {
        std::vector<char>().swap(group.m_vecPassFailedPaths);
        std::vector<size_t>().swap(group.m_vecPassFailedOffsets);
    }
}

void luahost::detail::group_access::end_pass_results(XLuaGroup& group)
{
    int nUnlisted = group.m_nPassFailed - static_cast<int>(group.m_vecPassFailedOffsets.size());
    if (nUnlisted > 0)
        Log(LogType::Warning, "%d failed loads of the pass not listed (the first %d are)",
            nUnlisted, static_cast<int>(group.m_vecPassFailedOffsets.size()));
}

void luahost::detail::group_access::count_pass_load(XLuaGroup& group, const char* pszPath,
                                                    int bLoaded)
{
    if (!group.m_bInLoadPass)
        return;
    if (bLoaded)
    {
        group.m_nPassLoaded++;
        return;
    }
    group.m_nPassFailed++;
    // Counted, not listed, past the bound: a script that fails loads in a loop makes the list
    // no longer.
    if (group.m_vecPassFailedOffsets.size() >=
        static_cast<size_t>(luahost::max_pass_failures_listed))
        return;
    size_t uOffset = group.m_vecPassFailedPaths.size();
    size_t uLen = strnlen(pszPath, luahost::max_script_path);
    try
    {
        ReserveMore(group.m_vecPassFailedOffsets, 1);
        ReserveMore(group.m_vecPassFailedPaths, uLen + 1);
        group.m_vecPassFailedPaths.insert(group.m_vecPassFailedPaths.end(), pszPath,
                                          pszPath + uLen);
        group.m_vecPassFailedPaths.push_back('\0');
    }
    catch (const std::bad_alloc&)
    {
        // Counted, not listed: GetPassFailedScript gives null for it and every later failure.
        group.m_vecPassFailedPaths.resize(uOffset);
        LUAHOST_FAILED_CHECK(ReserveMore(group.m_vecPassFailedPaths, uLen));
        return;
    }
    // The listed failures stay a prefix of the counted ones.
    if (group.m_vecPassFailedOffsets.size() + 1 == static_cast<size_t>(group.m_nPassFailed))
        group.m_vecPassFailedOffsets.push_back(uOffset);
    else
        group.m_vecPassFailedPaths.resize(uOffset);
}

const char* XLuaGroup::GetPassFailedScript(int nIndex) const
{
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_vecPassFailedOffsets.size())
        return NULL;
    return &m_vecPassFailedPaths[m_vecPassFailedOffsets[nIndex]];
}
