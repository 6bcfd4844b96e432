// Scripts reading and writing members of bound objects, and the text form of an object box.
// Every failure is reported with a traceback and gives the script nothing; none raises.
#include "Script.h"

#include <stdio.h>

#include "LuaClass.h"
#include "luna/ClassRecord.h"
#include "luna/MemberAccess.h"
#include "luna/MethodCache.h"
#include "luna/ObjectBox.h"
#include "core/CallDepth.h"
#include "core/ExceptionBoundary.h"
#include "core/Refusal.h"

namespace
{
// The accessors are host code: an exception they throw becomes a Lua error.   [-0, +0, e]
KLunaBase::KLuaValue CallGetter(lua_State* L, const KLunaBase::KLuaData* pLuaData,
                                KLunaBase* pObject)
{
    KLunaBase::KLuaValue value = {0, NULL};
    KHostFault fault;
    if (!RunHostCode([&] { value = pLuaData->pfnGet(pObject); }, fault))
        RaiseHostFault(L, fault);
    return value;
}

void CallSetter(lua_State* L, const KLunaBase::KLuaData* pLuaData, KLunaBase* pObject,
                KLunaBase::KLuaValue value)
{
    KHostFault fault;
    if (!RunHostCode([&] { pLuaData->pfnSet(pObject, value); }, fault))
        RaiseHostFault(L, fault);
}

// A typed member's push and store (LuaMembers.h) run the accessors too.   [-0, +1, e]
int CallPush(lua_State* L, const KLunaBase::KLuaData* pLuaData, KLunaBase* pObject)
{
    KHostFault fault;
    if (!RunHostCode([&] { pLuaData->pfnPush(L, pObject); }, fault))
        RaiseHostFault(L, fault);
    return 1;
}

int CallStore(lua_State* L, int nIndex, const KLunaBase::KLuaData* pLuaData, KLunaBase* pObject)
{
    int nStored = 0;
    KHostFault fault;
    if (!RunHostCode([&] { nStored = pLuaData->pfnStore(L, nIndex, pObject); }, fault))
        RaiseHostFault(L, fault);
    return nStored;
}

// Calls the getter and pushes its value as the member's kind says. 0, without calling the
// getter, for a kind that has no script value.   [-0, +(1|0), m]
int PushMemberValue(lua_State* L, const KLunaBase::KLuaData* pLuaData, KLunaBase* pObject)
{
    if (pLuaData->pfnPush)
        return CallPush(L, pLuaData, pObject);
    switch (pLuaData->nType)
    {
    case KLunaBase::KE_LUNA_INTEGER:
    case KLunaBase::KE_LUNA_ENUM:
        lua_pushinteger(L, CallGetter(L, pLuaData, pObject).nValue);
        return 1;
    case KLunaBase::KE_LUNA_DWORD:
        lua_pushnumber(L, static_cast<unsigned int>(CallGetter(L, pLuaData, pObject).nValue));
        return 1;
    case KLunaBase::KE_LUNA_BOOL:
        lua_pushboolean(L, CallGetter(L, pLuaData, pObject).nValue != 0);
        return 1;
    case KLunaBase::KE_LUNA_STRING:
    {
        const char* pszValue = CallGetter(L, pLuaData, pObject).pszValue;
        if (pszValue)
            lua_pushstring(L, pszValue);
        else
            lua_pushnil(L);
        return 1;
    }
    default: return 0;
    }
}

// A number, or a numeric string, truncated toward zero, when it lies in [dMin, dMax]; 0 for
// anything else, NaN included.
int ToWholeNumber(lua_State* L, int nIndex, double dMin, double dMax, double* pdValue)
{
    // A number is taken as it is; only other values go through the numeric-string test.
    if (lua_type(L, nIndex) != LUA_TNUMBER && !lua_isnumber(L, nIndex))
        return 0;
    lua_Number dValue = lua_tonumber(L, nIndex);
    if (!(dValue > dMin - 1.0 && dValue < dMax + 1.0))
        return 0;
    *pdValue = static_cast<double>(static_cast<long long>(dValue));
    return 1;
}

// The value at nIndex as the member's kind takes it. 0 when the member cannot hold it.
int ToMemberValue(lua_State* L, int nIndex, int nType, KLunaBase::KLuaValue* pValue)
{
    double dValue = 0;
    switch (nType)
    {
    case KLunaBase::KE_LUNA_INTEGER:
    case KLunaBase::KE_LUNA_ENUM:
        if (!ToWholeNumber(L, nIndex, -2147483648.0, 2147483647.0, &dValue))
            return 0;
        pValue->nValue = static_cast<int>(dValue);
        return 1;
    case KLunaBase::KE_LUNA_DWORD:
        if (!ToWholeNumber(L, nIndex, 0.0, 4294967295.0, &dValue))
            return 0;
        pValue->nValue = static_cast<int>(static_cast<unsigned int>(dValue));
        return 1;
    case KLunaBase::KE_LUNA_BOOL: pValue->nValue = lua_toboolean(L, nIndex); return 1;
    case KLunaBase::KE_LUNA_STRING:
        // A number becomes its text; nil, tables and the rest have none to give.
        pValue->pszValue = lua_tolstring(L, nIndex, NULL);
        return pValue->pszValue != NULL;
    default: return 0;
    }
}

// Converts the value at nIndex as the member's kind says and calls the setter; nothing for a
// kind that has no script value. A value the member cannot hold is reported and the setter is
// not called, so the member keeps its value.   [-0, +0, m]
void SetMemberValue(lua_State* L, int nIndex, const KLunaBase::KLuaData* pLuaData,
                    KLunaBase* pObject, const char* pszClassName, const char* pszKey)
{
    if (pLuaData->pfnStore)
    {
        // The member's type decides, through its trait; a declared enumeration is named.
        if (CallStore(L, nIndex, pLuaData, pObject))
            return;
        if (pLuaData->pszParam)
            RefuseArgumentF(L, "[LUNA]<%s>:%s Error value refused: %s, %s expected!\n",
                            pszClassName, pszKey, luaL_typename(L, nIndex), pLuaData->pszParam);
        else
            RefuseArgumentF(L, "[LUNA]<%s>:%s Error value refused: %s!\n", pszClassName, pszKey,
                            luaL_typename(L, nIndex));
        return;
    }
    if (pLuaData->nType < KLunaBase::KE_LUNA_INTEGER || pLuaData->nType > KLunaBase::KE_LUNA_BOOL)
        return;
    KLunaBase::KLuaValue value = {0, NULL};
    if (!ToMemberValue(L, nIndex, pLuaData->nType, &value))
    {
        RefuseArgumentF(L, "[LUNA]<%s>:%s Error value refused: %s!\n", pszClassName, pszKey,
                        luaL_typename(L, nIndex));
        return;
    }
    CallSetter(L, pLuaData, pObject, value);
}

} // namespace

namespace
{
// The body of LunaPushClassMember, kept in the member access functions of this file.
inline const char* PushClassMember(lua_State* L, const char* pszClassName)
{
    const char* pszKey = lua_tolstring(L, 2, NULL);
    if (!pszKey)
    {
        RefuseRequestF(L, "[LUNA]<%s> Error key is null.\n", pszClassName);
        return NULL;
    }
    // The metamethod's upvalue holds the class name as a Lua string, whose hash Lua keeps:
    // the same ordinary read of the global as by name, without hashing the name each time.
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_type(L, -1) != LUA_TSTRING)
    {
        lua_pop(L, 1);
        lua_pushstring(L, pszClassName);
    }
    lua_gettable(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return pszKey;
}
} // namespace

const char* LunaPushClassMember(lua_State* L, const char* pszClassName)
{
    return PushClassMember(L, pszClassName);
}

void LunaReportNoSelf(lua_State* L, int bDestroyed, const char* pszClassName, const char* pszKey,
                      const char* pszNoSelf)
{
    if (!bDestroyed)
    {
        RefuseRequestF(L, pszNoSelf, pszClassName, pszKey);
        return;
    }
    LunaDropScriptFields(L, 1);
    RefuseRequestF(L, "[LUNA]<%s>:%s Error object destroyed!\n", pszClassName,
                   pszKey ? pszKey : "?");
}

int LunaIndexFunction(lua_State* L, const char* pszClassName, const char* pszKey)
{
    if (lua_iscfunction(L, -1))
    {
        // Only a class that has static functions pays for telling them apart.
        if (!(LunaClassOptions(L) & LUNA_OPTION_STATICS) || !LunaIsStaticFunction(L, -1))
            return 1;
        RefuseRequestF(L, "[LUNA]<%s>:%s Error static function: call it on the class, %s.%s(...)\n",
                       pszClassName, pszKey, pszClassName, pszKey);
        return 0;
    }
    // A Lua function with an upvalue receives the box as its first; one without is a plain
    // function (function KUnit:Greet() ... end).
    if (!lua_getupvalue(L, -1, 1))
        return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 1);
    lua_setupvalue(L, -2, 1);
    return 1;
}

int LunaIndexMissing(lua_State* L, const char* pszClassName, const char* pszKey)
{
    // Only a key the class table does not hold at all is missing: any other value there is a
    // wrong entry, reported whatever the options.
    unsigned int uOptions = lua_isnil(L, -1) ? LunaClassOptions(L) : 0;
    if (uOptions & luahost::script_fields)
    {
        lua_pop(L, 1);
        LunaPushScriptField(L, 1, 2);
        return 1;
    }
    if (lua_isnil(L, -1) && LunaProbesQuiet(L, uOptions))
        return 1;
    RefuseRequestF(L, "[LUNA]<%s>:%s Error key not found!\n", pszClassName, pszKey);
    return 0;
}

void LunaNewIndexMissing(lua_State* L, const char* pszClassName, const char* pszKey,
                         const void* pvObject, int bDestroyed)
{
    if (!(LunaClassOptions(L) & luahost::script_fields))
    {
        RefuseRequestF(L, "[LUNA]<%s>:%s Error key not found!\n", pszClassName, pszKey);
        return;
    }
    // A function of the class keeps its name: a field would hide it from this object only.
    if (!lua_isnil(L, -1))
    {
        RefuseRequestF(L, "[LUNA]<%s>:%s Error read only!\n", pszClassName, pszKey);
        return;
    }
    if (!pvObject)
    {
        LunaReportNoSelf(L, bDestroyed, pszClassName, pszKey,
                         "[LUNA]<%s>:%s Error self not found\n");
        return;
    }
    LunaSetScriptField(L, 1, 2, 3);
}

int KLunaBase::_LuaTostring(lua_State* L, const KLunaClass* pClass)
{
    // The C library writes the pointer, as PUC Lua's %p does: LuaJIT's own %p writes other text
    // ("NULL" for "(nil)").
    char szPointer[32];
    snprintf(szPointer, sizeof(szPointer), "%p",
             static_cast<void*>(LunaBoxObject(L, 1, pClass, NULL)));
    lua_pushfstring(L, "Ptr:%s ClassName:%s", szPointer, pClass->pszName);
    return 1;
}

int KLunaBase::_LuaIndex(lua_State* L, const KLunaClass* pClass, lua_CFunction pfnDispatcher)
{
    int nTop = lua_gettop(L);
    const char* pszClassName = pClass->pszName;
    const char* pszKey = NULL;
    const KLuaData* pLuaData = NULL;
    int bDestroyed = 0;
    LUAHOST_ENTER_NATIVE(L); // getters and the reports' traceback may call back into Lua

    KLunaBase* pObject = LunaBoxObject(L, 1, pClass, &bDestroyed);
    if (!pObject)
    {
        LunaReportNoSelf(L, bDestroyed, pszClassName, lua_tolstring(L, 2, NULL),
                         "[LUNA]<%s> Error self not found\n");
        goto Exit0;
    }
    pszKey = PushClassMember(L, pszClassName);
    if (!pszKey)
        goto Exit0;
    if (pClass->pBase && lua_isnil(L, -1))
        LunaPushInheritedMember(L, pClass, 2);

    // A function a script (or the host, as a typed method) stored in the class table. A C
    // function of a class without static functions goes as it is, at once.
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        if ((lua_iscfunction(L, -1) && !(LunaClassOptions(L) & LUNA_OPTION_STATICS)) ||
            LunaIndexFunction(L, pszClassName, pszKey))
            goto Exit1;
        goto Exit0;
    }

    pLuaData = GetLuaData(L, -1, pClass);
    if (!pLuaData)
    {
        if (LunaIndexMissing(L, pszClassName, pszKey))
            goto Exit1;
        goto Exit0;
    }

    if (pLuaData->nType == KE_LUNA_FUNC)
    {
        // The dispatcher takes the object from the box, the third upvalue, so that a closure
        // kept after its box went out of reach still has the box's memory, and one kept after
        // the host destroyed the object finds it gone. The box keeps the closure for the next
        // read.
        LunaPushMethodClosure(L, 1, pObject, pLuaData, pfnDispatcher);
        goto Exit1;
    }

    if (!pLuaData->pfnGet)
    {
        RefuseRequestF(L, "[LUNA]<%s>:%s Error can't read!\n", pszClassName, pszKey);
        goto Exit0;
    }
    if (PushMemberValue(L, pLuaData, pObject))
        goto Exit1;
Exit0:
    lua_settop(L, nTop);
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
Exit1:
    LUAHOST_LEAVE_NATIVE(L);
    return 1;
}

int KLunaBase::_LuaNewIndex(lua_State* L, const KLunaClass* pClass)
{
    int nTop = lua_gettop(L);
    const char* pszClassName = pClass->pszName;
    const KLuaData* pLuaData = NULL;
    KLunaBase* pObject = NULL;
    int bDestroyed = 0;
    LUAHOST_ENTER_NATIVE(L); // setters and the reports' traceback may call back into Lua

    const char* pszKey = PushClassMember(L, pszClassName);
    if (!pszKey)
        goto Exit0;
    if (pClass->pBase && lua_isnil(L, -1))
        LunaPushInheritedMember(L, pClass, 2);

    // Functions that scripts stored in the class table count as not found: nothing is stored
    // through an object but the script fields of a class that takes them.
    pLuaData = GetLuaData(L, -1, pClass);
    if (!pLuaData)
    {
        pObject = LunaBoxObject(L, 1, pClass, &bDestroyed);
        LunaNewIndexMissing(L, pszClassName, pszKey, pObject, bDestroyed);
        goto Exit0;
    }
    if (pLuaData->nType == KE_LUNA_FUNC || !pLuaData->pfnSet)
    {
        RefuseRequestF(L, "[LUNA]<%s>:%s Error read only!\n", pszClassName, pszKey);
        goto Exit0;
    }
    pObject = LunaBoxObject(L, 1, pClass, &bDestroyed);
    if (!pObject)
    {
        LunaReportNoSelf(L, bDestroyed, pszClassName, pszKey,
                         "[LUNA]<%s>:%s Error self not found\n");
        goto Exit0;
    }
    SetMemberValue(L, 3, pLuaData, pObject, pszClassName, pszKey);
Exit0:
    lua_settop(L, nTop);
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}
