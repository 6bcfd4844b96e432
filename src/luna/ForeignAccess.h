// Scripts using objects of classes bound without KLunaBase: the metamethods of their class
// metatables and their "GetDataInfo". Each decodes the box it is given and works with the class
// the box was made for.
#pragma once

#include "LuaClass.h"

// "__index", "__newindex" and "__tostring" of every foreign class (upvalues: the class name and
// the options, see LunaFillClassMetatable).
int LunaForeignIndex(lua_State* L);
int LunaForeignNewIndex(lua_State* L);
int LunaForeignTostring(lua_State* L);
// "GetDataInfo" of a foreign class's table (upvalue 1: the class's record box).
int LunaForeignGetDataInfo(lua_State* L);

// The member node at nIndex when it is a member box the library made, with the class that lists
// it and its accessor's bytes; null for any other value.   [-0, +0, -]
const luahost::detail::member_node* LunaMemberAt(lua_State* L, int nIndex,
                                                 const KLunaBase::KLunaClass** ppOwner,
                                                 const void** ppvAccessor);
// The record of the record box at nIndex, or null.   [-0, +0, -]
const KLunaBase::KLunaClass* LunaRecordAt(lua_State* L, int nIndex);
