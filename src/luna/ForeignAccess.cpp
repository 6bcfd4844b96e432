// Scripts reading and writing members of objects of classes bound without KLunaBase, their text
// form and "GetDataInfo". A class table maps member names to sealed member boxes; a member is
// used on an object only when its box names the object's class or one of its bases, and the
// object is handed to the member as that class. Every failure is reported as for classes
// deriving from KLunaBase and gives the script nothing.
#include "luna/ForeignAccess.h"

#include <stdio.h>

#include "luna/ClassRecord.h"
#include "luna/MemberAccess.h"
#include "luna/ObjectBox.h"
#include "platform/FailedCheck.h"
#include "core/Refusal.h"

namespace
{
using luahost::detail::member_node;

const char* const INFO_FUNCTION = "LunaForeignGetDataInfo";

// The class name the metamethod's first upvalue holds, for reports about a value that is no
// box of a foreign class.
const char* UpvalueName(lua_State* L)
{
    const char* pszName = lua_tostring(L, lua_upvalueindex(1));
    return pszName ? pszName : "?";
}

// Fills *pView for the box at index 1. 1 when it is a box of a foreign class with its object.
int ViewSelf(lua_State* L, KLunaBoxView* pView)
{
    return LunaViewBox(L, 1, pView) && LunaIsForeignClass(pView->pClass) && pView->pvObject;
}

// The member node on top when the class that lists it is the box's class or one of its bases;
// *ppvObject becomes the object as that class.
const member_node* MemberOnTop(lua_State* L, const KLunaBoxView& view, void** ppvObject,
                               const void** ppvAccessor)
{
    const KLunaBase::KLunaClass* pOwner = NULL;
    const member_node* pNode = LunaMemberAt(L, -1, &pOwner, ppvAccessor);
    if (!pNode)
        return NULL;
    *ppvObject = LunaCastForeign(view.pClass, view.pvObject, pOwner);
    return *ppvObject ? pNode : NULL;
}

int IndexBody(lua_State* L, XLuaScript*, void*)
{
    KLunaBoxView view;
    if (!ViewSelf(L, &view))
        return RefuseRequestF(L, "[LUNA]<%s> Error self not found\n", UpvalueName(L));
    const char* pszClassName = view.pClass->pszName;
    if (!LunaPushClassMember(L, pszClassName))
        return 0;
    if (view.pClass->pBase && lua_isnil(L, -1))
        LunaPushInheritedMember(L, view.pClass, 2);
    if (lua_type(L, -1) == LUA_TFUNCTION)
        return LunaIndexFunction(L, pszClassName, LunaKeyText(L));

    void* pvObject = NULL;
    const void* pvAccessor = NULL;
    const member_node* pNode = MemberOnTop(L, view, &pvObject, &pvAccessor);
    if (!pNode)
        return LunaIndexMissing(L, pszClassName, LunaKeyText(L));
    if (!pNode->data.pfnGet)
        return RefuseRequestF(L, "[LUNA]<%s>:%s Error can't read!\n", pszClassName, LunaKeyText(L));
    return pNode->push(L, pvObject, pvAccessor);
}

int NewIndexBody(lua_State* L, XLuaScript*, void*)
{
    KLunaBoxView view;
    int bSelf = ViewSelf(L, &view);
    const char* pszClassName = bSelf ? view.pClass->pszName : UpvalueName(L);
    if (!LunaPushClassMember(L, pszClassName))
        return 0;
    if (!bSelf)
        return RefuseRequestF(L, "[LUNA]<%s>:%s Error self not found\n", pszClassName,
                              LunaKeyText(L));
    if (view.pClass->pBase && lua_isnil(L, -1))
        LunaPushInheritedMember(L, view.pClass, 2);

    void* pvObject = NULL;
    const void* pvAccessor = NULL;
    const member_node* pNode = MemberOnTop(L, view, &pvObject, &pvAccessor);
    if (!pNode)
    {
        LunaNewIndexMissing(L, pszClassName, LunaKeyText(L), view.pvObject, 0);
        return 0;
    }
    if (!pNode->store || !pNode->data.pfnSet)
        return RefuseRequestF(L, "[LUNA]<%s>:%s Error read only!\n", pszClassName, LunaKeyText(L));
    if (pNode->store(L, 3, pvObject, pvAccessor))
        return 0;
    if (pNode->expected)
        return RefuseRequestF(L, "[LUNA]<%s>:%s Error value refused: %s, %s expected!\n",
                              pszClassName, LunaKeyText(L), luaL_typename(L, 3), pNode->expected);
    return RefuseRequestF(L, "[LUNA]<%s>:%s Error value refused: %s!\n", pszClassName,
                          LunaKeyText(L), luaL_typename(L, 3));
}

int TostringBody(lua_State* L, XLuaScript*, void*)
{
    KLunaBoxView view;
    int bSelf = ViewSelf(L, &view);
    // The C library writes the pointer, as for every box: the same text on both backends.
    char szPointer[32];
    snprintf(szPointer, sizeof(szPointer), "%p", bSelf ? view.pvObject : NULL);
    lua_pushfstring(L, "Ptr:%s ClassName:%s", szPointer, bSelf ? view.pClass->pszName : "?");
    return 1;
}

int GetDataInfoBody(lua_State* L, XLuaScript*, void*)
{
    const KLunaBase::KLunaClass* pClass = LunaRecordAt(L, lua_upvalueindex(1));
    if (!pClass)
        return FailedCheck("pClass", LUAHOST_SRC_LUNA, __LINE__, INFO_FUNCTION), 0;
    if (lua_type(L, 1) != LUA_TSTRING)
        return FailedCheck("lua_type(L, 1) == LUA_TSTRING", LUAHOST_SRC_LUNA, __LINE__,
                           INFO_FUNCTION),
               0;
    lua_getfield(L, LUA_GLOBALSINDEX, pClass->pszName);
    if (lua_type(L, -1) != LUA_TTABLE)
        return FailedCheck("lua_type(L, -1) == LUA_TTABLE", LUAHOST_SRC_LUNA, __LINE__,
                           INFO_FUNCTION),
               0;
    lua_pushvalue(L, 1);
    lua_gettable(L, -2);
    if (pClass->pBase && lua_isnil(L, -1))
        LunaPushInheritedMember(L, pClass, 1);
    const KLunaBase::KLunaClass* pOwner = NULL;
    const void* pvAccessor = NULL;
    const member_node* pNode = LunaMemberAt(L, -1, &pOwner, &pvAccessor);
    if (!pNode || !LunaClassAccepts(pOwner, pClass))
        return FailedCheck("pLuaData", LUAHOST_SRC_LUNA, __LINE__, INFO_FUNCTION), 0;
    LunaPushDataInfo(L, pOwner->pszName, &pNode->data);
    return 1;
}
} // namespace

int LunaForeignIndex(lua_State* L)
{
    return luahost::detail::DispatchNative(L, IndexBody, NULL, 0);
}

int LunaForeignNewIndex(lua_State* L)
{
    return luahost::detail::DispatchNative(L, NewIndexBody, NULL, 0);
}

int LunaForeignTostring(lua_State* L)
{
    return luahost::detail::DispatchNative(L, TostringBody, NULL, 0);
}

int LunaForeignGetDataInfo(lua_State* L)
{
    return luahost::detail::DispatchNative(L, GetDataInfoBody, NULL, 0);
}
