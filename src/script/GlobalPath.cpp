// Reading globals for the host: one name, or a dotted path with an optional final method.
#include "Script.h"

#include "core/ScriptAccess.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

int XLuaScript::GetGlobal(const char* pszName)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::GetGlobal"), 0;
    if (!pszName)
        return FailedCheck("pszName", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::GetGlobal"), 0;
    lua_State* L = m_pLuaState;
    int nRet = 0;
    LUAHOST_GUARDED(
        L, m_pBlock, "XLuaScript::GetGlobal", lua_gettop(L) + 1, 0,
        nRet = luahost::detail::script_access::get_field(*this, LUA_GLOBALSINDEX, pszName));
    return nRet;
}

int XLuaScript::GetGlobalF(const char* pszFullName)
{
    if (!pszFullName)
        return 0;
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::GetGlobalF"),
               0;

    lua_State* L = m_pLuaState;
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::GetGlobalF", nTop, 0,
                    nRet = luahost::detail::script_access::get_global_path(*this, pszFullName));
    return nRet;
}

int luahost::detail::script_access::get_global_path(XLuaScript& sc, const char* pszFullName)
{
    lua_State* L = sc.m_pLuaState;
    int nTop = lua_gettop(L);
    int nOwner = LUA_GLOBALSINDEX;
    int bMethod = 0;
    const char* pszCursor = pszFullName;
    char szNameBuf[100];

    for (;;)
    {
        size_t nNameLen = 0;
        for (; *pszCursor && *pszCursor != '.' && *pszCursor != ':'; pszCursor++)
        {
            if (*pszCursor == ' ')
                continue;
            szNameBuf[nNameLen++] = *pszCursor;
            if (!(nNameLen < sizeof(szNameBuf)))
            {
                FailedCheck("nNameLen < sizeof(szNameBuf)", LUAHOST_SRC_SCRIPT, __LINE__,
                            "XLuaScript::GetGlobalF");
                goto Exit0;
            }
        }
        szNameBuf[nNameLen] = '\0';

        // A step that raised is reported like a missing key: get_field left nil for it.
        get_field(sc, nOwner, szNameBuf);
        if (lua_isnil(L, -1))
        {
            XLuaScript::OutPutErrMsgF(L, "[script]key \"%s\" not found when get \"%s\"!", szNameBuf,
                                      pszFullName);
            goto Exit0;
        }
        // Only the owner and the value just read are needed: a long path cannot exhaust the stack.
        if (lua_gettop(L) > nTop + 2)
            lua_remove(L, nTop + 1);
        nOwner = -1;

        if (*pszCursor == '\0')
            break;
        if (bMethod)
        {
            FailedCheck("!bMethod", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::GetGlobalF");
            goto Exit0;
        }
        bMethod = *pszCursor == ':';
        pszCursor++;
    }

    // Method path: the method, then its owner as the first argument. Otherwise the value alone.
    lua_insert(L, nTop + 1);
    lua_settop(L, bMethod ? nTop + 2 : nTop + 1);
    return bMethod ? 2 : 1;

Exit0:
    lua_settop(L, nTop);
    return 0;
}
