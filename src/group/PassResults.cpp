// What a directory load or LoadScriptTable pass did: loads that succeeded, and the paths of
// those that failed, bounded in count and length. The buffers keep a small room from pass to
// pass.
#include "Script.h"

#include <string.h>

#include <new>

#include "group/ReserveMore.h"

namespace
{
// A list that held more than this gives its memory back when the next pass starts.
const size_t KEPT_PATH_BYTES = 64 * 1024;
} // namespace

void XLuaGroup::_BeginPassResults()
{
    m_nPassLoaded = 0;
    m_nPassFailed = 0;
    m_vecPassFailedPaths.clear();
    m_vecPassFailedOffsets.clear();
    if (m_vecPassFailedPaths.capacity() > KEPT_PATH_BYTES)
    {
        std::vector<char>().swap(m_vecPassFailedPaths);
        std::vector<size_t>().swap(m_vecPassFailedOffsets);
    }
}

void XLuaGroup::_EndPassResults()
{
    int nUnlisted = m_nPassFailed - static_cast<int>(m_vecPassFailedOffsets.size());
    if (nUnlisted > 0)
        Log(LogType::Warning, "%d failed loads of the pass not listed (the first %d are)",
            nUnlisted, static_cast<int>(m_vecPassFailedOffsets.size()));
}

void XLuaGroup::_CountPassLoad(const char* pszPath, int bLoaded)
{
    if (!m_bInLoadPass)
        return;
    if (bLoaded)
    {
        m_nPassLoaded++;
        return;
    }
    m_nPassFailed++;
    // Counted, not listed, past the bound: a script that fails loads in a loop makes the list
    // no longer.
    if (m_vecPassFailedOffsets.size() >= static_cast<size_t>(luahost::max_pass_failures_listed))
        return;
    size_t uOffset = m_vecPassFailedPaths.size();
    size_t uLen = strnlen(pszPath, luahost::max_script_path);
    try
    {
        ReserveMore(m_vecPassFailedOffsets, 1);
        ReserveMore(m_vecPassFailedPaths, uLen + 1);
        m_vecPassFailedPaths.insert(m_vecPassFailedPaths.end(), pszPath, pszPath + uLen);
        m_vecPassFailedPaths.push_back('\0');
    }
    catch (const std::bad_alloc&)
    {
        // Counted, not listed: GetPassFailedScript gives null for it and every later failure.
        m_vecPassFailedPaths.resize(uOffset);
        LUAHOST_FAILED_CHECK(ReserveMore(m_vecPassFailedPaths, uLen));
        return;
    }
    // The listed failures stay a prefix of the counted ones.
    if (m_vecPassFailedOffsets.size() + 1 == static_cast<size_t>(m_nPassFailed))
        m_vecPassFailedOffsets.push_back(uOffset);
    else
        m_vecPassFailedPaths.resize(uOffset);
}

const char* XLuaGroup::GetPassFailedScript(int nIndex) const
{
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_vecPassFailedOffsets.size())
        return NULL;
    return &m_vecPassFailedPaths[m_vecPassFailedOffsets[nIndex]];
}
