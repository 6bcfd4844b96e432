// Typed values: reads and writes of paths, handles made from C++ values and read as C++
// types, and handles on a group file's environment; each runs as a host entry.
#include "LuaTyped.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"
#include "core/StateBlock.h"
#include "typed/TypedEntry.h"

namespace
{
using LuaTypedDetail::KMismatch;
using LuaTypedDetail::KValueJob;

// The state of an entry on sc, with room for a few values; null after a failed check.
lua_State* EntryState(XLuaScript& sc, const char* pszFunction)
{
    lua_State* L = sc.GetLuaState();
    if (!L)
        return luahost::failed_check_at("m_pLuaState", luahost::source_file_name(__FILE__),
                                        __LINE__, pszFunction),
               nullptr;
    // The bodies push onto this stack without checking again, so the room is secured here, before
    // any of them runs.
    if (!lua_checkstack(L, 8))
        return luahost::failed_check_at("lua_checkstack(L, 8)", luahost::source_file_name(__FILE__),
                                        __LINE__, pszFunction),
               nullptr;
    return L;
}

// Walks from the globals table to the value, converts it into job.pvOut and returns 1 only if both
// succeed. Each way out restores the stack height found on entry.
int GetBody(lua_State* L, KStateBlock* pBlock, const KValueJob& job)
{
    int nTop = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    // The 0 for bMethod refuses a final ':' step, so the walk leaves one value and no owner beside
    // it. The null pfnStore makes it a read.
    KPathWalk walk = {job.pszPath, 0, NULL, NULL, 0, NULL, 0};
    if (!WalkPath(L, pBlock, walk))
    {
        // A walk that failed on a raised error has already logged it and leaves pszMissing null;
        // only a nil met before the end of the path still needs a report.
        if (walk.pszMissing)
            ReportMissingStep(L, pBlock, walk, "get");
        return lua_settop(L, nTop), 0;
    }
    KMismatch m; // set by the read when a value does not fit
    // The walk put its value in the slot of the globals table: with nTop 3, the globals went to
    // index 4 and the value is read from index 4.
    int nBad = job.pfnRead(L, nTop + 1, job.pvOut, &m);
    // A single value has no result number, so a positive position becomes 0, which RefuseValue
    // words as "value of <path>". A negative one stays -1, its code for running out of memory.
    if (nBad)
        RefuseValue(L, pBlock, job.pszPath, nBad < 0 ? -1 : 0, m);
    lua_settop(L, nTop);
    return nBad == 0;
}

int SetBody(lua_State* L, KStateBlock* pBlock, const KValueJob& job)
{
    int nTop = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    // With pfnStore set, the walk reads every name but the last and stores under that one: for
    // "a.b.c" it reads a and b, then sets c to what pfnPush pushes.
    KPathWalk walk = {job.pszPath, 0, job.pfnPush, job.pvValue, 0, NULL, 0};
    int bStored = WalkPath(L, pBlock, walk);
    if (!bStored && walk.pszMissing)
        ReportMissingStep(L, pBlock, walk, "set");
    lua_settop(L, nTop);
    return bStored;
}

// Expects pfnPush to leave one value. The handle takes its registry slot from a copy, so the
// pushed value is still there to pop. If no slot could be taken, pRef receives an empty handle.
void MakeRefBody(lua_State* L, LuaTypedDetail::TPushValues pfnPush, const void* pvValue,
                 XLuaRef* pRef)
{
    pfnPush(L, pvValue);
    *pRef = XLuaRef(L, -1);
    lua_pop(L, 1);
}

int ReadRefBody(lua_State* L, const XLuaRef& ref, LuaTypedDetail::TReadValues pfnRead, void* pvOut)
{
    int nTop = lua_gettop(L);
    ref.Push(L);
    // An invalid handle, or one of another state, pushes nil, so the reader always has a value at
    // nTop + 1. The null mismatch means a misfit is not described or reported, only returned as 0.
    int nBad = pfnRead(L, nTop + 1, pvOut, nullptr);
    lua_settop(L, nTop);
    return nBad == 0;
}

void ScriptEnvBody(lua_State* L, XLuaGroup& group, const char* pszFile, XLuaRef* pRef)
{
    int nTop = lua_gettop(L);
    group.GetScriptEnv(pszFile);
    if (lua_istable(L, -1))
        *pRef = XLuaRef(L, -1);
    else
        XLuaScript::OutPutErrMsgF(L, "[script]script \"%s\" not loaded!", pszFile);
    // Cuts back to the saved height, whichever branch ran; a handle made above keeps its table
    // alive through the registry, not the stack.
    lua_settop(L, nTop);
}
} // namespace

namespace LuaTypedDetail
{
int RunGet(XLuaScript& sc, const KValueJob& job)
{
    lua_State* L = EntryState(sc, "LuaGet");
    if (!L)
        return 0;
    if (!job.pszPath)
        return luahost::failed_check_at("pszPath", luahost::source_file_name(__FILE__), __LINE__,
                                        "LuaGet"),
               0;
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, pBlock, "LuaGet", nTop, 0, nRet = GetBody(L, pBlock, job));
    return nRet;
}

int RunSet(XLuaScript& sc, const KValueJob& job)
{
    lua_State* L = EntryState(sc, "LuaSet");
    if (!L)
        return 0;
    if (!job.pszPath)
        return luahost::failed_check_at("pszPath", luahost::source_file_name(__FILE__), __LINE__,
                                        "LuaSet"),
               0;
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, pBlock, "LuaSet", nTop, 0, nRet = SetBody(L, pBlock, job));
    return nRet;
}

// Returns 0 without a failed check when the handle is empty, its state is gone or that state has
// no owning script.
int ReadRef(const XLuaRef& ref, TReadValues pfnRead, void* pvOut)
{
    lua_State* pMain = ref.IsValid() ? ref.GetState() : NULL;
    KStateBlock* pBlock = pMain ? StateBlockOf(pMain) : NULL;
    if (!pBlock || !pBlock->pScript)
        return 0;
    // The thread the owner works on: inside a native, the one that called it.
    lua_State* L = pBlock->pScript->GetLuaState();
    if (!lua_checkstack(L, 4))
        return 0;
    int nTop = lua_gettop(L);
    int nRet = 0;
    // Reading a handle or a callback takes a registry slot, which can run out of memory.
    LUAHOST_GUARDED(L, pBlock, "XLuaRef::Get", nTop, 0, nRet = ReadRefBody(L, ref, pfnRead, pvOut));
    return nRet;
}

XLuaRef MakeRef(XLuaScript& sc, TPushValues pfnPush, const void* pvValue)
{
    XLuaRef ref;
    lua_State* L = EntryState(sc, "LuaMakeRef");
    if (!L)
        return ref;
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    LUAHOST_GUARDED(L, pBlock, "LuaMakeRef", nTop, XLuaRef(),
                    MakeRefBody(L, pfnPush, pvValue, &ref));
    return ref;
}
} // namespace LuaTypedDetail

// The handle comes back empty when the script has no state, pszFile is null or the group has no
// environment table for the file.
XLuaRef LuaGetScriptEnv(XLuaGroup& group, const char* pszFile)
{
    XLuaRef ref;
    lua_State* L = EntryState(*group.GetScript(), "LuaGetScriptEnv");
    if (!L)
        return ref;
    if (!pszFile)
        return luahost::failed_check_at("pszFile", luahost::source_file_name(__FILE__), __LINE__,
                                        "LuaGetScriptEnv"),
               XLuaRef();
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    LUAHOST_GUARDED(L, pBlock, "LuaGetScriptEnv", nTop, XLuaRef(),
                    ScriptEnvBody(L, group, pszFile, &ref));
    return ref;
}
