// Loading every ".lua" file of a directory, and the pending table it goes through.
//
// A directory walk and a pass over the pending table hold C++ state (the platform's walk, the
// directory text, the pass flag) while Lua runs. Each Lua step they take therefore runs inside
// lua_cpcall: even memory exhaustion cannot jump over them.
#include "Script.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "group/GroupAccess.h"
#include "group/ReserveMore.h"
#include "group/ScriptPath.h"
#include "platform/FailedCheck.h"
#include "platform/DirWalk.h"
#include "core/ErrorGuard.h"
#include "core/LogLines.h"
#include "sandbox/Budgets.h"
#include "core/StateBlock.h"

namespace
{
struct KScriptDirContext
{
    XLuaGroup* pGroup;
    int bSkipLoaded;
    int bReload;
    int nScriptCount;
    int nNotQueued; // files found once the pending table was full
};

// One file found by the walk, for the protected test of whether it is loaded.
struct KFoundFile
{
    XLuaGroup* pGroup;
    const char* pszPath;
    unsigned long dwScriptID;
    int bLoaded;
};

// Exactly ".lua" after the last '.' of the whole path.
int HasLuaExtension(const char* pszPath)
{
    const char* pszDot = strrchr(pszPath, '.');
    return pszDot && strcmp(pszDot, ".lua") == 0;
}

int IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Whether a folder is there to walk, as the walk takes its path: one trailing separator
// dropped, "" the working folder.
int IsFolder(const char* pszPath)
{
    std::string strFolder;
    try
    {
        strFolder = pszPath[0] ? pszPath : ".";
    }
    catch (const std::bad_alloc&)
    {
        return 1; // out of memory: the walk decides, finding nothing at worst
    }
    if (strFolder.size() > 1 && IsSeparator(strFolder.back()))
        strFolder.pop_back();
    struct stat st;
    return stat(strFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int QueueIsFull(size_t uQueued)
{
    return uQueued >= luahost::max_queued_scripts;
}

// Whether the budget of the entry running on L's state ran out.
int BudgetRanOut(lua_State* L)
{
    const KStateBlock* pBlock = StateBlockOf(L);
    return pBlock && pBlock->Budget.nExhausted;
}

// The tail of the pending table that is searched entry by entry holds at least this many.
const size_t PENDING_TAIL_MIN = 32;
// A pending table whose paths took more than this gives its memory back when emptied.
const size_t KEPT_PENDING_PATH_BYTES = 64 * 1024;

// The orders of the pending table, for the standard algorithms (templates: the entry's type is
// private).
template <typename TEntry> bool IdBelow(const TEntry& entry, unsigned long dwScriptID)
{
    return entry.dwScriptID < dwScriptID;
}
template <typename TEntry> bool IdAbove(unsigned long dwScriptID, const TEntry& entry)
{
    return dwScriptID < entry.dwScriptID;
}
template <typename TEntry> bool IdOrder(const TEntry& a, const TEntry& b)
{
    return a.dwScriptID < b.dwScriptID;
}

} // namespace

using luahost::detail::group_access;

// A loaded file is not freed here: it is marked, and its reload replaces the environment only
// once the new text compiled. Every file the walk does not skip is queued or counted failed.
int luahost::detail::group_access::script_file_callback(const char* pszPath, const char*,
                                                        void* pContext)
{
    KScriptDirContext* pDirContext = static_cast<KScriptDirContext*>(pContext);
    XLuaGroup* pGroup = pDirContext->pGroup;
    if (!pszPath || !HasLuaExtension(pszPath))
        return 1;

    // The walk reports paths under the folder in the group's spelling already: an absolute
    // folder's files keep their leading separator.
    KScriptPath path;
    NormaliseScriptPath(pszPath, &path);
    KFoundFile file = {pGroup, path.pszPath, path.dwScriptID, 0};
    lua_State* L = pGroup->m_Script.GetLuaState();
    // Whether the file is loaded matters only to the flags: with both 0 it is queued and
    // counted either way, and the pass finds it loaded.
    int bAsk = pDirContext->bSkipLoaded || pDirContext->bReload;
    if (L && path.dwScriptID && bAsk && lua_cpcall(L, lua_check_found_file, &file) != 0)
    {
        LogContainedError(L, "XLuaGroup::LoadScriptInDirectory");
        FailedCheck("lua_cpcall(L, CheckFoundFile, &file) == 0", LUAHOST_SRC_GROUP, __LINE__,
                    "ScriptFileCallback");
        count_pass_load(*pGroup, path.pszPath, 0);
        return 1;
    }
    if (file.bLoaded && pDirContext->bSkipLoaded)
        return 1;

    pDirContext->nScriptCount++;
    if (path.dwScriptID && QueueIsFull(pGroup->m_vecPending.size()))
        pDirContext->nNotQueued++;
    if (!queue_script(*pGroup, path.pszPath ? path.pszPath : pszPath, path.dwScriptID,
                      file.bLoaded && pDirContext->bReload))
        count_pass_load(*pGroup, path.pszPath ? path.pszPath : pszPath, 0);
    return 1;
}

int XLuaGroup::LoadScriptInDirectory(const char* pszPath, int bSkipLoaded, int bReload)
{
    if (!pszPath || !pszPath[0])
        return 0;
    // Emptying the pending table under a running pass would pull its entries away.
    if (m_bInLoadPass)
        return FailedCheck("!m_bInLoadPass", LUAHOST_SRC_GROUP, __LINE__,
                           "XLuaGroup::LoadScriptInDirectory"),
               0;

    const char* pszGiven = pszPath;
    if (IsSeparator(pszPath[0]))
    {
        luahost::write_log(luahost::owner_of(*this), luahost::log_kind::path_warning,
                           LogType::Warning, "Bad path name : %s", pszPath);
        pszPath++;
    }
    // "/abs/scripts" is "abs/scripts" here, which finds nothing where an absolute folder was
    // meant: a folder that is not there fails the load, with both spellings.
    if (!IsFolder(pszPath))
    {
        char szDir[1024];
        luahost::write_log(luahost::owner_of(*this), luahost::log_kind::script_report,
                           LogType::Report, "[Lua] folder '%s' not found (opened as '%s' in '%s')",
                           pszGiven, pszPath, getcwd(szDir, sizeof(szDir)) ? szDir : "(unknown)");
        return 0;
    }

    m_bInLoadPass = 1;
    group_access::begin_pass_results(*this);
    group_access::clear_pending(*this);
    KScriptDirContext context = {this, bSkipLoaded, bReload, 0, 0};
    {
        // The trailing separator goes from a copy on the stack: nothing to allocate, and so
        // nothing that could throw. A longer path than the copy holds is walked as given.
        char szDir[4096];
        const char* pszDir = pszPath;
        size_t uLen = strlen(pszPath);
        if (uLen && IsSeparator(pszPath[uLen - 1]))
        {
            luahost::write_log(luahost::owner_of(*this), luahost::log_kind::path_warning,
                               LogType::Warning, "Bad path name : %s", pszPath);
            if (uLen < sizeof(szDir))
            {
                memcpy(szDir, pszPath, uLen - 1);
                szDir[uLen - 1] = '\0';
                pszDir = szDir;
            }
        }
        luahost::detail::walk_dir(pszDir, group_access::script_file_callback, &context, 1, 0);
    }
    if (context.nNotQueued)
        Log(LogType::Warning, "%d scripts in path '%s' not queued: the pending table holds %zu",
            context.nNotQueued, pszPath, luahost::max_queued_scripts);
    group_access::load_script_table(*this);
    group_access::clear_pending(*this);
    m_bInLoadPass = 0;
    group_access::end_pass_results(*this);

    luahost::write_log(luahost::owner_of(*this), luahost::log_kind::summary, LogType::Info,
                       "%d scripts loaded in path '%s'!", context.nScriptCount, pszPath);
    return 1;
}

int XLuaGroup::LoadAllScript()
{
    return LoadScriptInDirectory(m_szScriptPath, 1, 0);
}

int XLuaGroup::SetLoadScript(const char* pszFileName)
{
    KScriptPath path;
    ResolveScriptPath(pszFileName ? pszFileName : "", "Bad file name", &path);
    if (path.dwScriptID && QueueIsFull(m_vecPending.size()) &&
        group_access::find_pending(*this, path.dwScriptID) == group_access::no_pending)
        Log(LogType::Warning, "Script '%s' not queued: %zu scripts are queued already",
            path.pszPath, m_vecPending.size());
    return group_access::queue_script(*this, path.pszPath, path.dwScriptID, 0);
}

int luahost::detail::group_access::queue_script(XLuaGroup& group, const char* pszPath,
                                                unsigned long dwScriptID, int bReload)
{
    if (!dwScriptID)
        return FailedCheck("dwScriptID", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::SetLoadScript"),
               0;
    // A different file that holds the id, loaded or queued first, keeps it.
    const char* pszHolder = colliding_path(group, dwScriptID, pszPath);
    size_t uQueued = find_pending(group, dwScriptID);
    if (!pszHolder && uQueued != no_pending &&
        !IsSameScriptFile(pending_path(group, uQueued), pszPath))
        pszHolder = pending_path(group, uQueued);
    if (pszHolder)
        return report_collision(group, pszPath, dwScriptID, pszHolder), 0;
    if (uQueued != no_pending)
    {
        KPendingScript& pending = group.m_vecPending[uQueued];
        if (bReload && !pending.bReload)
            group.m_uPendingReloads++;
        pending.bReload |= bReload;
        return 1;
    }
    if (QueueIsFull(group.m_vecPending.size()))
        return 0;
    // Out of memory the path is not queued.
    try
    {
        add_pending(group, dwScriptID, pszPath, bReload);
    }
    catch (const std::bad_alloc&)
    {
        return FailedCheck("m_mapLoadScript.emplace(dwScriptID, pszPath)", LUAHOST_SRC_GROUP,
                           __LINE__, "XLuaGroup::SetLoadScript"),
               0;
    }
    return 1;
}

size_t luahost::detail::group_access::find_pending(const XLuaGroup& group, unsigned long dwScriptID)
{
    const std::vector<KPendingScript>& vec = group.m_vecPending;
    auto itSorted = vec.begin() + static_cast<ptrdiff_t>(group.m_uPendingSorted);
    auto it = std::lower_bound(vec.begin(), itSorted, dwScriptID, IdBelow<KPendingScript>);
    if (it != itSorted && it->dwScriptID == dwScriptID)
        return static_cast<size_t>(it - vec.begin());
    for (size_t i = group.m_uPendingSorted; i < vec.size(); i++)
        if (vec[i].dwScriptID == dwScriptID)
            return i;
    return no_pending;
}

const char* luahost::detail::group_access::pending_path(const XLuaGroup& group, size_t uIndex)
{
    return &group.m_vecPendingPaths[group.m_vecPending[uIndex].uPathOffset];
}

void luahost::detail::group_access::add_pending(XLuaGroup& group, unsigned long dwScriptID,
                                                const char* pszPath, int bReload)
{
    std::vector<KPendingScript>& vec = group.m_vecPending;
    size_t uLen = strlen(pszPath) + 1;
    // Room in both first: a failure must leave neither half-grown.
    ReserveMore(vec, 1);
    ReserveMore(group.m_vecPendingPaths, uLen);
    vec.push_back(KPendingScript{dwScriptID, group.m_vecPendingPaths.size(), bReload});
    if (bReload)
        group.m_uPendingReloads++;
    group.m_vecPendingPaths.insert(group.m_vecPendingPaths.end(), pszPath, pszPath + uLen);
    // The tail is searched entry by entry: it is merged in once it outgrows a share of the
    // sorted part, which keeps both the searches and the merges cheap for a large table.
    size_t uTail = vec.size() - group.m_uPendingSorted;
    if (uTail > PENDING_TAIL_MIN + group.m_uPendingSorted / 64)
        merge_pending(group);
}

void luahost::detail::group_access::merge_pending(XLuaGroup& group)
{
    std::vector<KPendingScript>& vec = group.m_vecPending;
    auto itSorted = vec.begin() + static_cast<ptrdiff_t>(group.m_uPendingSorted);
    std::sort(itSorted, vec.end(), IdOrder<KPendingScript>);
    // Without memory for a buffer the merge works in place, more slowly: it never throws.
    std::inplace_merge(vec.begin(), itSorted, vec.end(), IdOrder<KPendingScript>);
    group.m_uPendingSorted = vec.size();
}

size_t luahost::detail::group_access::next_pending(XLuaGroup& group, unsigned long dwAfter)
{
    // A pass takes its steps in order: what scripts queued since the last one is merged in.
    if (group.m_uPendingSorted < group.m_vecPending.size())
        merge_pending(group);
    const std::vector<KPendingScript>& vec = group.m_vecPending;
    auto it = std::upper_bound(vec.begin(), vec.end(), dwAfter, IdAbove<KPendingScript>);
    return it != vec.end() ? static_cast<size_t>(it - vec.begin()) : no_pending;
}

void luahost::detail::group_access::clear_pending(XLuaGroup& group)
{
    group.m_vecPending.clear();
    group.m_vecPendingPaths.clear();
    group.m_uPendingSorted = 0;
    group.m_uPendingReloads = 0;
    // A table that held many paths gives its memory back.
    if (group.m_vecPendingPaths.capacity() > KEPT_PENDING_PATH_BYTES)
    {
        std::vector<KPendingScript>().swap(group.m_vecPending);
        std::vector<char>().swap(group.m_vecPendingPaths);
    }
}

int luahost::detail::group_access::lua_check_found_file(lua_State* L)
{
    KFoundFile* pFile = static_cast<KFoundFile*>(lua_touserdata(L, 1));
    pFile->bLoaded = is_loaded(*pFile->pGroup, pFile->pszPath, pFile->dwScriptID);
    return 0;
}

int luahost::detail::group_access::is_reload_pending(const XLuaGroup& group,
                                                     unsigned long dwScriptID)
{
    // Most passes reload nothing: no entry to look for then.
    if (!group.m_bInLoadPass || !group.m_uPendingReloads)
        return 0;
    size_t uQueued = find_pending(group, dwScriptID);
    return uQueued != no_pending && group.m_vecPending[uQueued].bReload;
}

int luahost::detail::group_access::take_reload_pending(XLuaGroup& group, unsigned long dwScriptID)
{
    if (!is_reload_pending(group, dwScriptID))
        return 0;
    group.m_vecPending[find_pending(group, dwScriptID)].bReload = 0;
    group.m_uPendingReloads--;
    return 1;
}

void XLuaGroup::LoadScriptTable()
{
    if (m_bInLoadPass)
        return FailedCheck("!m_bInLoadPass", LUAHOST_SRC_GROUP, __LINE__,
                           "XLuaGroup::LoadScriptTable");
    m_bInLoadPass = 1;
    group_access::begin_pass_results(*this);
    group_access::load_script_table(*this);
    m_bInLoadPass = 0;
    group_access::end_pass_results(*this);
}

void luahost::detail::group_access::load_script_table(XLuaGroup& group)
{
    // The whole pass is one entry into scripts: its budget holds for all its files.
    lua_State* pEntered = group.m_Script.GetLuaState();
    if (pEntered)
        EnterHostEntry(pEntered, StateBlockOf(pEntered));
    // Scripts may queue more paths while the pass runs, which can move the table's entries
    // and paths: the pass goes by id, each step to the least one above the last, so that ids
    // above the current one are still visited, and loads a copy of the path.
    int nUnloaded = 0;
    char szPath[luahost::max_script_path + 1];
    unsigned long dwLast = 0;
    for (size_t i = next_pending(group, 0); i != no_pending; i = next_pending(group, dwLast))
    {
        dwLast = group.m_vecPending[i].dwScriptID;
        if (!group.m_Script.GetLuaState())
            continue; // without a state nothing loads, as LoadScript says
        const char* pszQueued = pending_path(group, i);
        size_t uLen = strnlen(pszQueued, luahost::max_script_path);
        memcpy(szPath, pszQueued, uLen);
        szPath[uLen] = '\0';
        // The pass ends at its budget: the files left would each fail at their first
        // instruction, after costing their reading and compiling.
        if (group.m_Script.GetLuaState() == pEntered && BudgetRanOut(pEntered))
        {
            if (!is_loaded(group, szPath, dwLast))
            {
                count_pass_load(group, szPath, 0);
                nUnloaded++;
            }
            continue;
        }
        // A file the pass reloads counts as not loaded until then; the test runs in the load's
        // own protected call. The queued path is resolved already: resolving it again would
        // drop the separator of an absolute path a second time.
        load_resolved(group, szPath, szPath, dwLast, 1);
    }
    if (nUnloaded)
        Log(LogType::Warning, "%d scripts of the pass not loaded: its budget ran out", nUnloaded);
    // A script's native call may have closed the state, or opened a new one, during the pass:
    // the block is looked up again.
    if (pEntered && group.m_Script.GetLuaState() == pEntered)
        LeaveHostEntry(pEntered, StateBlockOf(pEntered));
}
