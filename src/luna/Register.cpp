// Registering a bound class in a state: its class table in the globals, its class metatable in
// the registry; and reading a descriptor back from either.
#include "Script.h"

#include "luna/ClassRecord.h"
#include "luna/ObjectBox.h"
#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"

namespace
{
// Stores every descriptor's address under its name, in array order: of two entries with the
// same name the later one wins.   [-0, +0, m]
void FillClassTable(lua_State* L, int nClassTable, const KLunaBase::KLuaData* pLuaData)
{
    for (; pLuaData->pszName; pLuaData++)
    {
        lua_pushlightuserdata(L, const_cast<KLunaBase::KLuaData*>(pLuaData));
        lua_setfield(L, nClassTable, pLuaData->pszName);
    }
}

// One registration, for the protected body.
struct KClassRegistration
{
    const KLunaBase::KLunaClass* pClass;
    lua_CFunction pfnToString;
    lua_CFunction pfnIndex;
    lua_CFunction pfnNewIndex;
    lua_CFunction pfnGetDataInfo;
    int nResult;
};

// Registration needs memory: it runs protected, so that running out of it is a failed
// registration and not an error of the host's. The class metatable is complete before it is
// stored in the registry, so a registration that ran out half-way leaves no metatable behind
// that would make the class count as registered. Index 1: the registration.
int RegisterClass(lua_State* L)
{
    KClassRegistration* pReg = static_cast<KClassRegistration*>(lua_touserdata(L, 1));
    const char* pszClassName = pReg->pClass->pszName;

    lua_createtable(L, 0, 0);
    int nClassTable = lua_gettop(L);
    lua_pushcfunction(L, pReg->pfnGetDataInfo);
    lua_setfield(L, nClassTable, "GetDataInfo");
    FillClassTable(L, nClassTable, pReg->pClass->pLuaData);

    // Raw set: a metamethod on the global table must not see this store. It happens before the
    // test below, so a second registration still replaces the class table.
    lua_pushstring(L, pszClassName);
    lua_pushvalue(L, nClassTable);
    lua_rawset(L, LUA_GLOBALSINDEX);

    lua_getfield(L, LUA_REGISTRYINDEX, pszClassName);
    if (!lua_isnil(L, -1))
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Error already registered!\n", pszClassName);
        return 0;
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, 5);
    LunaFillClassMetatable(L, nClassTable, pszClassName, pReg->pfnToString, pReg->pfnIndex,
                           pReg->pfnNewIndex);
    lua_setfield(L, LUA_REGISTRYINDEX, pszClassName);
    pReg->nResult = 1;
    return 0;
}
} // namespace

void LunaFillClassMetatable(lua_State* L, int nClassTable, const char* pszClassName,
                            lua_CFunction pfnToString, lua_CFunction pfnIndex,
                            lua_CFunction pfnNewIndex)
{
    lua_pushvalue(L, nClassTable);
    lua_setfield(L, -2, "__metatable");
    lua_pushstring(L, pszClassName);
    lua_pushlightuserdata(L, NULL); // no options
    lua_pushcclosure(L, pfnIndex, 2);
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, pszClassName);
    lua_pushlightuserdata(L, NULL);
    lua_pushcclosure(L, pfnNewIndex, 2);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, pfnToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushcfunction(L, LunaBoxGc);
    lua_setfield(L, -2, "__gc");
}

int KLunaBase::_Register(lua_State* L, const KLunaClass* pClass, lua_CFunction pfnToString,
                         lua_CFunction pfnIndex, lua_CFunction pfnNewIndex,
                         lua_CFunction pfnGetDataInfo)
{
    KClassRegistration reg = {pClass, pfnToString, pfnIndex, pfnNewIndex, pfnGetDataInfo, 0};
    if (lua_cpcall(L, RegisterClass, &reg) == 0)
        return reg.nResult;
    LogContainedError(L, "KLunaBase::_Register");
    return FailedCheck("lua_cpcall(L, RegisterClass, &reg) == 0", LUAHOST_SRC_LUNA, __LINE__,
                       "KLunaBase::_Register"),
           0;
}

// Any light userdata can sit in a class table (another class's descriptor, "this_script_ptr"):
// only the class's own descriptors are taken as members.
const KLunaBase::KLuaData* KLunaBase::GetLuaData(lua_State* L, int nIndex, const KLunaClass* pClass)
{
    if (lua_type(L, nIndex) != LUA_TLIGHTUSERDATA)
        return NULL;
    return LunaClassDescriptor(pClass, lua_touserdata(L, nIndex));
}
