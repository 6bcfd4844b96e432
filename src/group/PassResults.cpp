// What a directory load or LoadScriptTable pass did: loads that succeeded, and the paths of
// those that failed. The buffers keep their room from pass to pass.
#include "Script.h"

#include <string.h>

#include <new>

#include "group/ReserveMore.h"

void XLuaGroup::_BeginPassResults()
{
    m_nPassLoaded = 0;
    m_nPassFailed = 0;
    m_vecPassFailedPaths.clear();
    m_vecPassFailedOffsets.clear();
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
    size_t uOffset = m_vecPassFailedPaths.size();
    size_t uLen = strlen(pszPath) + 1;
    try
    {
        ReserveMore(m_vecPassFailedOffsets, 1);
        ReserveMore(m_vecPassFailedPaths, uLen);
        m_vecPassFailedPaths.insert(m_vecPassFailedPaths.end(), pszPath, pszPath + uLen);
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
