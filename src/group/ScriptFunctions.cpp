// The group's script-side functions. Each finds the group anew through "_KScriptGroupThis"
// and takes its path from the first argument (a string, or a number's text).
#include "group/ScriptFunctions.h"

#include <string.h>

#include "Script.h"
#include "group/ScriptPath.h"
#include "platform/FailedCheck.h"
#include "core/LogLines.h"
#include "core/CallDepth.h"

namespace
{
const size_t LOG_LINE_MAX = 1023;

// With the group's confinement on, a path that would leave the working folder is refused
// with a report at the script's position. 1 when the load may go on.
int IsLoadAllowed(lua_State* L, XLuaGroup* pGroup, const char* pszFunction, const char* pszFileName)
{
    if (!pGroup->GetConfinePaths())
        return 1;
    const char* pszEscape = ScriptPathEscape(pszFileName);
    if (!pszEscape)
        return 1;
    luahost::report(L, luahost::log_kind::refused_argument, "[script] %s('%s') refused: %s",
                    pszFunction, pszFileName, pszEscape);
    return 0;
}
} // namespace

int LuaInclude(lua_State* L)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(L);
    const char* pszFileName = lua_tolstring(L, 1, NULL);
    if (!pGroup)
        return FailedCheck("pGroup", LUAHOST_SRC_GROUP, __LINE__, "LuaInclude"), 0;
    if (!pszFileName)
        return FailedCheck("pszFileName", LUAHOST_SRC_GROUP, __LINE__, "LuaInclude"), 0;
    if (!IsLoadAllowed(L, pGroup, "Require", pszFileName))
        return 0;

    LUAHOST_ENTER_NATIVE(L);
    if (!pGroup->IsScriptLoaded(pszFileName))
        pGroup->LoadScript(pszFileName);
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
    if (!IsLoadAllowed(L, pGroup, "DoScript", pszFileName))
        return 0;

    LUAHOST_ENTER_NATIVE(L);
    pGroup->LoadScript(pszFileName);
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}

int LuaImport(lua_State* L)
{
    XLuaGroup* pGroup = XLuaGroup::GetThis(L);
    const char* pszFileName = lua_tolstring(L, 1, NULL);
    KScriptPath path;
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
    if (!IsLoadAllowed(L, pGroup, "Import", pszFileName))
        goto Exit0;
    // The id of the file as the loads spell it; the warning about a leading separator comes
    // from the loads themselves.
    ResolveScriptPath(pszFileName, NULL, &path);
    if (!path.dwScriptID)
    {
        FailedCheck("dwScriptID", LUAHOST_SRC_GROUP, __LINE__, "LuaImport");
        goto Exit0;
    }

    // Through the group: a path whose id another file holds is not loaded, and a file that a
    // reloading pass has yet to reload is loaded first.
    bLoaded = pGroup->IsScriptLoaded(pszFileName);
    if (!bLoaded)
    {
        LUAHOST_ENTER_NATIVE(L);
        bLoaded = pGroup->LoadScript(pszFileName);
        LUAHOST_LEAVE_NATIVE(L);
    }
    if (!bLoaded)
    {
        FailedCheck("bRetCode", LUAHOST_SRC_GROUP, __LINE__, "LuaImport");
        goto Exit0;
    }
    pGroup->GetScriptEnv(pszFileName);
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

    if (pGroup)
        pGroup->FreeScript(pszFileName);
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
