// Scripts reading and writing members of bound objects, and the text form of an object box.
// Every failure is reported with a traceback and gives the script nothing; none raises.
#include "Script.h"

#include <stdio.h>

#include "script/CallDepth.h"

namespace
{
// Calls the getter and pushes its value as the member's kind says. 0, without calling the
// getter, for a kind that has no script value.   [-0, +(1|0), m]
int PushMemberValue(lua_State* L, const KLunaBase::KLuaData* pLuaData, KLunaBase* pObject)
{
    switch (pLuaData->nType)
    {
    case KLunaBase::KE_LUNA_INTEGER:
    case KLunaBase::KE_LUNA_ENUM: lua_pushinteger(L, pLuaData->pfnGet(pObject).nValue); return 1;
    case KLunaBase::KE_LUNA_DWORD:
        lua_pushnumber(L, static_cast<unsigned int>(pLuaData->pfnGet(pObject).nValue));
        return 1;
    case KLunaBase::KE_LUNA_BOOL:
        lua_pushboolean(L, pLuaData->pfnGet(pObject).nValue != 0);
        return 1;
    case KLunaBase::KE_LUNA_STRING:
    {
        const char* pszValue = pLuaData->pfnGet(pObject).pszValue;
        if (pszValue)
            lua_pushstring(L, pszValue);
        else
            lua_pushnil(L);
        return 1;
    }
    default: return 0;
    }
}

// Converts the value at nIndex as the member's kind says and calls the setter; nothing for a
// kind that has no script value.   [-0, +0, m]
void SetMemberValue(lua_State* L, int nIndex, const KLunaBase::KLuaData* pLuaData,
                    KLunaBase* pObject)
{
    KLunaBase::KLuaValue value = {0, NULL};
    switch (pLuaData->nType)
    {
    case KLunaBase::KE_LUNA_INTEGER:
    case KLunaBase::KE_LUNA_DWORD:
    case KLunaBase::KE_LUNA_ENUM: value.nValue = static_cast<int>(lua_tointeger(L, nIndex)); break;
    case KLunaBase::KE_LUNA_BOOL: value.nValue = lua_toboolean(L, nIndex); break;
    case KLunaBase::KE_LUNA_STRING: value.pszValue = lua_tolstring(L, nIndex, NULL); break;
    default: return;
    }
    pLuaData->pfnSet(pObject, value);
}
// Takes the key at index 2 (a number turns into its text in place: obj[1] is the member named
// "1") and pushes the class table and the class table's value under the key. The get is not
// raw, and the class table has no type test: a metatable on it takes part in the lookup. Null
// after the report when the key is neither string nor number.   [-0, +(2|0), e]
const char* PushClassMember(lua_State* L, const char* pszClassName)
{
    const char* pszKey = lua_tolstring(L, 2, NULL);
    if (!pszKey)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Error key is null.\n", pszClassName);
        return NULL;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, pszClassName);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return pszKey;
}
} // namespace

int KLunaBase::_LuaTostring(lua_State* L, const char* pszClassName)
{
    // The C library writes the pointer, as PUC Lua's %p does: LuaJIT's own %p writes other text
    // ("NULL" for "(nil)").
    char szPointer[32];
    snprintf(szPointer, sizeof(szPointer), "%p", static_cast<void*>(GetCObj(L, 1)));
    lua_pushfstring(L, "Ptr:%s ClassName:%s", szPointer, pszClassName);
    return 1;
}

int KLunaBase::_LuaIndex(lua_State* L, const char* pszClassName, lua_CFunction pfnDispatcher)
{
    int nTop = lua_gettop(L);
    const char* pszKey = NULL;
    const KLuaData* pLuaData = NULL;
    LUAHOST_ENTER_NATIVE(L); // getters and the reports' traceback may call back into Lua

    KLunaBase* pObject = GetCObj(L, 1);
    if (!pObject)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Error self not found\n", pszClassName);
        goto Exit0;
    }
    pszKey = PushClassMember(L, pszClassName);
    if (!pszKey)
        goto Exit0;

    // A function a script stored in the class table: it receives the box as first upvalue.
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        lua_pushvalue(L, 1);
        if (lua_setupvalue(L, -2, 1))
            goto Exit1;
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s>:%s Error function upvalue missing.\n",
                                  pszClassName, pszKey);
        goto Exit0;
    }

    pLuaData = GetLuaData(L, -1);
    if (!pLuaData)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s>:%s Error key not found!\n", pszClassName, pszKey);
        goto Exit0;
    }

    if (pLuaData->nType == KE_LUNA_FUNC)
    {
        // The dispatcher reads the object and the descriptor; the box itself rides along so
        // that a closure kept after its box went out of reach still has the box's memory.
        lua_pushlightuserdata(L, pObject);
        lua_pushlightuserdata(L, const_cast<KLuaData*>(pLuaData));
        lua_pushvalue(L, 1);
        lua_pushcclosure(L, pfnDispatcher, 3);
        goto Exit1;
    }

    if (!pLuaData->pfnGet)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s>:%s Error can't read!\n", pszClassName, pszKey);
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

int KLunaBase::_LuaNewIndex(lua_State* L, const char* pszClassName)
{
    int nTop = lua_gettop(L);
    const KLuaData* pLuaData = NULL;
    KLunaBase* pObject = NULL;
    LUAHOST_ENTER_NATIVE(L); // setters and the reports' traceback may call back into Lua

    const char* pszKey = PushClassMember(L, pszClassName);
    if (!pszKey)
        goto Exit0;

    // Functions that scripts stored in the class table count as not found: an object has no
    // fields of its own, so nothing is ever stored through it.
    pLuaData = GetLuaData(L, -1);
    if (!pLuaData)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s>:%s Error key not found!\n", pszClassName, pszKey);
        goto Exit0;
    }
    if (pLuaData->nType == KE_LUNA_FUNC || !pLuaData->pfnSet)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s>:%s Error read only!\n", pszClassName, pszKey);
        goto Exit0;
    }
    pObject = GetCObj(L, 1);
    if (!pObject)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s>:%s Error self not found\n", pszClassName, pszKey);
        goto Exit0;
    }
    SetMemberValue(L, 3, pLuaData, pObject);
Exit0:
    lua_settop(L, nTop);
    LUAHOST_LEAVE_NATIVE(L);
    return 0;
}
