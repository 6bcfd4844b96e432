// Renders Lua values as short texts, so a test can state a whole stack or table in one string:
//   nil, true, 7, 0.5, 'text', {1=7,2='x',name='y'} (numeric keys ascending, then string keys;
//   <self> for a table that holds itself), cfunction, function, userdata, light.
#pragma once

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <lua.hpp>

inline std::string ValueText(lua_State* L, int nIndex);

inline std::string TableText(lua_State* L, int nIndex)
{
    if (nIndex < 0)
        nIndex += lua_gettop(L) + 1;
    // Numeric keys first, ascending; then string keys in byte order.
    struct Item
    {
        int bString;
        double dKey;
        std::string strKey;
        std::string strValue;
        bool operator<(const Item& o) const
        {
            if (bString != o.bString)
                return bString < o.bString;
            return bString ? strKey < o.strKey : dKey < o.dKey;
        }
    };
    std::vector<Item> vecItems;
    lua_pushnil(L);
    while (lua_next(L, nIndex))
    {
        Item item;
        item.bString = lua_type(L, -2) == LUA_TSTRING;
        item.dKey = lua_type(L, -2) == LUA_TNUMBER ? lua_tonumber(L, -2) : 0;
        if (item.bString)
            item.strKey = lua_tostring(L, -2);
        else
        {
            char szKey[32];
            snprintf(szKey, sizeof(szKey), "%.14g", item.dKey);
            item.strKey = szKey;
        }
        item.strValue = lua_rawequal(L, -1, nIndex) ? "<self>" : ValueText(L, -1);
        vecItems.push_back(item);
        lua_pop(L, 1);
    }
    std::sort(vecItems.begin(), vecItems.end());
    std::string strText = "{";
    for (size_t i = 0; i < vecItems.size(); i++)
        strText += (i ? "," : "") + vecItems[i].strKey + "=" + vecItems[i].strValue;
    return strText + "}";
}

inline std::string ValueText(lua_State* L, int nIndex)
{
    char szNumber[32];
    switch (lua_type(L, nIndex))
    {
    case LUA_TNONE: return "none";
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, nIndex) ? "true" : "false";
    case LUA_TNUMBER:
        snprintf(szNumber, sizeof(szNumber), "%.14g", lua_tonumber(L, nIndex));
        return szNumber;
    case LUA_TSTRING: return "'" + std::string(lua_tostring(L, nIndex)) + "'";
    case LUA_TTABLE: return TableText(L, nIndex);
    case LUA_TFUNCTION: return lua_iscfunction(L, nIndex) ? "cfunction" : "function";
    case LUA_TUSERDATA: return "userdata";
    case LUA_TLIGHTUSERDATA: return "light";
    default: return lua_typename(L, lua_type(L, nIndex));
    }
}

// The values from nFrom to the top, separated by spaces.
inline std::string StackText(lua_State* L, int nFrom = 1)
{
    std::string strText;
    for (int i = nFrom; i <= lua_gettop(L); i++)
        strText += (i > nFrom ? " " : "") + ValueText(L, i);
    return strText;
}
