// Making host functions callable from scripts: plain C functions, and checked functions whose
// arguments are tested against a read format before the host function runs.
#include "Script.h"

#include "platform/FailedCheck.h"
#include "script/CallDepth.h"

namespace
{
// Pushes the global table pszTableName, first creating it (sized for nCount entries) when the
// global holds anything else. The new table replaces the old value by a raw store.
//   [-0, +1, e]
void PushTargetTable(lua_State* L, const char* pszTableName, unsigned long nCount)
{
    lua_getfield(L, LUA_GLOBALSINDEX, pszTableName);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, static_cast<int>(nCount));
    lua_pushstring(L, pszTableName);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// A plain entry becomes its C function without upvalues.   [-0, +1, m]
void PushEntryFunction(lua_State* L, const TScriptFunc& entry, lua_CFunction)
{
    lua_pushcclosure(L, entry.pfnFunc, 0);
}

// A checked entry becomes a closure of the shared dispatcher whose one upvalue is the entry
// itself: a call finds it without a lookup by name.   [-0, +1, m]
void PushEntryFunction(lua_State* L, const KSCRIPT_FUNCTION& entry, lua_CFunction pfnDispatcher)
{
    lua_pushlightuserdata(L, const_cast<KSCRIPT_FUNCTION*>(&entry));
    lua_pushcclosure(L, pfnDispatcher, 1);
}

// Stores one function per entry, in array order, in the global table pszTableName (created
// when needed); later entries win over earlier ones of the same name.   [-0, +0, e]
template <typename TEntry>
void FillFunctionTable(lua_State* L, const char* pszTableName, const TEntry* pEntries,
                       unsigned long nCount, lua_CFunction pfnDispatcher)
{
    int nTop = lua_gettop(L);
    PushTargetTable(L, pszTableName, nCount);
    for (unsigned long i = 0; i < nCount; i++)
    {
        lua_pushstring(L, pEntries[i].pszName);
        PushEntryFunction(L, pEntries[i], pfnDispatcher);
        lua_rawset(L, -3);
    }
    lua_settop(L, nTop);
}

// The checked call proper, on the stack of the calling thread: test, then run.
int RunCheckedFunction(XLuaScript* pScript, void* pvEntry)
{
    const KSCRIPT_FUNCTION* pScriptFunc = static_cast<const KSCRIPT_FUNCTION*>(pvEntry);
    if (pScriptFunc->pszParam && !pScript->CheckList(1, pScriptFunc->pszParam))
    {
        XLuaScript::OutPutErrMsgF(pScript->GetLuaState(),
                                  "[script] error param when call function %s(%s)",
                                  pScriptFunc->pszName, pScriptFunc->pszParam);
        return FailedCheck("false", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LuaFunction"), 0;
    }
    return pScriptFunc->pfnFunc(pScript);
}
} // namespace

int XLuaScript::RegisterGlobalFunction(const char* pszName, lua_CFunction pfnFunc)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::RegisterGlobalFunction"),
               0;
    lua_pushcclosure(m_pLuaState, pfnFunc, 0);
    lua_setfield(m_pLuaState, LUA_GLOBALSINDEX, pszName);
    return 1;
}

int XLuaScript::RegisterTableFunctions(const char* pszTableName, const TScriptFunc* pFuncs,
                                       unsigned long nCount)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::RegisterTableFunctions"),
               0;
    FillFunctionTable(m_pLuaState, pszTableName, pFuncs, nCount, NULL);
    return 1;
}

int XLuaScript::RegisterTableFunctions(const char* pszTableName, const KSCRIPT_FUNCTION* pFuncs,
                                       unsigned long nCount)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::RegisterTableFunctions"),
               0;
    FillFunctionTable(m_pLuaState, pszTableName, pFuncs, nCount, _LuaFunction);
    return 1;
}

int XLuaScript::_LuaFunction(lua_State* L)
{
    if (!L)
        return FailedCheck("L", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LuaFunction"), 0;
    if (!lua_checkstack(L, KD_N_BASE_CALL_STACK))
        return FailedCheck("lua_checkstack(L, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::_LuaFunction"),
               0;

    XLuaScript* pscThis = GetThis(L);
    if (!pscThis)
        return FailedCheck("pscThis", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LuaFunction"), 0;

    void* pScriptFunc = lua_touserdata(L, lua_upvalueindex(1));
    if (!pScriptFunc)
        return FailedCheck("pScriptFunc", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LuaFunction"),
               0;

    // From a coroutine the test and the host function must see the coroutine's own stack.
    LUAHOST_ENTER_NATIVE(L);
    int nResults = pscThis->_CallOnThread(L, RunCheckedFunction, pScriptFunc);
    LUAHOST_LEAVE_NATIVE(L);
    return nResults;
}
