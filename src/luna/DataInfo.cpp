// "GetDataInfo": the description of one member of a bound class, as a table for scripts.
#include "Script.h"

#include "luna/ClassRecord.h"
#include "platform/FailedCheck.h"
#include "core/CallDepth.h"

namespace
{
const char* const FUNCTION_NAME = "KLunaBase::_LuaGetDataInfo";

// The kind's "Type" text; the fixed texts go in with their known length.   [-0, +1, m]
void PushTypeText(lua_State* L, int nType)
{
    switch (nType)
    {
    case KLunaBase::KE_LUNA_INTEGER: lua_pushliteral(L, "Integer"); break;
    case KLunaBase::KE_LUNA_STRING: lua_pushliteral(L, "String"); break;
    case KLunaBase::KE_LUNA_DWORD: lua_pushliteral(L, "Dword"); break;
    case KLunaBase::KE_LUNA_ENUM: lua_pushliteral(L, "Enum"); break;
    case KLunaBase::KE_LUNA_BOOL: lua_pushliteral(L, "Bool"); break;
    case KLunaBase::KE_LUNA_FUNC: lua_pushliteral(L, "Func"); break;
    case KLunaBase::KE_LUNA_CLASS: lua_pushliteral(L, "Class"); break;
    case KLunaBase::KE_LUNA_NUMBER: lua_pushliteral(L, "Number"); break;
    case KLunaBase::KE_LUNA_INT64: lua_pushliteral(L, "Int64"); break;
    default: lua_pushfstring(L, "Unknown:%d", nType); break;
    }
}

// A data member's access: any setter makes it writable, whatever the getter.   [-0, +1, m]
void PushAccessText(lua_State* L, const KLunaBase::KLuaData* pLuaData)
{
    if (pLuaData->pfnSet)
        lua_pushliteral(L, "Read&Write");
    else if (pLuaData->pfnGet)
        lua_pushliteral(L, "ReadOnly");
    else
        lua_pushliteral(L, "None");
}

// Sets field pszKey of the table on top; a null text leaves the key absent.   [-0, +0, m]
void SetTextField(lua_State* L, const char* pszKey, const char* pszText)
{
    lua_pushstring(L, pszText);
    lua_setfield(L, -2, pszKey);
}
} // namespace

void LunaPushDataInfo(lua_State* L, const char* pszOwner, const KLunaBase::KLuaData* pLuaData)
{
    lua_createtable(L, 0, 5);
    SetTextField(L, "Owner", pszOwner);
    SetTextField(L, "Name", pLuaData->pszName);
    SetTextField(L, "Desc", pLuaData->pszDesc);
    PushTypeText(L, pLuaData->nType);
    lua_setfield(L, -2, "Type");

    switch (pLuaData->nType)
    {
    case KLunaBase::KE_LUNA_FUNC:
        SetTextField(L, "Param", pLuaData->pszParam);
        SetTextField(L, "ParamDesc", pLuaData->pszParamDesc);
        SetTextField(L, "Extra", pLuaData->pszExtra);
        break;
    case KLunaBase::KE_LUNA_CLASS: break;
    default:
        PushAccessText(L, pLuaData);
        lua_setfield(L, -2, "Access");
        break;
    }
}

int KLunaBase::_LuaGetDataInfo(lua_State* L, const KLunaClass* pClass)
{
    const char* pszClassName = pClass->pszName;
    int nTop = lua_gettop(L);
    const char* pszKey = NULL;
    const KLuaData* pLuaData = NULL;
    const KLunaClass* pOwner = pClass; // the class that lists the member

    // The reads below go through metamethods of the globals and of the class table, which may
    // call back into this function.
    LUAHOST_ENTER_NATIVE(L);
    if (lua_type(L, 1) != LUA_TSTRING)
    {
        FailedCheck("lua_type(L, 1) == LUA_TSTRING", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME);
        goto Exit0;
    }
    pszKey = lua_tostring(L, 1);

    lua_getfield(L, LUA_GLOBALSINDEX, pszClassName);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        FailedCheck("lua_type(L, -1) == LUA_TTABLE", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME);
        goto Exit0;
    }
    lua_getfield(L, -1, pszKey);
    if (pClass->pBase && lua_isnil(L, -1))
        LunaPushInheritedMember(L, pClass, 1);
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA)
        pLuaData = LunaClassDescriptor(pClass, lua_touserdata(L, -1), &pOwner);
    if (!pLuaData)
    {
        FailedCheck("pLuaData", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME);
        goto Exit0;
    }

    LunaPushDataInfo(L, pOwner->pszName, pLuaData);
    // The info table is the one result; the class table and descriptor below it are not.
    LUAHOST_LEAVE_NATIVE(L);
    return 1;
Exit0:
    lua_settop(L, nTop);
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}
