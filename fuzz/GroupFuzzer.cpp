// Arbitrary files, paths and scripts through a group: the host writes files, loads, frees and
// queues them, loads directories, starts fresh states; the scripts it runs call Require,
// DoScript, Import and FreeScript with whatever paths they like. No crash, no sanitizer report,
// no Lua panic; the stack as on entry after every operation; a file count that never wraps;
// pass results that list every failure they count.
//
// Everything happens in a temporary folder this target makes, which is the working directory
// while an input runs. The group confines script-side loads to it; the paths the host side
// uses are kept inside it here; scripts get no io, os or package library. Files never hold
// precompiled chunks (Lua 5.1 does not verify them: such faults would be Lua's).
//
// An input is lines, one operation each: the first byte picks it, the rest (after one space)
// is its argument, for "w" a path, '|' and the file's text.
//   w path|text   write a file          r text   run text in the global environment
//   l path        LoadScript            f path   FreeScript
//   i path        IsScriptLoaded and GetScriptEnv
//   d path        LoadScriptInDirectory (a digit after the path picks the flags)
//   q path        SetLoadScript         t        LoadScriptTable
//   s             Setup: a fresh state
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FuzzBudget.h"
#include "FuzzClasses.h"
#include "core/StateBlock.h"

namespace
{
const char* const TARGET = "group_fuzzer";

const size_t INPUT_MAX = 16384;
// Per operation; the memory is what a state may hold beyond its start.
const KFuzzLimits LIMITS = {100000, 0.25, 32 << 20};
const size_t WRITE_PATH_MAX = 48;
const int OPS_MAX = 64;

char s_szRoot[256];

int Nothing(lua_State*)
{
    return 0;
}

// table[pszName] = nil for the table at nTable (LUA_GLOBALSINDEX or -1, the top).
void SetNil(lua_State* L, int nTable, const char* pszName)
{
    lua_pushnil(L);
    lua_setfield(L, nTable == -1 ? -2 : nTable, pszName);
}

// What scripts must not have: the world outside the folder, binary chunks, the hook that is
// the budget, and the pattern matcher, which backtracks and recurses without bound.
void Sandbox(lua_State* L)
{
    static const char* const s_apszGlobalsOut[] = {"io",         "os",      "package",  "require",
                                                   "module",     "dofile",  "loadfile", "load",
                                                   "loadstring", "newproxy"};
    for (const char* pszName : s_apszGlobalsOut)
        SetNil(L, LUA_GLOBALSINDEX, pszName);
    lua_pushcfunction(L, Nothing);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");

    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    for (const char* pszName : {"dump", "find", "match", "gmatch", "gsub"})
        SetNil(L, -1, pszName);
    lua_pop(L, 1);

    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    SetNil(L, -1, "sethook");
    SetNil(L, -1, "debug");
    lua_pop(L, 1);

    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_pushcclosure(L, GuardedResume, 1);
    lua_setfield(L, -2, "resume");
    SetNil(L, -1, "wrap");
    lua_pop(L, 1);
}

// A fresh state of the group: sandboxed, confined, its allocator bounded. The bound wraps the
// allocator behind the state's block, so the block stays where the library looks for it.
void PrepareGroup(XLuaGroup& group)
{
    lua_State* L = group.GetScript()->GetLuaState();
    if (!L)
        return;
    group.SetConfinePaths(1);
    Sandbox(L);
    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock)
        FuzzFail(TARGET, "a group's state has no block");
    BoundFuzzMemory(pBlock);
}

int RemoveOne(const char* pszPath, const struct stat*, int, struct FTW* pFtw)
{
    if (pFtw->level > 0)
        remove(pszPath);
    return 0;
}

void MakeRoot()
{
    snprintf(s_szRoot, sizeof(s_szRoot), "%s/luahost-group-fuzz-XXXXXX",
             getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    if (!mkdtemp(s_szRoot))
        FuzzFail(TARGET, "no temporary folder");
}

// The folder emptied at the end of the process too.
void RemoveRoot()
{
    nftw(s_szRoot, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    rmdir(s_szRoot);
}

// A path the fuzzer writes to: lower-case letters, digits, '_', '.', '/', at most three
// levels, never "..", never absolute.
std::string WritablePath(const std::string& strIn)
{
    std::string strPath;
    int nDepth = 0;
    for (char c : strIn)
    {
        if (strPath.size() >= WRITE_PATH_MAX)
            break;
        if (c == '/' || c == '\\')
        {
            if (strPath.empty() || strPath.back() == '/' || ++nDepth > 3)
                continue;
            strPath += '/';
        }
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')
            strPath += c;
        else if (c >= 'A' && c <= 'Z')
            strPath += static_cast<char>(c - 'A' + 'a');
    }
    while (strPath.find("..") != std::string::npos)
        strPath.replace(strPath.find(".."), 2, "_");
    while (!strPath.empty() && strPath.back() == '/')
        strPath.pop_back();
    return strPath.empty() ? "x.lua" : strPath;
}

void WriteFile(const std::string& strPath, const std::string& strText)
{
    for (size_t i = 0; i < strPath.size(); i++)
        if (strPath[i] == '/')
            mkdir(strPath.substr(0, i).c_str(), 0755);
    FILE* pFile = fopen(strPath.c_str(), "wb");
    if (!pFile)
        return;
    // Source text only: a precompiled chunk starts with the signature's escape byte.
    std::string strSource = strText;
    if (!strSource.empty() && strSource[0] == LUA_SIGNATURE[0])
        strSource[0] = ' ';
    fwrite(strSource.data(), 1, strSource.size(), pFile);
    fclose(pFile);
}

// Host paths may be anything that stays inside the folder once the group drops its one
// leading separator: no "..", no second leading separator.
bool IsInsidePath(const std::string& strPath)
{
    size_t uStart = !strPath.empty() && (strPath[0] == '/' || strPath[0] == '\\') ? 1 : 0;
    if (strPath.size() > uStart && strPath[uStart] == '/')
        return false;
    return strPath.find("..") == std::string::npos;
}

void CheckGroup(XLuaGroup& group, const char* pszAfter)
{
    lua_State* L = group.GetScript()->GetLuaState();
    if (L && lua_gettop(L) != 0)
        FuzzFail(TARGET, pszAfter);
    if (group.GetFileCount() > (1u << 24))
        FuzzFail(TARGET, "the file count wrapped");
}

void CheckPassResults(XLuaGroup& group)
{
    if (group.GetPassLoadedCount() < 0 || group.GetPassFailedCount() < 0)
        FuzzFail(TARGET, "a negative pass count");
    for (int i = 0; i < group.GetPassFailedCount(); i++)
        if (!group.GetPassFailedScript(i))
            FuzzFail(TARGET, "a counted failure is not listed");
    if (group.GetPassFailedScript(group.GetPassFailedCount()))
        FuzzFail(TARGET, "a failure is listed beyond the count");
}

// FreeScript, IsScriptLoaded and GetScriptEnv raise when memory runs out, as the Lua API
// does: they run protected, as a host whose allocator can fail runs them.
struct KQuery
{
    XLuaGroup* pGroup;
    const char* pszPath;
    int bFree;
    int nPushed;
};

int QueryBody(lua_State* L)
{
    KQuery* pQuery = static_cast<KQuery*>(lua_touserdata(L, 1));
    int nTop = lua_gettop(L);
    if (pQuery->bFree)
        pQuery->pGroup->FreeScript(pQuery->pszPath);
    else
    {
        pQuery->pGroup->IsScriptLoaded(pQuery->pszPath);
        pQuery->pGroup->GetScriptEnv(pQuery->pszPath);
    }
    pQuery->nPushed = lua_gettop(L) - nTop;
    return 0;
}

void RunQuery(XLuaGroup& group, const std::string& strPath, int bFree)
{
    lua_State* L = group.GetScript()->GetLuaState();
    if (!L)
        return;
    KQuery query = {&group, strPath.c_str(), bFree, 0};
    int nStatus = lua_cpcall(L, QueryBody, &query);
    if (nStatus != 0 && nStatus != LUA_ERRMEM)
        FuzzFail(TARGET, "a group query raised an error other than out of memory");
    if (nStatus == 0 && query.nPushed != (bFree ? 0 : 1))
        FuzzFail(TARGET, "FreeScript or GetScriptEnv left the wrong number of values");
    lua_settop(L, 0);
}

void RunOperation(XLuaGroup& group, char cOp, const std::string& strArg)
{
    lua_State* L = group.GetScript()->GetLuaState();
    RenewFuzzBudget(L, LIMITS);
    switch (cOp)
    {
    case 'w':
    {
        size_t uBar = strArg.find('|');
        std::string strPath = WritablePath(strArg.substr(0, uBar));
        WriteFile(strPath, uBar == std::string::npos ? std::string() : strArg.substr(uBar + 1));
        break;
    }
    case 'r':
        if (L)
            group.GetScript()->DoBuffer(strArg.c_str(), "fuzz");
        break;
    case 'l':
        if (IsInsidePath(strArg))
            group.LoadScript(strArg.c_str());
        break;
    case 'f': RunQuery(group, strArg, 1); break;
    case 'i': RunQuery(group, strArg, 0); break;
    case 'd':
    {
        std::string strDir = strArg;
        int nFlags = 0;
        if (!strDir.empty() && strDir.back() >= '0' && strDir.back() <= '9')
        {
            nFlags = strDir.back() - '0';
            strDir.pop_back();
        }
        if (strDir.empty())
            strDir = ".";
        if (IsInsidePath(strDir))
        {
            group.LoadScriptInDirectory(strDir.c_str(), nFlags & 1, (nFlags >> 1) & 1);
            CheckPassResults(group);
        }
        break;
    }
    case 'q':
        if (IsInsidePath(strArg))
            group.SetLoadScript(strArg.c_str());
        break;
    case 't':
        group.LoadScriptTable();
        CheckPassResults(group);
        break;
    case 's':
        group.Setup();
        PrepareGroup(group);
        break;
    default: break;
    }
    CheckGroup(group, "an operation did not restore the stack");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t uSize)
{
    static bool s_bReady = (FuzzQuietLog(), MakeRoot(), atexit(RemoveRoot), true);
    (void)s_bReady;
    if (uSize > INPUT_MAX)
        return 0;

    char szOldDir[4096];
    if (!getcwd(szOldDir, sizeof(szOldDir)) || chdir(s_szRoot) != 0)
        FuzzFail(TARGET, "cannot enter the temporary folder");
    {
        XLuaGroup group;
        PrepareGroup(group);
        const char* p = reinterpret_cast<const char*>(pbyData);
        const char* pszEnd = p + uSize;
        for (int nOps = 0; p < pszEnd && nOps < OPS_MAX; nOps++)
        {
            const char* pszLine = static_cast<const char*>(memchr(p, '\n', pszEnd - p));
            if (!pszLine)
                pszLine = pszEnd;
            const char* pszArg = p + 1;
            if (pszArg < pszLine && *pszArg == ' ')
                pszArg++;
            if (pszLine > p)
                RunOperation(group, *p, std::string(pszArg, pszLine));
            p = pszLine + 1;
        }
        // Closing frees through the bounded allocator, which still knows the real one.
        RenewFuzzBudget(NULL, LIMITS);
    }
    nftw(s_szRoot, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    if (chdir(szOldDir) != 0)
        FuzzFail(TARGET, "cannot leave the temporary folder");
    return 0;
}
