/*
 * Turns a Lua value into source-like text, with the number and string keys of tables sorted.
 * ValueText fixes the stack index, then AppendValue picks a form by type and appends it to one
 * shared string. Tables go to AppendTable, which calls AppendValue again for bracketed keys and
 * for values, so the two recurse with a growing depth. Tables are read without metamethods, and
 * the Lua stack ends at the height it started from.
 */
#include "ValueText.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

namespace
{
void AppendQuoted(std::string& strOut, const char* pszText, size_t uLen)
{
    strOut += '"';
    for (size_t i = 0; i < uLen; i++)
    {
        unsigned char c = static_cast<unsigned char>(pszText[i]);
        switch (c)
        {
        case '"': strOut += "\\\""; break;
        case '\\': strOut += "\\\\"; break;
        case '\n': strOut += "\\n"; break;
        case '\r': strOut += "\\r"; break;
        case '\t': strOut += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F)
                strOut += static_cast<char>(c);
            else
            {
                char szEscape[8];
                // Three digits keep a following digit out of the escape: byte 1 and then the
                // character 2 give \0012, where \12 would read as a newline.
                snprintf(szEscape, sizeof(szEscape), "\\%03u", c);
                strOut += szEscape;
            }
        }
    }
    strOut += '"';
}

void AppendNumber(std::string& strOut, double dValue)
{
    // Only NaN differs from itself. NaN and the infinities have no Lua literal, so they are
    // written as divisions that yield them.
    if (dValue != dValue)
        strOut += "0/0";
    else if (isinf(dValue))
        strOut += dValue > 0 ? "1/0" : "-1/0";
    else
    {
        // As Lua's tostring writes it: 10, 1000, 0.5, 1e+300.
        char szNumber[32];
        snprintf(szNumber, sizeof(szNumber), LUA_NUMBER_FMT, dValue);
        strOut += szNumber;
    }
}

// Decides whether a string key can stand bare before the equals sign. Reserved words fail, so the
// key end prints as ["end"].
bool IsIdentifier(const char* pszText, size_t uLen)
{
    static const char* const KEYWORDS[] = {
        "and", "break",    "do",     "else", "elseif", "end",   "false",
        "for", "function", "if",     "in",   "local",  "nil",   "not",
        "or",  "repeat",   "return", "then", "true",   "until", "while"};
    if (uLen == 0 || (pszText[0] >= '0' && pszText[0] <= '9'))
        return false;
    for (size_t i = 0; i < uLen; i++)
    {
        char c = pszText[i];
        bool bWord =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!bWord)
            return false;
    }
    for (const char* pszKeyword : KEYWORDS)
        if (std::string(pszText, uLen) == pszKeyword)
            return false;
    return true;
}

// A key of a table being printed: numbers first in ascending order, then strings by bytes,
// then booleans.
struct KKey
{
    int nRank;
    double dNumber;
    std::string strText;
    int nStackRef; // registry reference of the key itself
};

// Strict order for the sort; Lua allows no NaN key, so comparing numbers is sound. Keys of rank 2
// or 3 have empty text and tie within their rank, where the stable sort keeps the order lua_next
// gave.
bool KeyLess(const KKey& a, const KKey& b)
{
    if (a.nRank != b.nRank)
        return a.nRank < b.nRank;
    if (a.nRank == 0)
        return a.dNumber < b.dNumber;
    return a.strText < b.strText;
}

void AppendValue(std::string& strOut, lua_State* L, int nIndex, int nDepth);

void AppendTable(std::string& strOut, lua_State* L, int nIndex, int nDepth)
{
    // Cycles are not tracked, so this limit is also what ends the recursion for a table that
    // contains itself.
    if (nDepth > 100)
        return void(strOut += "{ --[[ nested too deep ]] }");

    std::vector<KKey> vecKeys;
    lua_pushnil(L);
    while (lua_next(L, nIndex))
    {
        // Drops the value but leaves the key, which the next lua_next call needs.
        lua_pop(L, 1);
        KKey key = {3, 0, std::string(), 0};
        switch (lua_type(L, -1))
        {
        case LUA_TNUMBER: key.nRank = 0, key.dNumber = lua_tonumber(L, -1); break;
        case LUA_TSTRING:
        {
            size_t uLen = 0;
            const char* psz = lua_tolstring(L, -1, &uLen);
            key.nRank = 1, key.strText.assign(psz, uLen);
            break;
        }
        case LUA_TBOOLEAN: key.nRank = 2, key.dNumber = lua_toboolean(L, -1); break;
        }
        // luaL_ref pops what it stores, so it gets a copy. The reference lets a key of any type be
        // pushed again after sorting.
        lua_pushvalue(L, -1);
        key.nStackRef = luaL_ref(L, LUA_REGISTRYINDEX);
        vecKeys.push_back(key);
    }
    std::stable_sort(vecKeys.begin(), vecKeys.end(), KeyLess);

    if (vecKeys.empty())
        return void(strOut += "{}");

    std::string strIndent(2 * (nDepth + 1), ' ');
    strOut += "{\n";
    double dNextIndex = 1;
    for (const KKey& key : vecKeys)
    {
        strOut += strIndent;
        lua_rawgeti(L, LUA_REGISTRYINDEX, key.nStackRef);
        luaL_unref(L, LUA_REGISTRYINDEX, key.nStackRef);
        // With keys 1, 2 and 4, the first two print bare and 4 prints as [4] = because 3 was
        // expected.
        if (key.nRank == 0 && key.dNumber == dNextIndex)
            dNextIndex++; // array elements in order print without their keys
        else if (key.nRank == 1 && IsIdentifier(key.strText.data(), key.strText.size()))
            strOut += key.strText + " = ";
        else
        {
            strOut += "[";
            AppendValue(strOut, L, lua_gettop(L), nDepth + 1);
            strOut += "] = ";
        }
        // Replaces the key on top with its value, so one pop ends the round.
        lua_rawget(L, nIndex);
        AppendValue(strOut, L, lua_gettop(L), nDepth + 1);
        lua_pop(L, 1);
        strOut += ",\n";
    }
    strOut += std::string(2 * nDepth, ' ') + "}";
}

void AppendValue(std::string& strOut, lua_State* L, int nIndex, int nDepth)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNIL: strOut += "nil"; break;
    case LUA_TBOOLEAN: strOut += lua_toboolean(L, nIndex) ? "true" : "false"; break;
    case LUA_TNUMBER: AppendNumber(strOut, lua_tonumber(L, nIndex)); break;
    case LUA_TSTRING:
    {
        size_t uLen = 0;
        const char* psz = lua_tolstring(L, nIndex, &uLen);
        AppendQuoted(strOut, psz, uLen);
        break;
    }
    case LUA_TTABLE: AppendTable(strOut, L, nIndex, nDepth); break;
    default:
    {
        char szOther[64];
        snprintf(szOther, sizeof(szOther), "--[[ %s: %p ]]", luaL_typename(L, nIndex),
                 lua_topointer(L, nIndex));
        strOut += szOther;
    }
    }
}
} // namespace

std::string ValueText(lua_State* L, int nIndex)
{
    // Printing pushes values, which would shift a relative index, so it becomes absolute: with
    // five values, -1 becomes 5. Pseudo-indices such as the registry stay as they are.
    if (nIndex < 0 && nIndex > LUA_REGISTRYINDEX)
        nIndex += lua_gettop(L) + 1;
    std::string strOut;
    AppendValue(strOut, L, nIndex, 0);
    return strOut;
}
