// Reading values from a buffer: every tag, the encodings the writer would not choose, truncated
// and malformed records with their log lines in order, and the nesting bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Script.h"
#include "support/LogCapture.h"
#include "support/ValueBytes.h"

namespace
{
class LoadValue : public ::testing::Test
{
protected:
    LoadValue() : m_Script(1), L(m_Script.GetLuaState()) {}

    // Reads from exactly the given bytes, copied into a buffer of their own size so that
    // AddressSanitizer sees any read past the end.
    int Load(const std::string& strBytes)
    {
        std::vector<unsigned char> vecBuf(strBytes.begin(), strBytes.end());
        return m_Script.LoadBuffer2Value(vecBuf.data(), static_cast<int>(vecBuf.size()));
    }

    XLuaScript m_Script;
    lua_State* L;
};

TEST_F(LoadValue, EveryTagAndTheEncodingsTheWriterWouldNotChoose)
{
    struct Case
    {
        const char* pszHex;
        const char* pszExpected; // a Lua expression
    };
    const Case cases[] = {
        {"30", "0"},
        {"39", "9"},
        {"35 FF FF", "5"}, // bytes after the value are neither read nor checked
        {"62 0A", "10"},
        {"62 05", "5"},
        {"62 FF", "255"},
        {"77 2C 01", "300"},
        {"77 03 00", "3"},
        {"64 FF FF FF FF", "-1"},
        {"64 00 00 00 80", "-2^31"},
        {"64 FF FF FF 7F", "2^31 - 1"},
        {"64 07 00 00 00", "7"},
        {"6E 00 00 00 00 00 00 F8 3F", "1.5"},
        {"6E 00 00 00 00 00 00 14 40", "5"},
        {"6E 00 00 00 00 00 00 F8 7F", "0/0"},
        {"6E 00 00 00 00 00 00 F0 FF", "-1/0"},
        {"73 00 00", "''"},
        {"73 03 00 61 00 62", "'a\\0b'"},
        {"54", "true"},
        {"46", "false"},
        {"4E", "nil"},
        {"7B 7D", "{}"},
        {"7B 3B 7D", "{}"},
        {"7B 3B 73 01 00 78 31 7D", "{x = 1}"},
        {"7B 37 77 2C 01 73 02 00 68 69 3B 73 02 00 6F 6B 46 7D", "{7, 300, 'hi', ok = false}"},
        {"7B 31 32 3B 34 34 7D", "{1, 2, [4] = 4}"},
        {"7B 4E 35 7D", "{[2] = 5}"}, // a nil element uses up its index
        {"7B 31 3B 31 35 7D", "{5}"}, // a later pair replaces the element
        {"7B 3B 31 4E 7D", "{}"},     // a pair with a nil value stores nothing
        {"7B 7B 7D 3B 30 7B 31 7D 7D", "{{}, [0] = {1}}"},
        {"7B 3B 6E 00 00 00 00 00 00 F0 7F 31 7D", "{[1/0] = 1}"},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        lua_pushstring(L, "below");
        ASSERT_EQ(Load(Hex(c.pszHex)), 1) << c.pszHex;
        ASSERT_EQ(lua_gettop(L), 2) << c.pszHex;
        PushExpr(L, c.pszExpected);
        EXPECT_TRUE(DeepEqual(L, 2, 3)) << c.pszHex << " is not " << c.pszExpected;
        EXPECT_STREQ(lua_tostring(L, 1), "below");
    }
}

TEST_F(LoadValue, TableKeysAreReadAsNewTables)
{
    ASSERT_EQ(Load(Hex("7B 3B 7B 31 7D 54 7D")), 1);
    lua_pushnil(L);
    ASSERT_NE(lua_next(L, -2), 0);
    ASSERT_TRUE(lua_istable(L, -2));
    lua_rawgeti(L, -2, 1);
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    EXPECT_TRUE(lua_toboolean(L, -2));
}

const char* const VALUE = "XLuaScript::_LoadBuffer2Value";
const char* const TABLE = "XLuaScript::_LoadBuffer2Table";
const char* const PUBLIC = "XLuaScript::LoadBuffer2Value";
const char* const UNKNOWN_TAG = "pbyBuf[0] >= '0' && pbyBuf[0] <= '9'";

TEST_F(LoadValue, MalformedInputFailsWithOneLinePerLevelAndLeavesTheStack)
{
    struct Case
    {
        const char* pszHex;
        std::vector<std::string> vecLines;
    };
    const Case cases[] = {
        {"62", {Jump("nBufSize >= 2", VALUE), Jump("bRetCode", PUBLIC)}},
        {"77 01", {Jump("nBufSize >= 3", VALUE), Jump("bRetCode", PUBLIC)}},
        {"64 01 02 03", {Jump("nBufSize >= 5", VALUE), Jump("bRetCode", PUBLIC)}},
        {"6E 00 00 00 00 00 00 F8", {Jump("nBufSize >= 9", VALUE), Jump("bRetCode", PUBLIC)}},
        {"73 05", {Jump("nBufSize >= 3", VALUE), Jump("bRetCode", PUBLIC)}},
        {"73 05 00 61 62", {Jump("nBufSize >= 3 + nStrLen", VALUE), Jump("bRetCode", PUBLIC)}},
        {"73 FF FF 61", {Jump("nBufSize >= 3 + nStrLen", VALUE), Jump("bRetCode", PUBLIC)}},
        {"78", {Jump(UNKNOWN_TAG, VALUE), Jump("bRetCode", PUBLIC)}},
        {"3B", {Jump(UNKNOWN_TAG, VALUE), Jump("bRetCode", PUBLIC)}},
        {"7D", {Jump(UNKNOWN_TAG, VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B",
         {Jump("nBufSize - nLen >= 1", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 31",
         {Jump("nBufSize - nLen >= 1", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 3B",
         {Jump("nBufSize - nLen >= 1", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 3B 31",
         {Jump("nBufSize - nLen >= 1", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 3B 31 31",
         {Jump("nBufSize - nLen >= 1", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 3B 3B 7D",
         {Jump(UNKNOWN_TAG, VALUE), Jump("nRet > 0", TABLE), Jump("nRet", VALUE),
          Jump("bRetCode", PUBLIC)}},
        {"7B 62",
         {Jump("nBufSize >= 2", VALUE), Jump("nRet > 0", TABLE), Jump("nRet", VALUE),
          Jump("bRetCode", PUBLIC)}},
        {"7B 3B 31 62",
         {Jump("nBufSize >= 2", VALUE), Jump("nRet > 0", TABLE), Jump("nRet", VALUE),
          Jump("bRetCode", PUBLIC)}},
        {"7B 3B 4E 31 7D",
         {Jump("KeyCanIndex(L, -1)", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 3B 6E 00 00 00 00 00 00 F8 7F 31 7D",
         {Jump("KeyCanIndex(L, -1)", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 7B 31",
         {Jump("nBufSize - nLen >= 1", TABLE), Jump("nRet", VALUE), Jump("nRet > 0", TABLE),
          Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
        {"7B 3B 31 7B 78 7D 7D",
         {Jump(UNKNOWN_TAG, VALUE), Jump("nRet > 0", TABLE), Jump("nRet", VALUE),
          Jump("nRet > 0", TABLE), Jump("nRet", VALUE), Jump("bRetCode", PUBLIC)}},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        lua_settop(L, 0);
        lua_pushstring(L, "below");
        lua_pushnumber(L, 2);
        EXPECT_EQ(Load(Hex(c.pszHex)), 0) << c.pszHex;
        EXPECT_EQ(lua_gettop(L), 2) << c.pszHex;
        EXPECT_EQ(lua_tonumber(L, 2), 2);
        EXPECT_EQ(LinesWithoutNumbers(log), c.vecLines) << c.pszHex;
    }
}

TEST_F(LoadValue, PreconditionsWriteFailedChecks)
{
    LogCapture log;
    const unsigned char abyFive[] = {'5'};
    EXPECT_EQ(m_Script.LoadBuffer2Value(NULL, 1), 0);
    EXPECT_EQ(m_Script.LoadBuffer2Value(abyFive, 0), 0);
    EXPECT_EQ(m_Script.LoadBuffer2Value(abyFive, -1), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    XLuaScript noState;
    EXPECT_EQ(noState.LoadBuffer2Value(abyFive, 1), 0);

    const std::vector<std::string> vecExpected = {
        Jump("pbyBuf", PUBLIC),
        Jump("nBufSize > 0", PUBLIC),
        Jump("nBufSize > 0", PUBLIC),
        Jump("m_pLuaState", PUBLIC),
    };
    EXPECT_EQ(LinesWithoutNumbers(log), vecExpected);
}

// Tables nested through array elements: the k-th table (from 0) starts at height h + k.
TEST_F(LoadValue, NestingBoundIsTheStackHeightAtTheStartOfATable)
{
    struct Case
    {
        int nHeight; // values on the stack before the read
        int nTables;
        int nExpected;
    };
    const Case cases[] = {
        {0, 412, 1}, {0, 413, 0}, {5, 407, 1}, {5, 408, 0}, {411, 1, 1}, {412, 1, 0},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        lua_settop(L, 0);
        for (int i = 0; i < c.nHeight; i++)
            lua_pushnil(L);
        std::string strBytes(c.nTables, '{');
        strBytes.append(c.nTables, '}');
        EXPECT_EQ(Load(strBytes), c.nExpected) << c.nHeight << " + " << c.nTables;
        EXPECT_EQ(lua_gettop(L), c.nHeight + c.nExpected);
        if (c.nExpected)
            continue;
        // Innermost first, then one line per enclosing table and "{" record.
        std::vector<std::string> vecLines = LinesWithoutNumbers(log);
        ASSERT_EQ(vecLines.size(), static_cast<size_t>(2 * c.nTables + 1));
        EXPECT_EQ(vecLines[0], Jump("nTopIndex < KD_N_BASE_CALL_STACK - 100", TABLE));
        EXPECT_EQ(vecLines[1], Jump("nRet", VALUE));
        if (c.nTables > 1)
        {
            EXPECT_EQ(vecLines[2], Jump("nRet > 0", TABLE));
        }
        EXPECT_EQ(vecLines.back(), Jump("bRetCode", PUBLIC));
    }
}

// A pair's value starts two slots above its table: the key waits below it.
TEST_F(LoadValue, PairValuesNestTwoSlotsPerLevel)
{
    auto Nested = [](int nLevels)
    {
        std::string strBytes;
        for (int i = 0; i < nLevels; i++)
            strBytes += "{;1";
        strBytes += "{}";
        strBytes.append(nLevels, '}');
        return strBytes;
    };
    LogCapture log;
    EXPECT_EQ(Load(Nested(205)), 1); // innermost at height 410
    lua_settop(L, 0);
    EXPECT_EQ(Load(Nested(206)), 0); // innermost at height 412
    EXPECT_EQ(lua_gettop(L), 0);
}
} // namespace
