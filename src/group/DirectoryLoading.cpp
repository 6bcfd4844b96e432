// Loading every ".lua" file of a directory, and the pending table it goes through.
//
// A directory walk and a pass over the pending table hold C++ state (the platform's walk, the
// directory text, the pass flag) while Lua runs. Each Lua step they take therefore runs inside
// lua_cpcall: even memory exhaustion cannot jump over them.
#include "Script.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "platform/FailedCheck.h"

namespace
{
struct KScriptDirContext
{
    XLuaGroup* pGroup;
    int bSkipLoaded;
    int bReload;
    int nScriptCount;
};

// One file found by the walk, for the protected test of whether it is loaded.
struct KFoundFile
{
    const KScriptDirContext* pContext;
    const char* pszPath;
    int bSkip;
};

// One entry of the pending table, for the protected load.
struct KQueuedScript
{
    XLuaGroup* pGroup;
    const char* pszFileName;
};

// Exactly ".lua" after the last '.' of the whole path.
int HasLuaExtension(const char* pszPath)
{
    const char* pszDot = strrchr(pszPath, '.');
    return pszDot && strcmp(pszDot, ".lua") == 0;
}

int IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Protected body: applies the two flags to a found file that is loaded already.
int CheckFoundFile(lua_State* L)
{
    KFoundFile* pFile = static_cast<KFoundFile*>(lua_touserdata(L, 1));
    XLuaGroup* pGroup = pFile->pContext->pGroup;
    if (!pGroup->IsScriptLoaded(pFile->pszPath))
        return 0;
    if (pFile->pContext->bSkipLoaded)
        pFile->bSkip = 1;
    else if (pFile->pContext->bReload)
        pGroup->FreeScript(pFile->pszPath);
    return 0;
}

// Protected body: loads one queued path unless an earlier file of the pass loaded it.
int LoadQueuedScript(lua_State* L)
{
    KQueuedScript* pScript = static_cast<KQueuedScript*>(lua_touserdata(L, 1));
    if (!pScript->pGroup->IsScriptLoaded(pScript->pszFileName))
        pScript->pGroup->LoadScript(pScript->pszFileName);
    return 0;
}

int ScriptFileCallback(const wchar_t* pszFilePath, const wchar_t*, void* pContext)
{
    KScriptDirContext* pDirContext = static_cast<KScriptDirContext*>(pContext);
    XW2T szPath(pszFilePath, XENCODE_UTF8);
    const char* pszPath = szPath;
    if (!pszPath || !HasLuaExtension(pszPath))
        return 1;

    lua_State* L = pDirContext->pGroup->GetScript()->GetLuaState();
    if (L)
    {
        KFoundFile file = {pDirContext, pszPath, 0};
        if (lua_cpcall(L, CheckFoundFile, &file) != 0)
        {
            lua_pop(L, 1);
            return FailedCheck("lua_cpcall(L, CheckFoundFile, &file) == 0", LUAHOST_SRC_GROUP,
                               __LINE__, "ScriptFileCallback"),
                   1;
        }
        if (file.bSkip)
            return 1;
    }

    pDirContext->pGroup->SetLoadScript(pszPath);
    pDirContext->nScriptCount++;
    return 1;
}
} // namespace

int XLuaGroup::LoadScriptInDirectory(const char* pszPath, int bSkipLoaded, int bReload)
{
    if (!pszPath || !pszPath[0])
        return 0;
    // Emptying the pending table under a running pass would pull its entries away.
    if (m_bInLoadPass)
        return FailedCheck("!m_bInLoadPass", LUAHOST_SRC_GROUP, __LINE__,
                           "XLuaGroup::LoadScriptInDirectory"),
               0;

    if (IsSeparator(pszPath[0]))
    {
        Log(LogType::Warning, "Bad path name : %s", pszPath);
        pszPath++;
    }

    m_bInLoadPass = 1;
    m_mapLoadScript.clear();
    KScriptDirContext context = {this, bSkipLoaded, bReload, 0};
    {
        // The trailing separator goes from the wide copy: no narrow copy to allocate, and so
        // nothing that could throw.
        XT2W wszDir(pszPath, XENCODE_UTF8);
        wchar_t* pwszDir = wszDir;
        size_t uLen = pwszDir ? wcslen(pwszDir) : 0;
        if (uLen && IsSeparator(pwszDir[uLen - 1]))
        {
            Log(LogType::Warning, "Bad path name : %s", pszPath);
            pwszDir[uLen - 1] = L'\0';
        }
        if (pwszDir)
            TraverseDir(pwszDir, ScriptFileCallback, &context, 1, 0);
    }
    _LoadScriptTable();
    m_mapLoadScript.clear();
    m_bInLoadPass = 0;

    Log(LogType::Info, "%d scripts loaded in path '%s'!", context.nScriptCount, pszPath);
    return 1;
}

int XLuaGroup::LoadAllScript()
{
    return LoadScriptInDirectory(m_szScriptPath, 1, 0);
}

int XLuaGroup::SetLoadScript(const char* pszFileName)
{
    unsigned long dwScriptID = Lua_GetScriptID(pszFileName);
    if (!dwScriptID)
        return FailedCheck("dwScriptID", LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::SetLoadScript"),
               0;
    // try_emplace keeps the path queued first for an id. Out of memory the path is not queued.
    try
    {
        m_mapLoadScript.try_emplace(dwScriptID, pszFileName);
    }
    catch (const std::bad_alloc&)
    {
        return FailedCheck("m_mapLoadScript.try_emplace(dwScriptID, pszFileName)",
                           LUAHOST_SRC_GROUP, __LINE__, "XLuaGroup::SetLoadScript"),
               0;
    }
    return 1;
}

void XLuaGroup::LoadScriptTable()
{
    if (m_bInLoadPass)
        return FailedCheck("!m_bInLoadPass", LUAHOST_SRC_GROUP, __LINE__,
                           "XLuaGroup::LoadScriptTable");
    m_bInLoadPass = 1;
    _LoadScriptTable();
    m_bInLoadPass = 0;
}

void XLuaGroup::_LoadScriptTable()
{
    // Scripts may queue more paths while the pass runs; std::map keeps the iterator valid and
    // ids above the current one are still visited.
    for (auto it = m_mapLoadScript.begin(); it != m_mapLoadScript.end(); ++it)
    {
        lua_State* L = m_Script.GetLuaState();
        if (!L)
            continue; // without a state nothing loads, as LoadScript says
        KQueuedScript script = {this, it->second.c_str()};
        if (lua_cpcall(L, LoadQueuedScript, &script) != 0)
        {
            FailedCheck("lua_cpcall(L, LoadQueuedScript, &script) == 0", LUAHOST_SRC_GROUP,
                        __LINE__, "XLuaGroup::LoadScriptTable");
            lua_pop(L, 1);
        }
    }
}
