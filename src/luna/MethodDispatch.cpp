// Calling a method of a bound object through the closure that reading it made.
#include "Script.h"

#include "luna/ObjectBox.h"
#include "platform/FailedCheck.h"
#include "script/CallDepth.h"
#include "script/ExceptionBoundary.h"
#include "script/Refusal.h"

namespace
{
const char* const FUNCTION_NAME = "KLunaBase::_LuaDispatcher";

struct KMethodCall
{
    const char* pszClassName;
    KLunaBase* pObject;
    const KLunaBase::KLuaData* pLuaData;
};

// Methods are called with the colon (obj:Name(...)), which passes the box as argument 1, and
// their formats start with "o". A refused call whose first argument says it was made the other
// way gets a report telling how to call it.   [-0, +0, e]
int RefuseMethodArguments(lua_State* L, const KMethodCall* pCall)
{
    const char* pszParam = pCall->pLuaData->pszParam;
    const char* pszName = pCall->pLuaData->pszName;
    int bSelfFirst = KLunaBase::GetCObj(L, 1) == pCall->pObject;
    if (pszParam[0] == 'o' && !bSelfFirst)
        return RefuseArgumentF(L, "[LUNA]<%s>:%s Error param! Call it with a colon: obj:%s(...)\n",
                               pCall->pszClassName, pszName, pszName);
    if (pszParam[0] != 'o' && bSelfFirst)
        return RefuseArgumentF(L,
                               "[LUNA]<%s>:%s Error param! Its format \"%s\" does not take the "
                               "object: call it with a dot, obj.%s(...), or give the format a "
                               "leading \"o\"\n",
                               pCall->pszClassName, pszName, pszParam, pszName);
    return RefuseArgumentF(L, "[LUNA]<%s>:%s Error param!\n", pCall->pszClassName, pszName);
}

// Runs with the script object working on the stack of the thread that called the closure, so
// the parameter test looks at the same arguments the method reads.
int RunMethod(XLuaScript* pScript, void* pvCall)
{
    const KMethodCall* pCall = static_cast<const KMethodCall*>(pvCall);
    const KLunaBase::KLuaData* pLuaData = pCall->pLuaData;

    if (pLuaData->pszParam && !pScript->CheckList(1, pLuaData->pszParam))
        return RefuseMethodArguments(pScript->GetLuaState(), pCall);
    int nRet = 0;
    KHostFault fault;
    if (!RunHostCode([&] { nRet = pLuaData->pfnFunc(pCall->pObject, pScript); }, fault))
        return RaiseHostFault(pScript->GetLuaState(), fault);
    // A negative count would read as a yield, one above the stack as values below the call.
    if (static_cast<unsigned int>(nRet) >
        static_cast<unsigned int>(lua_gettop(pScript->GetLuaState())))
        return FailedCheck("nRet >= 0 && nRet <= lua_gettop(L)", LUAHOST_SRC_LUNA, __LINE__,
                           FUNCTION_NAME),
               0;
    return nRet;
}
} // namespace

int KLunaBase::_LuaDispatcher(lua_State* L, const KLunaClass* pClass)
{
    int nTop = 0;
    XLuaScript* psc = NULL;
    const char* pszClassName = pClass->pszName;
    int bDestroyed = 0;
    void* pvSelf = NULL;
    KMethodCall call = {pszClassName, NULL, NULL};

    if (!L)
        return FailedCheck("L", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    nTop = lua_gettop(L);
    LUAHOST_ENTER_NATIVE(L); // the reports below run the traceback, which may call back
    if (!lua_checkstack(L, KD_N_BASE_CALL_STACK))
    {
        FailedCheck("lua_checkstack(L, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_LUNA, __LINE__,
                    FUNCTION_NAME);
        goto Exit0;
    }

    pvSelf = lua_touserdata(L, lua_upvalueindex(1));
    if (!pvSelf || lua_type(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA)
    {
        RefuseRequestF(L, "[LUNA]<%s> Error self not found!\n", pszClassName);
        goto Exit0;
    }
    // The debug library can replace any upvalue: the descriptor must be one of the class's
    // own methods, and the object comes from the box, which must be one of the class's and
    // agree with the first upvalue.
    call.pLuaData = GetLuaData(L, lua_upvalueindex(2), pClass);
    if (!call.pLuaData || call.pLuaData->nType != KE_LUNA_FUNC || !call.pLuaData->pfnFunc)
    {
        RefuseRequestF(L, "[LUNA]<%s> Error index not found!\n", pszClassName);
        goto Exit0;
    }
    call.pObject = LunaBoxObject(L, lua_upvalueindex(3), pClass, &bDestroyed);
    if (!call.pObject || pvSelf != call.pObject)
    {
        if (bDestroyed)
            RefuseRequestF(L, "[LUNA]<%s>:%s Error object destroyed!\n", pszClassName,
                           call.pLuaData->pszName);
        else
            RefuseRequestF(L, "[LUNA]<%s> Error self not found!\n", pszClassName);
        goto Exit0;
    }
    psc = XLuaScript::GetThis(L);
    if (!psc)
    {
        FailedCheck("psc", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME);
        goto Exit0;
    }

    // A call from the script object's own thread runs directly; one from a coroutine runs with
    // the script object switched to that coroutine and back, also when the method raises.
    {
        int nResults = psc->_CallOnThread(L, RunMethod, &call);
        LUAHOST_LEAVE_NATIVE(L);
        return nResults;
    }
Exit0:
    lua_settop(L, nTop);
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}
