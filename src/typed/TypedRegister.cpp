// Typed registrations: a native stored under a global, a (nested) table or a bound class, run
// as a host entry.
#include "LuaTyped.h"

#include <string.h>

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"
#include "core/StateBlock.h"

namespace
{
using LuaTypedDetail::KRegisterJob;

// Replaces the table on top with the table at the dotted path pszPath[0, uLen) read from it,
// each step read as scripts read it (metamethods take part) and made, by a raw store, where it
// holds no table.   [-1, +1, e]
void WalkToTable(lua_State* L, const char* pszPath, size_t uLen)
{
    const char* p = pszPath;
    const char* pEnd = pszPath + uLen;
    for (;;)
    {
        const char* pDot = static_cast<const char*>(memchr(p, '.', static_cast<size_t>(pEnd - p)));
        if (!pDot)
            pDot = pEnd;
        lua_pushlstring(L, p, static_cast<size_t>(pDot - p));
        lua_pushvalue(L, -1);
        lua_gettable(L, -3);
        if (lua_istable(L, -1))
        {
            lua_remove(L, -2);
        }
        else
        {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_insert(L, -3);
            lua_rawset(L, -4);
        }
        lua_remove(L, -2);
        if (pDot == pEnd)
            return;
        p = pDot + 1;
    }
}

// Pushes the closure of job named pszOwner, cJoin, pszName and stores it, raw, as pszKey of the
// table on top, which it pops. 0 with the table popped when the closure was not made.
int StoreInTable(lua_State* L, const KRegisterJob& job, const char* pszOwner, char cJoin,
                 const char* pszKey)
{
    lua_pushstring(L, pszKey);
    if (!job.pfnPush(L, job.pvFn, pszOwner, cJoin, job.pszName))
        return lua_pop(L, 2), 0;
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
}

int RegisterBody(lua_State* L, const KRegisterJob& job)
{
    if (job.pszClass)
    {
        if (!LuaTypedDetail::PushClassTable(L, job.pszClass))
            return 0;
        return StoreInTable(L, job, job.pszClass, ':', job.pszName);
    }
    const char* pszLastDot = strrchr(job.pszName, '.');
    const char* pszKey = pszLastDot ? pszLastDot + 1 : job.pszName;
    if (!job.pszTable && !pszLastDot)
    {
        // A plain global: an ordinary assignment, as RegisterGlobalFunction makes.
        if (!job.pfnPush(L, job.pvFn, NULL, '.', job.pszName))
            return 0;
        lua_setfield(L, LUA_GLOBALSINDEX, job.pszName);
        return 1;
    }
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    if (job.pszTable)
        WalkToTable(L, job.pszTable, strlen(job.pszTable));
    if (pszLastDot)
        WalkToTable(L, job.pszName, static_cast<size_t>(pszLastDot - job.pszName));
    return StoreInTable(L, job, job.pszTable, '.', pszKey);
}
} // namespace

namespace LuaTypedDetail
{
int RunRegister(XLuaScript& sc, const KRegisterJob& job)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return luahost::failed_check_at("sc.GetLuaState()", luahost::source_file_name(__FILE__),
                                        __LINE__, job.pszFunction),
               0;
    if (!job.pszName || (!job.pszClass && job.pszTable && !job.pszTable[0]))
        return luahost::failed_check_at("pszName && (!pszTable || pszTable[0])",
                                        luahost::source_file_name(__FILE__), __LINE__,
                                        job.pszFunction),
               0;
    if (!lua_checkstack(L, 8))
        return luahost::failed_check_at("lua_checkstack(L, 8)", luahost::source_file_name(__FILE__),
                                        __LINE__, job.pszFunction),
               0;
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, pBlock, job.pszFunction, nTop, 0, nRet = RegisterBody(L, job));
    return nRet;
}
} // namespace LuaTypedDetail
