// The group's script-side functions. Each finds the group anew through its state and takes its
// path from the first argument (a string, or a number's text).
#include "group/ScriptFunctions.h"

#include <string.h>

#include "Script.h"
#include "group/GroupAccess.h"
#include "group/ScriptPath.h"
#include "platform/FailedCheck.h"
#include "core/LogLines.h"
#include "core/CallDepth.h"

namespace
{
const size_t LOG_LINE_MAX = 1023;
// The most of a script's path a report quotes.
const size_t SHOWN_PATH_MAX = 256;

// The path as a report shows it: cut, with "...", when it is long.
const char* ShownPath(const char* pszPath, char* pszBuf, size_t uBufSize)
{
    if (strlen(pszPath) <= SHOWN_PATH_MAX || uBufSize < SHOWN_PATH_MAX + 4)
        return pszPath;
    memcpy(pszBuf, pszPath, SHOWN_PATH_MAX);
    strcpy(pszBuf + SHOWN_PATH_MAX, "...");
    return pszBuf;
}

void ReportRefused(lua_State* L, const char* pszFunction, const char* pszFileName,
                   const char* pszReason)
{
    char szShown[SHOWN_PATH_MAX + 4];
    luahost::report(L, luahost::log_kind::refused_argument, "[script] %s('%s') refused: %s",
                    pszFunction, ShownPath(pszFileName, szShown, sizeof(szShown)), pszReason);
}
} // namespace

using luahost::detail::group_access;

// A path a script names, as the group takes it. Without confinement it goes to the group's
// operations as given, which resolve it as they resolve the host's paths. With confinement it
// is resolved here against the group's folder, refused when it leaves the folder, and then
// loaded, tested and freed in that spelling.
struct KGroupScriptSide
{
    XLuaGroup* pGroup;
    const char* pszGiven;
    int bConfined;
    KScriptPath Path; // the resolved path when confined

    // 1 when the load may go on; 0 after the report of a refusal.
    int Resolve(lua_State* L, const char* pszFunction)
    {
        bConfined = pGroup->GetConfinePaths();
        if (!bConfined)
            return 1;
        KScriptPath folder;
        Folder(&folder);
        if (!folder.pszPath)
            return ReportRefused(L, pszFunction, pszGiven, "the group's folder has no path"), 0;
        const char* pszEscape = ConfineScriptPath(folder.pszPath, pszGiven, &Path);
        if (pszEscape)
            return ReportRefused(L, pszFunction, pszGiven, pszEscape), 0;
        if (!Path.pszPath)
            return ReportRefused(L, pszFunction, pszGiven, "path too long"), 0;
        char szTarget[1024];
        if (LeadsOutOfFolder(folder.pszPath, Path.pszPath, szTarget, sizeof(szTarget)))
        {
            char szShown[SHOWN_PATH_MAX + 4];
            luahost::report(
                L, luahost::log_kind::refused_argument,
                "[script] %s('%s') refused: '%s' leads to '%s', outside the group's folder",
                pszFunction, ShownPath(pszGiven, szShown, sizeof(szShown)), Path.pszPath, szTarget);
            return 0;
        }
        return 1;
    }

    // The group's folder in its one spelling, without a trailing separator: "" for the working
    // folder.
    void Folder(KScriptPath* pFolder)
    {
        ResolveScriptPath(group_access::script_path(*pGroup), NULL, pFolder);
        if (!pFolder->pszPath)
            return;
        size_t uLen = strlen(pFolder->pszPath);
        if (uLen < 2 || (pFolder->pszPath[uLen - 1] != '/' && pFolder->pszPath[uLen - 1] != '\\'))
            return;
        if (pFolder->pszPath != pFolder->szBuf)
            strcpy(pFolder->szBuf, pFolder->pszPath);
        pFolder->szBuf[uLen - 1] = '\0';
        pFolder->pszPath = pFolder->szBuf;
    }

    int IsLoaded()
    {
        if (!bConfined)
            return pGroup->IsScriptLoaded(pszGiven);
        return Path.dwScriptID && group_access::is_loaded(*pGroup, Path.pszPath, Path.dwScriptID);
    }

    int Load()
    {
        if (!bConfined)
            return pGroup->LoadScript(pszGiven);
        return group_access::load_resolved(*pGroup, pszGiven, Path.pszPath, Path.dwScriptID);
    }

    void PushEnv()
    {
        if (!bConfined)
            return pGroup->GetScriptEnv(pszGiven);
        group_access::push_env_resolved(*pGroup, Path.pszPath, Path.dwScriptID);
    }

    void Free()
    {
        if (!bConfined)
            return pGroup->FreeScript(pszGiven);
        group_access::free_resolved(*pGroup, Path.pszPath, Path.dwScriptID);
    }
};

int LuaInclude(lua_State* L)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(L);
    const char* pszFileName = lua_tolstring(L, 1, NULL);
    if (!pGroup)
        return FailedCheck("pGroup", LUAHOST_SRC_GROUP, __LINE__, "LuaInclude"), 0;
    if (!pszFileName)
        return FailedCheck("pszFileName", LUAHOST_SRC_GROUP, __LINE__, "LuaInclude"), 0;
    KGroupScriptSide side = {pGroup, pszFileName, 0, {}};
    if (!side.Resolve(L, "Require"))
        return 0;

    LUAHOST_ENTER_NATIVE(L);
    if (!side.IsLoaded())
        side.Load();
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}

int LuaDoScript(lua_State* L)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(L);
    const char* pszFileName = lua_tolstring(L, 1, NULL);
    if (!pGroup)
        return FailedCheck("pGroup", LUAHOST_SRC_GROUP, __LINE__, "LuaDoScript"), 0;
    if (!pszFileName)
        return FailedCheck("pszFileName", LUAHOST_SRC_GROUP, __LINE__, "LuaDoScript"), 0;
    KGroupScriptSide side = {pGroup, pszFileName, 0, {}};
    if (!side.Resolve(L, "DoScript"))
        return 0;

    LUAHOST_ENTER_NATIVE(L);
    side.Load();
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}

int LuaImport(lua_State* L)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(L);
    const char* pszFileName = lua_tolstring(L, 1, NULL);
    KGroupScriptSide side = {pGroup, pszFileName, 0, {}};
    int bLoaded = 0;

    if (!pGroup)
    {
        FailedCheck("pGroup", LUAHOST_SRC_GROUP, __LINE__, "LuaImport");
        goto Exit0;
    }
    if (!pszFileName)
    {
        FailedCheck("pszFileName", LUAHOST_SRC_GROUP, __LINE__, "LuaImport");
        goto Exit0;
    }
    if (!pszFileName[0])
    {
        FailedCheck("pszFileName[0]", LUAHOST_SRC_GROUP, __LINE__, "LuaImport");
        goto Exit0;
    }
    if (!side.Resolve(L, "Import"))
        goto Exit0;
    // The id of the file as the loads spell it; the warning about a leading separator comes
    // from the loads themselves.
    if (!side.bConfined)
        ResolveScriptPath(pszFileName, NULL, &side.Path);
    if (!side.Path.dwScriptID)
    {
        FailedCheck("dwScriptID", LUAHOST_SRC_GROUP, __LINE__, "LuaImport");
        goto Exit0;
    }

    // Through the group: a path whose id another file holds is not loaded, and a file that a
    // reloading pass has yet to reload is loaded first.
    bLoaded = side.IsLoaded();
    if (!bLoaded)
    {
        LUAHOST_ENTER_NATIVE(L);
        bLoaded = side.Load();
        LUAHOST_LEAVE_NATIVE(L);
    }
    if (!bLoaded)
    {
        FailedCheck("bRetCode", LUAHOST_SRC_GROUP, __LINE__, "LuaImport");
        goto Exit0;
    }
    side.PushEnv();
    return 1;

Exit0:
    lua_pushnil(L);
    return 1;
}

int LuaFreeScript(lua_State* L)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(L);
    const char* pszFileName = lua_tolstring(L, 1, NULL);
    if (!pszFileName)
        return FailedCheck("pszFileName", LUAHOST_SRC_GROUP, __LINE__, "LuaFreeScript"), 0;

    KGroupScriptSide side = {pGroup, pszFileName, 0, {}};
    if (pGroup && side.Resolve(L, "FreeScript"))
        side.Free();
    return 0;
}

int LuaLog(lua_State* L)
{
    char szLine[LOG_LINE_MAX + 1];
    size_t uLen = 0;
    int nArgs = lua_gettop(L);

    for (int i = 1; i <= nArgs; i++)
    {
        // Up to the first zero byte; values without a text form (nil, booleans, tables) are
        // empty.
        const char* pszText = lua_tolstring(L, i, NULL);
        size_t uPart = pszText ? strlen(pszText) : 0;
        if (uPart > LOG_LINE_MAX - uLen)
            uPart = LOG_LINE_MAX - uLen;
        if (uPart)
            memcpy(szLine + uLen, pszText, uPart);
        uLen += uPart;
        if (i < nArgs && uLen < LOG_LINE_MAX)
            szLine[uLen++] = '\t';
    }
    szLine[uLen] = '\0';
    luahost::log_on(L, luahost::log_kind::script_log, LogType::Error, "%s", szLine);
    return 0;
}
