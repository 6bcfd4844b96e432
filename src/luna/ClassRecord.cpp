// The class tests of the binding: a box's class and a descriptor's owner, and the lookup of
// inherited members. A class that names a bound base is accepted, and owns descriptors, as its
// base does.
#include "luna/ClassRecord.h"

#include <stdint.h>

#include <new>

namespace
{
// The descriptor array of every foreign class: its address marks the records. Foreign classes
// list their members in their class tables, never as descriptors.
const KLunaBase::KLuaData s_aForeignData[1] = {};
} // namespace

int LunaIsForeignClass(const KLunaBase::KLunaClass* pClass)
{
    return pClass->pLuaData == s_aForeignData;
}

KLuaClassRecord* LunaNewForeignClass(const char* pszName, const luahost::detail::class_type& type)
{
    KLuaClassRecord* pRecord = NULL;
    try
    {
        pRecord = new KLuaClassRecord();
        pRecord->strName = pszName;
    }
    catch (...)
    {
        delete pRecord;
        return NULL;
    }
    pRecord->pszName = pRecord->strName.c_str();
    pRecord->pLuaData = s_aForeignData;
    pRecord->nDataCount = 0;
    pRecord->uObjectSize = type.size;
    pRecord->pBase = NULL;
    pRecord->Type = type;
    pRecord->pfnToBase = NULL;
    return pRecord;
}

void LunaFreeForeignClass(void* pvRecord)
{
    delete static_cast<KLuaClassRecord*>(pvRecord);
}

void* LunaCastForeign(const KLunaBase::KLunaClass* pClass, void* pvObject,
                      const KLunaBase::KLunaClass* pTo)
{
    for (; pClass && pvObject; pClass = pClass->pBase)
    {
        if (pClass == pTo)
            return pvObject;
        const KLuaClassRecord* pRecord = static_cast<const KLuaClassRecord*>(pClass);
        pvObject = pRecord->pfnToBase ? pRecord->pfnToBase(pvObject) : NULL;
    }
    return NULL;
}

void* LunaCastForeignToType(const KLunaBase::KLunaClass* pClass, void* pvObject, const void* pvType)
{
    for (; pClass && pvObject; pClass = pClass->pBase)
    {
        const KLuaClassRecord* pRecord = static_cast<const KLuaClassRecord*>(pClass);
        if (pRecord->Type.type_tag == pvType)
            return pvObject;
        pvObject = pRecord->pfnToBase ? pRecord->pfnToBase(pvObject) : NULL;
    }
    return NULL;
}

int LunaClassAccepts(const KLunaBase::KLunaClass* pClass, const KLunaBase::KLunaClass* pBoxClass)
{
    for (; pBoxClass; pBoxClass = pBoxClass->pBase)
        if (pBoxClass == pClass)
            return 1;
    return 0;
}

const KLunaBase::KLuaData* LunaClassDescriptor(const KLunaBase::KLunaClass* pClass,
                                               const void* pvData,
                                               const KLunaBase::KLunaClass** ppOwner)
{
    for (; pClass; pClass = pClass->pBase)
    {
        const KLunaBase::KLuaData* pLuaData = LunaOwnDescriptor(pClass, pvData);
        if (pLuaData)
        {
            if (ppOwner)
                *ppOwner = pClass;
            return pLuaData;
        }
    }
    return NULL;
}

void LunaPushInheritedMember(lua_State* L, const KLunaBase::KLunaClass* pClass, int nKey)
{
    for (pClass = pClass->pBase; pClass && lua_isnil(L, -1); pClass = pClass->pBase)
    {
        lua_pop(L, 1);
        lua_getfield(L, LUA_GLOBALSINDEX, pClass->pszName);
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, nKey);
            lua_gettable(L, -2);
        }
        else
            lua_pushnil(L);
        lua_remove(L, -2);
    }
}
