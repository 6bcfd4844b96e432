// Classes bound without KLunaBase: their records, one per class and state, how the typed layer
// finds a class from its C++ type, and the boxes of their objects. A record lives on the C++
// heap until its state closes; the state finds it through a table in its registry that maps
// type tags to sealed record boxes, so that no value a script makes or moves is ever taken for
// a record, or a record for the class of another type.
#include "LuaClass.h"

#include <stdint.h>
#include <string.h>

#include "luna/ClassRecord.h"
#include "luna/ForeignAccess.h"
#include "luna/ObjectBox.h"
#include "platform/FailedCheck.h"
#include "core/Seal.h"

namespace
{
const char* const FUNCTION_NAME = "luahost::register_foreign_class";

// Its address is the registry key of the state's table of records (type tag -> record box).
const char s_cRecordsKey = 0;
// Its address marks the seals of record boxes and member boxes.
const char s_cRecordMark = 0;
const char s_cMemberMark = 0;

struct KRecordBox
{
    KLuaClassRecord* pRecord;
    uintptr_t uSeal;
};

// The record of the record box at nIndex, or null.   [-0, +0, -]
KLuaClassRecord* RecordAt(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) != LUA_TUSERDATA || lua_objlen(L, nIndex) != sizeof(KRecordBox))
        return NULL;
    const KRecordBox* pBox = static_cast<const KRecordBox*>(lua_touserdata(L, nIndex));
    return pBox->uSeal == luahost::detail::seal_of(pBox, &s_cRecordMark) ? pBox->pRecord : NULL;
}

// Pushes the state's table of records; nil when there is none yet.   [-0, +1, -]
void PushRecords(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cRecordsKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// The record of pvType in L's state, or null.   [-0, +0, -]
KLuaClassRecord* FindRecord(lua_State* L, const void* pvType)
{
    PushRecords(L);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return NULL;
    }
    lua_pushlightuserdata(L, const_cast<void*>(pvType));
    lua_rawget(L, -2);
    KLuaClassRecord* pRecord = RecordAt(L, -1);
    lua_pop(L, 2);
    return pRecord && pRecord->Type.type_tag == pvType ? pRecord : NULL;
}

// Enters the record box on top under pvType in the state's table of records (pops it).
//   [-1, +0, m]
void EnterRecord(lua_State* L, const void* pvType)
{
    PushRecords(L);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushlightuserdata(L, const_cast<char*>(&s_cRecordsKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushlightuserdata(L, const_cast<void*>(pvType));
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 2);
}

// A member of a foreign class in its class table: the node, the class that lists it, the
// accessor's bytes, the name and the description, in one sealed userdata.
struct KMemberBox
{
    luahost::detail::member_node Node;
    const KLunaBase::KLunaClass* pOwner;
    size_t uAccessorSize;
    uintptr_t uSeal;
};

unsigned char* AccessorOf(const KMemberBox* pBox)
{
    return reinterpret_cast<unsigned char*>(const_cast<KMemberBox*>(pBox) + 1);
}

// Makes the class table, metatable and record box of pRecord.   [-0, +0, m]
void MakeClassTables(lua_State* L, KLuaClassRecord* pRecord)
{
    KRecordBox* pBox = static_cast<KRecordBox*>(lua_newuserdata(L, sizeof(KRecordBox)));
    pBox->pRecord = pRecord;
    pBox->uSeal = luahost::detail::seal_of(pBox, &s_cRecordMark);
    int nRecordBox = lua_gettop(L);

    lua_createtable(L, 0, 4);
    int nClassTable = lua_gettop(L);
    lua_pushvalue(L, nRecordBox);
    lua_pushcclosure(L, LunaForeignGetDataInfo, 1);
    lua_setfield(L, nClassTable, "GetDataInfo");
    // Raw set: a metamethod on the global table must not see this store.
    lua_pushstring(L, pRecord->pszName);
    lua_pushvalue(L, nClassTable);
    lua_rawset(L, LUA_GLOBALSINDEX);

    // The metatable is complete before the registry holds it, which marks the class registered.
    lua_createtable(L, 0, 5);
    LunaFillClassMetatable(L, nClassTable, pRecord->pszName, LunaForeignTostring, LunaForeignIndex,
                           LunaForeignNewIndex);
    lua_setfield(L, LUA_REGISTRYINDEX, pRecord->pszName);
    lua_pop(L, 1);
    EnterRecord(L, pRecord->Type.type_tag);
}
} // namespace

const KLunaBase::KLunaClass* LunaRecordAt(lua_State* L, int nIndex)
{
    return RecordAt(L, nIndex);
}

const luahost::detail::member_node* LunaMemberAt(lua_State* L, int nIndex,
                                                 const KLunaBase::KLunaClass** ppOwner,
                                                 const void** ppvAccessor)
{
    if (lua_type(L, nIndex) != LUA_TUSERDATA || lua_objlen(L, nIndex) < sizeof(KMemberBox))
        return NULL;
    const KMemberBox* pBox = static_cast<const KMemberBox*>(lua_touserdata(L, nIndex));
    if (pBox->uSeal != luahost::detail::seal_of(pBox, &s_cMemberMark))
        return NULL;
    *ppOwner = pBox->pOwner;
    *ppvAccessor = AccessorOf(pBox);
    return &pBox->Node;
}

namespace luahost
{
namespace detail
{
int register_foreign_class(lua_State* L, const char* name, const class_type& type)
{
    if (!name || !*name)
        return FailedCheck("name && *name", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    KLuaClassRecord* pRecord = FindRecord(L, type.type_tag);
    if (pRecord)
    {
        // The same class bound again under its name adds to it.
        if (pRecord->strName == name)
            return 1;
        return FailedCheck("pRecord->strName == name", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME),
               0;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    int bTaken = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (bTaken)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Error already registered!\n", name);
        return 0;
    }
    // The record is the state's from the start: whatever fails later, closing frees it.
    pRecord = LunaNewForeignClass(name, type);
    if (!pRecord)
        return FailedCheck("pRecord", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    if (!LunaKeepUntilClose(L, LunaFreeForeignClass, pRecord))
    {
        LunaFreeForeignClass(pRecord);
        return FailedCheck("LunaKeepUntilClose(L, LunaFreeForeignClass, pRecord)", LUAHOST_SRC_LUNA,
                           __LINE__, FUNCTION_NAME),
               0;
    }
    MakeClassTables(L, pRecord);
    return 1;
}

const KLunaBase::KLunaClass* find_class(lua_State* L, const void* type_tag, const char* cpp_name)
{
    KLuaClassRecord* pRecord = FindRecord(L, type_tag);
    if (!pRecord)
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Not Registered!!!\n", cpp_name);
    return pRecord;
}

int set_foreign_base(lua_State* L, const void* type_tag, const void* base_tag,
                     void* (*to_base)(void* object), const char* cpp_name,
                     const char* cpp_base_name)
{
    const char* const pszFunction = "luahost::class_builder::base";
    KLuaClassRecord* pRecord = FindRecord(L, type_tag);
    KLuaClassRecord* pBase = FindRecord(L, base_tag);
    if (!pRecord || !pBase)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Not Registered!!!\n",
                                  pRecord ? cpp_base_name : cpp_name);
        return 0;
    }
    if (pRecord->pBase && pRecord->pBase != pBase)
        return FailedCheck("!pRecord->pBase || pRecord->pBase == pBase", LUAHOST_SRC_LUNA, __LINE__,
                           pszFunction),
               0;
    pRecord->pBase = pBase;
    pRecord->pfnToBase = to_base;
    return 1;
}

void* object_of_type(lua_State* L, int n, const void* type_tag)
{
    KLunaBoxView view;
    if (!LunaViewBox(L, n, &view) || !view.pvObject || !LunaIsForeignClass(view.pClass))
        return NULL;
    return LunaCastForeignToType(view.pClass, view.pvObject, type_tag);
}

int held_share(lua_State* L, int n, std::shared_ptr<void>* held)
{
    KLunaBoxView view;
    if (!LunaViewBox(L, n, &view) || !view.pvObject || !view.pLink || !view.pLink->spHeld)
        return 0;
    *held = view.pLink->spHeld;
    return 1;
}

void* new_object_box(lua_State* L, const KLunaBase::KLunaClass* klass, size_t size)
{
    if (size < klass->uObjectSize)
        return FailedCheck("size >= klass->uObjectSize", LUAHOST_SRC_LUNA, __LINE__,
                           "luahost::detail::new_object_box"),
               nullptr;
    return LunaNewObjectBox(L, klass, size);
}

void activate_object_box(lua_State* L, void* object)
{
    LunaActivateBox(L, object);
}

int hold_box(lua_State* L, int n, share_function share, void* source)
{
    if (LunaHoldBox(L, n, share, source))
        return 1;
    return FailedCheck("LunaHoldBox(L, n, share, source)", LUAHOST_SRC_LUNA, __LINE__,
                       "luahost::detail::hold_box"),
           0;
}

int push_held_box(lua_State* L, const KLunaBase::KLunaClass* klass, void* object,
                  share_function share, void* source)
{
    return LunaPushHeldBox(L, klass, object, share, source);
}

int add_member(lua_State* L, const void* type_tag, const char* cpp_name, const member_node& node,
               const void* accessor, size_t accessor_size)
{
    const char* const pszFunction = "luahost::class_builder::member";
    const char* pszName = node.data.pszName;
    KLuaClassRecord* pRecord = FindRecord(L, type_tag);
    if (!pRecord)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Not Registered!!!\n", cpp_name);
        return 0;
    }
    if (!pszName || !push_class_table(L, pRecord->pszName, pszFunction))
        return 0;
    size_t uName = strlen(pszName) + 1;
    size_t uDesc = node.data.pszDesc ? strlen(node.data.pszDesc) + 1 : 0;
    KMemberBox* pBox = static_cast<KMemberBox*>(
        lua_newuserdata(L, sizeof(KMemberBox) + accessor_size + uName + uDesc));
    pBox->Node = node;
    pBox->pOwner = pRecord;
    pBox->uAccessorSize = accessor_size;
    unsigned char* pbyAccessor = AccessorOf(pBox);
    memcpy(pbyAccessor, accessor, accessor_size);
    char* pszText = reinterpret_cast<char*>(pbyAccessor + accessor_size);
    memcpy(pszText, pszName, uName);
    pBox->Node.data.pszName = pszText;
    if (uDesc)
    {
        memcpy(pszText + uName, node.data.pszDesc, uDesc);
        pBox->Node.data.pszDesc = pszText + uName;
    }
    pBox->uSeal = luahost::detail::seal_of(pBox, &s_cMemberMark);
    // Raw set: a metatable a script gave the class table must not see this store.
    lua_pushstring(L, pszName);
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
}
} // namespace detail
} // namespace luahost
