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

// The bytes of a string of one letter.
std::string OneLetter(char c)
{
    return std::string("s\x01\x00", 3) + c;
}

// Entries read before a nested table, however many, do not count towards its nesting bound.
TEST_F(LoadValue, EntriesBeforeANestedTableLeaveItsBoundAlone)
{
    struct Case
    {
        const char* pszBefore; // repeated ahead of the nested tables
        int nRepeat;
        int nTables; // nested inside the outer table
        int nExpected;
    };
    // Fewer entries wait for their table, more make it on the way: both ahead of the nesting.
    const Case cases[] = {
        {"1", 300, 411, 1}, {"1", 300, 412, 0}, {"1", 700, 411, 1},
        {"1", 700, 412, 0}, {";", 1, 0, 1},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        lua_settop(L, 0);
        std::string strBytes = "{";
        for (int i = 0; i < c.nRepeat; i++)
            strBytes += c.pszBefore;
        strBytes += std::string(c.nTables, '{') + std::string(c.nTables, '}') + "}";
        EXPECT_EQ(Load(strBytes), c.nExpected) << c.nRepeat << " + " << c.nTables;
        EXPECT_EQ(lua_gettop(L), c.nExpected);
    }
    // The same through pair values: 200 pairs ahead, then values nesting two slots per level.
    std::string strPairs = "{;";
    for (int i = 0; i < 200; i++)
        strPairs += OneLetter(static_cast<char>('a' + i % 26)) + "1";
    // The outer table holds the first value: 204 levels put the innermost at height 410.
    for (int nLevels : {204, 205})
    {
        lua_settop(L, 0);
        std::string strBytes = strPairs + "1";
        for (int i = 0; i < nLevels; i++)
            strBytes += "{;1";
        strBytes += "{}" + std::string(nLevels, '}') + "}";
        EXPECT_EQ(Load(strBytes), nLevels == 204 ? 1 : 0) << nLevels;
        EXPECT_EQ(lua_gettop(L), nLevels == 204 ? 1 : 0);
    }
}

// Tables of every size read back whole, in the order the entries come: a later pair replaces
// an earlier one and an array element alike, and elements after a nil keep their indices.
TEST_F(LoadValue, TablesOfEverySizeKeepTheirEntriesAndTheirOrder)
{
    for (int nCount : {0, 1, 63, 64, 65, 300, 700})
    {
        lua_settop(L, 0);
        std::string strBytes = "{";
        for (int i = 0; i < nCount; i++)
            strBytes += "7";
        strBytes += "N9;";
        for (int i = 0; i < nCount; i++)
            strBytes += "w" + std::string(1, static_cast<char>(i & 0xFF)) +
                        std::string(1, static_cast<char>(i >> 8)) + "5";
        strBytes += "13"; // replaces element 1 (or the pair [1] = 5)
        strBytes += OneLetter('k') + "1" + OneLetter('k') + "2"; // the second value wins
        strBytes += "}";
        ASSERT_EQ(Load(strBytes), 1) << nCount;
        ASSERT_EQ(lua_gettop(L), 1);
        lua_rawgeti(L, 1, 1);
        EXPECT_EQ(lua_tonumber(L, -1), 3) << nCount;
        lua_rawgeti(L, 1, nCount + 1);
        EXPECT_TRUE(nCount == 0 || lua_isnil(L, -1)) << nCount;
        lua_rawgeti(L, 1, nCount + 2);
        EXPECT_EQ(lua_tonumber(L, -1), 9) << nCount;
        // The pairs [0] to [nCount - 1] = 5 replaced all elements but the last, a 7.
        for (int i = 2; i <= nCount; i++)
        {
            lua_rawgeti(L, 1, i);
            EXPECT_EQ(lua_tonumber(L, -1), i < nCount ? 5 : 7) << nCount << " at " << i;
            lua_pop(L, 1);
        }
        lua_getfield(L, 1, "k");
        EXPECT_EQ(lua_tonumber(L, -1), 2) << nCount;
        lua_settop(L, 1);
    }
}
} // namespace
