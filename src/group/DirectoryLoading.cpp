// Loading every ".lua" file of a directory, and the pending table it goes through.
//
// A directory walk and a pass over the pending table hold C++ state (the platform's walk, the
// directory text, the pass flag) while Lua runs. Each Lua step they take therefore runs inside
// lua_cpcall: even memory exhaustion cannot jump over them.
#include "Script.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "group/GroupAccess.h"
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
    if (path.dwScriptID && QueueIsFull(pGroup->m_mapLoadScript.size()))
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
    m_mapLoadScript.clear();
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
    m_mapLoadScript.clear();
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
    if (path.dwScriptID && QueueIsFull(m_mapLoadScript.size()) &&
        m_mapLoadScript.find(path.dwScriptID) == m_mapLoadScript.end())
        Log(LogType::Warning, "Script '%s' not queued: %zu scripts are queued already",
            path.pszPath, m_mapLoadScript.size());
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
    auto it = group.m_mapLoadScript.find(dwScriptID);
    if (!pszHolder && it != group.m_mapLoadScript.end() &&
        !IsSameScriptFile(it->second.strPath.c_str(), pszPath))
        pszHolder = it->second.strPath.c_str();
    if (pszHolder)
        return report_collision(group, pszPath, dwScriptID, pszHolder), 0;
    if (it != group.m_mapLoadScript.end())
    {
        it->second.bReload |= bReload;
        return 1;
    }
    if (QueueIsFull(group.m_mapLoadScript.size()))
        return 0;
    // Out of memory the path is not queued.
    try
    {
        group.m_mapLoadScript.emplace(dwScriptID, KPendingScript{pszPath, bReload});
    }
    catch (const std::bad_alloc&)
    {
        return FailedCheck("m_mapLoadScript.emplace(dwScriptID, pszPath)", LUAHOST_SRC_GROUP,
                           __LINE__, "XLuaGroup::SetLoadScript"),
               0;
    }
    return 1;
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
    if (!group.m_bInLoadPass)
        return 0;
    auto it = group.m_mapLoadScript.find(dwScriptID);
    return it != group.m_mapLoadScript.end() && it->second.bReload;
}

int luahost::detail::group_access::take_reload_pending(XLuaGroup& group, unsigned long dwScriptID)
{
    if (!is_reload_pending(group, dwScriptID))
        return 0;
    group.m_mapLoadScript.find(dwScriptID)->second.bReload = 0;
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
    // Scripts may queue more paths while the pass runs; std::map keeps the iterator valid and
    // ids above the current one are still visited.
    int nUnloaded = 0;
    for (auto it = group.m_mapLoadScript.begin(); it != group.m_mapLoadScript.end(); ++it)
    {
        if (!group.m_Script.GetLuaState())
            continue; // without a state nothing loads, as LoadScript says
        // The pass ends at its budget: the files left would each fail at their first
        // instruction, after costing their reading and compiling.
        if (group.m_Script.GetLuaState() == pEntered && BudgetRanOut(pEntered))
        {
            if (!is_loaded(group, it->second.strPath.c_str(), it->first))
            {
                count_pass_load(group, it->second.strPath.c_str(), 0);
                nUnloaded++;
            }
            continue;
        }
        // A file the pass reloads counts as not loaded until then; the test runs in the load's
        // own protected call. The queued path is resolved already: resolving it again would
        // drop the separator of an absolute path a second time.
        const char* pszPath = it->second.strPath.c_str();
        load_resolved(group, pszPath, pszPath, it->first, 1);
    }
    if (nUnloaded)
        Log(LogType::Warning, "%d scripts of the pass not loaded: its budget ran out", nUnloaded);
    // A script's native call may have closed the state, or opened a new one, during the pass:
    // the block is looked up again.
    if (pEntered && group.m_Script.GetLuaState() == pEntered)
        LeaveHostEntry(pEntered, StateBlockOf(pEntered));
}
