// Helpers for tests of the value format: byte strings written as hex, Lua values built from
// expressions, deep comparison of two stack values, and log lines with their line numbers
// blanked so a test can assert on the whole sequence.
#pragma once

#include <ctype.h>
#include <stdio.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "support/LogCapture.h"

// "7B 31 7D" -> the three bytes.
inline std::string Hex(const char* pszHex)
{
    std::string strBytes;
    unsigned int uByte = 0;
    int nRead = 0;
    while (sscanf(pszHex, " %2x%n", &uByte, &nRead) == 1)
    {
        strBytes.push_back(static_cast<char>(uByte));
        pszHex += nRead;
    }
    return strBytes;
}

inline std::string ToHex(const unsigned char* pbyBytes, int nLen)
{
    std::string strHex;
    char szByte[4];
    for (int i = 0; i < nLen; i++)
    {
        snprintf(szByte, sizeof(szByte), i ? " %02X" : "%02X", pbyBytes[i]);
        strHex += szByte;
    }
    return strHex;
}

// Pushes the value of a Lua expression (one value); fails the test on a Lua error.
inline void PushExpr(lua_State* L, const std::string& strExpr)
{
    std::string strChunk = "return " + strExpr;
    if (luaL_loadstring(L, strChunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
    {
        ADD_FAILURE() << strExpr << ": " << lua_tostring(L, -1);
        lua_settop(L, -2);
        lua_pushnil(L);
    }
}

// Deep equality of two values: tables entry by entry (keys compared by identity), NaN equal to
// NaN. Defined in Lua so the comparison itself cannot disturb the C stack discipline.
inline bool DeepEqual(lua_State* L, int nA, int nB)
{
    static const char* s_pszEq =
        "local function eq(a, b)\n"
        "  if type(a) ~= type(b) then return false end\n"
        "  if type(a) == 'number' then return a == b or (a ~= a and b ~= b) end\n"
        "  if type(a) ~= 'table' then return a == b end\n"
        "  for k, v in pairs(a) do if not eq(v, rawget(b, k)) then return false end end\n"
        "  for k in pairs(b) do if rawget(a, k) == nil then return false end end\n"
        "  return true\n"
        "end\n"
        "return eq(...)";
    nA = nA < 0 ? lua_gettop(L) + nA + 1 : nA;
    nB = nB < 0 ? lua_gettop(L) + nB + 1 : nB;
    luaL_loadstring(L, s_pszEq);
    lua_pushvalue(L, nA);
    lua_pushvalue(L, nB);
    lua_pcall(L, 2, 1, 0);
    bool bEqual = lua_toboolean(L, -1) != 0;
    lua_settop(L, -2);
    return bEqual;
}

// The text with the digits that follow strMarker replaced by N.
inline std::string BlankNumberAfter(std::string strText, const std::string& strMarker)
{
    size_t uAt = strText.find(strMarker);
    if (uAt == std::string::npos)
        return strText;
    size_t uStart = uAt + strMarker.size();
    size_t uEnd = uStart;
    while (uEnd < strText.size() && isdigit(static_cast<unsigned char>(strText[uEnd])))
        uEnd++;
    return strText.replace(uStart, uEnd - uStart, "N");
}

// Every captured line, with its level in front and source line numbers replaced by N.
inline std::vector<std::string> LinesWithoutNumbers(const LogCapture& log)
{
    std::vector<std::string> vecLines;
    for (const LogCapture::Line& line : log.Lines())
    {
        std::string strText = BlankNumberAfter(line.strText, "Script.cpp:");
        strText = BlankNumberAfter(strText, "at line ");
        vecLines.push_back(std::to_string(line.nLevel) + " " + strText);
    }
    return vecLines;
}

// The failed-check line as LinesWithoutNumbers shows it.
inline std::string Jump(const char* pszCondition, const char* pszFunction)
{
    return std::string("3 ZQLOG_FAILED_JUMP(") + pszCondition + ") at Script.cpp:N in " +
           pszFunction;
}

// The table writer's failure line as LinesWithoutNumbers shows it.
inline std::string RetCode(const char* pszCondition, int nRet)
{
    return std::string("3 ZQLOG_FAILED_RET_CODE(") + pszCondition + ", " + std::to_string(nRet) +
           ") at line N in XLuaScript::_SaveTable2Buffer\n";
}
