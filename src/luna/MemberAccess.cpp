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
    // lua_tonumber gives 0 for a value that is no number: only a 0 is tested again.
    lua_Number dValue = lua_tonumber(L, nIndex);
    if (dValue == 0 && !lua_isnumber(L, nIndex))
        return 0;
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
                    KLunaBase* pObject, const char* pszClassName)
{
    if (pLuaData->pfnStore)
    {
        // The member's type decides, through its trait; a declared enumeration is named.
        if (CallStore(L, nIndex, pLuaData, pObject))
            return;
        if (pLuaData->pszParam)
            RefuseArgumentF(L, "[LUNA]<%s>:%s Error value refused: %s, %s expected!\n",
                            pszClassName, LunaKeyText(L), luaL_typename(L, nIndex),
                            pLuaData->pszParam);
        else
            RefuseArgumentF(L, "[LUNA]<%s>:%s Error value refused: %s!\n", pszClassName,
                            LunaKeyText(L), luaL_typename(L, nIndex));
        return;
    }
    if (pLuaData->nType < KLunaBase::KE_LUNA_INTEGER || pLuaData->nType > KLunaBase::KE_LUNA_BOOL)
        return;
    KLunaBase::KLuaValue value = {0, NULL};
    if (!ToMemberValue(L, nIndex, pLuaData->nType, &value))
    {
        RefuseArgumentF(L, "[LUNA]<%s>:%s Error value refused: %s!\n", pszClassName, LunaKeyText(L),
                        luaL_typename(L, nIndex));
        return;
    }
    CallSetter(L, pLuaData, pObject, value);
}

} // namespace

namespace
{
// The class name as a Lua string: the metamethod's upvalue, whose hash Lua keeps, so the name is
// not hashed on every access.   [-0, +1, m]
inline void PushClassName(lua_State* L, const char* pszClassName)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_type(L, -1) == LUA_TSTRING)
        return;
    lua_pop(L, 1);
    lua_pushstring(L, pszClassName);
}

// Both reads below are the ordinary reads of Lua, made raw first: a value the raw read finds is
// what the ordinary read gives, so only a miss in a table with a metatable, or a value that is
// no table, pays for the metamethods (or raises, as the ordinary read does).

// The global named after the class; 1 when it is a table.   [-0, +1, e]
inline int PushClassTable(lua_State* L, const char* pszClassName)
{
    // Any upvalue serves as the raw read's key: one that is no string (the debug library may
    // set it) finds nothing and takes the ordinary path, which reads by name.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_rawget(L, LUA_GLOBALSINDEX);
    int nType = lua_type(L, -1);
    if (nType == LUA_TNIL)
    {
        lua_pop(L, 1);
        PushClassName(L, pszClassName);
        lua_gettable(L, LUA_GLOBALSINDEX);
        nType = lua_type(L, -1);
    }
    return nType == LUA_TTABLE;
}

// The value on top (the class table, bTable: a table) under the key at index 2; the type of
// what it pushed.   [-0, +1, e]
inline int PushMemberOfTop(lua_State* L, int bTable)
{
    lua_pushvalue(L, 2);
    if (bTable)
    {
        lua_rawget(L, -2);
        int nType = lua_type(L, -1);
        if (nType != LUA_TNIL || !lua_getmetatable(L, -2))
            return nType;
        lua_pop(L, 2);
        lua_pushvalue(L, 2);
    }
    lua_gettable(L, -2);
    return lua_type(L, -1);
}

// The body of LunaPushClassMember, kept in the member access functions of this file: the
// global named after the class, as scripts left it, and its value under the key at index 2,
// whose type *pnType receives. The key's text is read only when the key is no string, which
// it then becomes: the callers read it with LunaKeyText for their reports.
inline const char* PushClassMember(lua_State* L, const char* pszClassName, int* pnType)
{
    const char* pszKey = "";
    if (lua_type(L, 2) != LUA_TSTRING)
    {
        pszKey = lua_tolstring(L, 2, NULL);
        if (!pszKey)
        {
            RefuseRequestF(L, "[LUNA]<%s> Error key is null.\n", pszClassName);
            return NULL;
        }
    }
    *pnType = PushMemberOfTop(L, PushClassTable(L, pszClassName));
    return pszKey;
}

// The same, the value looked up in the base classes' tables when the class's own has none.
inline const char* PushMemberOrInherited(lua_State* L, const KLunaBase::KLunaClass* pClass,
                                         int* pnType)
{
    const char* pszKey = PushClassMember(L, pClass->pszName, pnType);
    if (pszKey && *pnType == LUA_TNIL && pClass->pBase)
    {
        LunaPushInheritedMember(L, pClass, 2);
        *pnType = lua_type(L, -1);
    }
    return pszKey;
}

// The class's own descriptor on top, of type nType, as GetLuaData finds it.   [-0, +0, -]
inline const KLunaBase::KLuaData* DescriptorOnTop(lua_State* L, int nType,
                                                  const KLunaBase::KLunaClass* pClass)
{
    if (nType != LUA_TLIGHTUSERDATA)
        return NULL;
    return LunaFindDescriptor(pClass, lua_touserdata(L, -1));
}
} // namespace

int LunaPushClassMember(lua_State* L, const char* pszClassName)
{
    int nType = LUA_TNIL;
    return PushClassMember(L, pszClassName, &nType) != NULL;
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
    const char* pszClassName = pClass->pszName;
    const KLuaData* pLuaData = NULL;
    int bDestroyed = 0;
    int nType = LUA_TNIL;
    KStateBlock* pBlock = StateBlockOf(L);
    LUAHOST_ENTER_NATIVE_IN(L, pBlock); // getters and the reports' traceback may call back into Lua

    void* pvBox = NULL;
    KLunaBase* pObject = LunaBoxObjectAt(L, 1, pClass, &bDestroyed, &pvBox);
    if (!pObject)
    {
        LunaReportNoSelf(L, bDestroyed, pszClassName, lua_tolstring(L, 2, NULL),
                         "[LUNA]<%s> Error self not found\n");
        goto Exit0;
    }
    if (!PushMemberOrInherited(L, pClass, &nType))
        goto Exit0;

    // A function a script (or the host, as a typed method) stored in the class table. A C
    // function of a class without static functions goes as it is, at once.
    if (nType == LUA_TFUNCTION)
    {
        if ((lua_iscfunction(L, -1) && !(LunaClassOptions(L) & LUNA_OPTION_STATICS)) ||
            LunaIndexFunction(L, pszClassName, LunaKeyText(L)))
            goto Exit1;
        goto Exit0;
    }

    pLuaData = DescriptorOnTop(L, nType, pClass);
    if (!pLuaData)
    {
        if (LunaIndexMissing(L, pszClassName, LunaKeyText(L)))
            goto Exit1;
        goto Exit0;
    }

    if (pLuaData->nType == KE_LUNA_FUNC)
    {
        // The dispatcher takes the object from the box, the third upvalue, so that a closure
        // kept after its box went out of reach still has the box's memory, and one kept after
        // the host destroyed the object finds it gone. The box keeps the closure for the next
        // read.
        LunaPushMethodClosure(L, 1, pvBox, pObject, pClass, pLuaData, pfnDispatcher);
        goto Exit1;
    }

    if (!pLuaData->pfnGet)
    {
        RefuseRequestF(L, "[LUNA]<%s>:%s Error can't read!\n", pszClassName, LunaKeyText(L));
        goto Exit0;
    }
    if (PushMemberValue(L, pLuaData, pObject))
        goto Exit1;
Exit0:
    // What a refused access left on the stack goes with the call: it returns no value.
    LUAHOST_LEAVE_NATIVE_IN(pBlock);
    return 0;
Exit1:
    LUAHOST_LEAVE_NATIVE_IN(pBlock);
    return 1;
}

int KLunaBase::_LuaNewIndex(lua_State* L, const KLunaClass* pClass)
{
    const char* pszClassName = pClass->pszName;
    const KLuaData* pLuaData = NULL;
    KLunaBase* pObject = NULL;
    int bDestroyed = 0;
    KStateBlock* pBlock = StateBlockOf(L);
    LUAHOST_ENTER_NATIVE_IN(L, pBlock); // setters and the reports' traceback may call back into Lua

    int nType = LUA_TNIL;
    if (!PushMemberOrInherited(L, pClass, &nType))
        goto Exit0;

    // Functions that scripts stored in the class table count as not found: nothing is stored
    // through an object but the script fields of a class that takes them.
    pLuaData = DescriptorOnTop(L, nType, pClass);
    if (!pLuaData)
    {
        pObject = LunaBoxObject(L, 1, pClass, &bDestroyed);
        LunaNewIndexMissing(L, pszClassName, LunaKeyText(L), pObject, bDestroyed);
        goto Exit0;
    }
    if (pLuaData->nType == KE_LUNA_FUNC || !pLuaData->pfnSet)
    {
        RefuseRequestF(L, "[LUNA]<%s>:%s Error read only!\n", pszClassName, LunaKeyText(L));
        goto Exit0;
    }
    pObject = LunaBoxObject(L, 1, pClass, &bDestroyed);
    if (!pObject)
    {
        LunaReportNoSelf(L, bDestroyed, pszClassName, LunaKeyText(L),
                         "[LUNA]<%s>:%s Error self not found\n");
        goto Exit0;
    }
    SetMemberValue(L, 3, pLuaData, pObject, pszClassName);
Exit0:
    LUAHOST_LEAVE_NATIVE_IN(pBlock);
    return 0;
}
