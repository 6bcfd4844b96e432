#include <algorithm>
#include <dirent.h>
#include <new>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Platform.h"
#include "platform/DirWalk.h"

namespace
{

// One name of a directory: where it begins in the walk's name buffer, and the type readdir gave
// for it (DT_UNKNOWN when the file system gives none).
struct DirEntry
{
    size_t uOffset;
    unsigned char byType;
};

struct WalkState
{
    std::string strRoot; // the directory as the caller gave it, narrow
    luahost::detail::walk_callback pfnCallback;
    void* pContext;
    int bRecursive;
    int bReportDirs;
    // The names of the folders being walked, each zero-terminated, and their entries: used as a
    // stack, each folder's below those of the folders it is in, so that the walk allocates
    // only while they grow.
    std::string strNames;
    std::vector<DirEntry> vecEntries;
};

enum EntryKind
{
    ENTRY_OTHER,
    ENTRY_FILE,
    ENTRY_DIR,
};

// Symlinks to regular files count as files; a symlink to a directory is neither reported nor
// entered, so a link back up the tree cannot make the walk loop.
EntryKind KindOf(const std::string& strPath)
{
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0)
        return ENTRY_OTHER;
    if (S_ISLNK(st.st_mode))
        return (stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? ENTRY_FILE : ENTRY_OTHER;
    if (S_ISREG(st.st_mode))
        return ENTRY_FILE;
    if (S_ISDIR(st.st_mode))
        return ENTRY_DIR;
    return ENTRY_OTHER;
}

// The kind readdir's type tells without a system call; a link, and an entry of a file system
// that gives no type, are looked at on disk.
EntryKind KindOf(const DirEntry& entry, const std::string& strPath)
{
    switch (entry.byType)
    {
    case DT_REG: return ENTRY_FILE;
    case DT_DIR: return ENTRY_DIR;
    case DT_LNK:
    case DT_UNKNOWN: return KindOf(strPath);
    default: return ENTRY_OTHER;
    }
}

// The names in one directory, appended to the walk's stack and sorted by their bytes so every
// walk reports in the same order. The directory is closed before any callback runs, so deep
// trees hold one descriptor at most.
bool ReadNames(WalkState& state, const std::string& strDir)
{
    DIR* pDir = opendir(strDir.c_str());
    if (!pDir)
        return false;
    const size_t uFirst = state.vecEntries.size();
    // Out of memory the directory is closed before the walk gives up.
    try
    {
        while (dirent* pEntry = readdir(pDir))
        {
            const char* pszName = pEntry->d_name;
            if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
                continue;
            state.vecEntries.push_back(DirEntry{state.strNames.size(), pEntry->d_type});
            state.strNames.append(pszName, strlen(pszName) + 1);
        }
    }
    catch (const std::bad_alloc&)
    {
        closedir(pDir);
        throw;
    }
    closedir(pDir);
    const char* pszNames = state.strNames.data();
    std::sort(state.vecEntries.begin() + static_cast<ptrdiff_t>(uFirst), state.vecEntries.end(),
              [pszNames](const DirEntry& a, const DirEntry& b)
              { return strcmp(pszNames + a.uOffset, pszNames + b.uOffset) < 0; });
    return true;
}

void Report(const WalkState& state, const std::string& strPath, const char* pszRelative)
{
    state.pfnCallback(strPath.c_str(), pszRelative, state.pContext);
}

// The host's wide callback behind the walk's narrow one.
struct WideCallback
{
    TTraverseCallback pfnCallback;
    void* pContext;
};

int ReportWide(const char* pszPath, const char* pszRelative, void* pContext)
{
    const WideCallback* pWide = static_cast<const WideCallback*>(pContext);
    XT2W szPath(pszPath, XENCODE_UTF8);
    XT2W szRelative(pszRelative, XENCODE_UTF8);
    if ((const wchar_t*)szPath && (const wchar_t*)szRelative)
        pWide->pfnCallback(szPath, szRelative, pWide->pContext);
    return 1;
}

// strRelative is empty for the root, else the path below the root without a leading '/'.
void WalkDir(WalkState& state, const std::string& strRelative)
{
    // One buffer holds the path of every entry in turn: the folder's path and a '/', then the
    // entry's name. Below the root's part and its '/' it is the path below the root.
    std::string strPath = state.strRoot;
    if (!strRelative.empty())
        strPath.append(1, '/').append(strRelative);
    const size_t uNames = state.strNames.size();
    const size_t uFirst = state.vecEntries.size();
    if (!ReadNames(state, strPath))
        return;
    const size_t uLast = state.vecEntries.size();
    strPath.append(1, '/');
    const size_t uFolder = strPath.size();
    const size_t uRelative = state.strRoot.size() + 1;

    // By index and offset: the walk of a subfolder grows the stack, which may move it.
    for (size_t i = uFirst; i < uLast; i++)
    {
        const DirEntry entry = state.vecEntries[i];
        strPath.resize(uFolder);
        strPath.append(state.strNames.data() + entry.uOffset);
        switch (KindOf(entry, strPath))
        {
        case ENTRY_FILE: Report(state, strPath, strPath.c_str() + uRelative); break;
        case ENTRY_DIR:
            if (state.bReportDirs)
                Report(state, strPath, strPath.c_str() + uRelative);
            if (state.bRecursive)
                WalkDir(state, strPath.substr(uRelative));
            break;
        case ENTRY_OTHER: break;
        }
    }
    state.vecEntries.resize(uFirst);
    state.strNames.resize(uNames);
}

} // namespace

void luahost::detail::walk_dir(const char* pszDir, walk_callback pfnCallback, void* pContext,
                               int bRecursive, int bReportDirs)
{
    if (!pszDir || !pfnCallback)
        return;
    // Out of memory part-way ends the walk early; nothing escapes to the caller.
    try
    {
        WalkState state = {
            std::string(pszDir),    pfnCallback, pContext, bRecursive, bReportDirs, std::string(),
            std::vector<DirEntry>()};
        WalkDir(state, std::string());
    }
    catch (const std::bad_alloc&)
    {
    }
}

void TraverseDir(const wchar_t* pszDir, TTraverseCallback pfnCallback, void* pContext,
                 int bRecursive, int bReportDirs)
{
    if (!pszDir || !pfnCallback)
        return;
    XW2T szDir(pszDir, XENCODE_UTF8);
    if (!(const char*)szDir)
        return;
    WideCallback wide = {pfnCallback, pContext};
    luahost::detail::walk_dir(szDir, ReportWide, &wide, bRecursive, bReportDirs);
}
