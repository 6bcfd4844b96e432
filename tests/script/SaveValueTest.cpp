// Writing values into a buffer: exact bytes per tag, room rules, unrepresentable values, the
// nesting rule and round trips through the reader.
#include <gtest/gtest.h>

#include <limits>
#include <math.h>
#include <string.h>

#include "Script.h"
#include "support/Backend.h"
#include "support/LogCapture.h"
#include "support/ValueBytes.h"

namespace
{
const int GUARD = 16; // bytes after the room that must stay untouched
// The whole buffer starts out filled with this byte, so a byte past the room that no longer holds
// it shows an overrun.
const unsigned char FILL = 0xA5;

// gtest builds a new fixture for each test, so each one starts with its own script and an empty
// Lua stack. Values that a test pushes stay there until it clears them, because saving does not
// pop.
class SaveValue : public ::testing::Test
{
protected:
    // L is read from m_Script, so m_Script has to be declared before L: members are initialized in
    // declaration order, whatever the order in this list.
    SaveValue() : m_Script(1), L(m_Script.GetLuaState()) {}

    // Writes the value on top with nRoom bytes of room; checks that the stack is unchanged and
    // no byte past the room was written.
    int Save(int nRoom, std::string* pstrBytes = NULL)
    {
        // The buffer is larger than the size handed to the writer. An overrun of up to GUARD bytes
        // therefore lands in memory the test owns, where the loop below can see it.
        std::vector<unsigned char> vecBuf(nRoom + GUARD, FILL);
        int nTop = lua_gettop(L);
        int nRet = m_Script.SaveValue2Buffer(vecBuf.data(), nRoom, -1);
        EXPECT_EQ(lua_gettop(L), nTop);
        for (int i = nRoom; i < nRoom + GUARD; i++)
            EXPECT_EQ(vecBuf[i], FILL) << "byte " << i << " past the room was written";
        // The string is filled only on success. After 0 or -1 it keeps what the caller had in it.
        if (pstrBytes && nRet > 0)
            pstrBytes->assign(reinterpret_cast<char*>(vecBuf.data()), nRet);
        // A positive result is the number of bytes written, 0 means the value cannot be
        // represented, and -1 means the room was too small.
        return nRet;
    }

    // Goes through Save, so each hex comparison also checks the stack and the guard bytes.
    std::string SaveHex(int nRoom = 4096)
    {
        std::string strBytes;
        int nRet = Save(nRoom, &strBytes);
        // This has to be EXPECT: the ASSERT macros return without a value, which does not compile
        // in a function returning a string. After a failure the hex text is built from an empty
        // string.
        EXPECT_GT(nRet, 0);
        return ToHex(reinterpret_cast<const unsigned char*>(strBytes.data()),
                     static_cast<int>(strBytes.size()));
    }

    XLuaScript m_Script;
    lua_State* L;
};

// Each number takes the shortest form that holds it: 0 to 9 are one digit character, then come one
// byte, two bytes, a signed four-byte integer, and a double for the rest. Multi-byte values are
// little-endian, so 300, which is 0x012C, becomes 77 2C 01. Negative integers skip the short
// forms, so -1 takes four bytes.
TEST_F(SaveValue, NumbersByTagBoundary)
{
    const double dInf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double dValue;
        const char* pszHex;
    };
    const Case cases[] = {
        {0, "30"},
        {-0.0, "30"},
        {9, "39"},
        {10, "62 0A"},
        {255, "62 FF"},
        {256, "77 00 01"},
        {300, "77 2C 01"},
        {65535, "77 FF FF"},
        {65536, "64 00 00 01 00"},
        {2147483647.0, "64 FF FF FF 7F"},
        {-1, "64 FF FF FF FF"},
        {-2147483648.0, "64 00 00 00 80"},
        {2147483648.0, "6E 00 00 00 00 00 00 E0 41"},
        {-2147483649.0, "6E 00 00 20 00 00 00 E0 C1"},
        {0.5, "6E 00 00 00 00 00 00 E0 3F"},
        {1.5, "6E 00 00 00 00 00 00 F8 3F"},
        {-2.5, "6E 00 00 00 00 00 00 04 C0"},
        // LuaJIT stores every NaN as its own canonical one, with the sign bit set.
        {std::numeric_limits<double>::quiet_NaN(),
         IS_LUAJIT ? "6E 00 00 00 00 00 00 F8 FF" : "6E 00 00 00 00 00 00 F8 7F"},
        {dInf, "6E 00 00 00 00 00 00 F0 7F"},
        {-dInf, "6E 00 00 00 00 00 00 F0 FF"},
    };
    for (const Case& c : cases)
    {
        lua_pushnumber(L, c.dValue);
        EXPECT_EQ(SaveHex(), c.pszHex) << c.dValue;
        // SaveHex leaves the number on the stack, so it is removed here before the next case.
        lua_settop(L, 0);
    }
}

// A string is 73, a two-byte length and its bytes, zeros included. A table is 7B, the array
// elements, then 3B and the key and value pairs if there are any, and 7D. The array stops at the
// first nil: in {1, 2, nil, 4} the 4 comes after 3B as key 4, value 4, hence 34 34.
TEST_F(SaveValue, ScalarsStringsAndTables)
{
    struct Case
    {
        const char* pszExpr;
        const char* pszHex;
    };
    // No table here yields more than one pair, since Lua promises no order for pairs and the exact
    // bytes could not be given. The last case shows that elements are read raw: through __index,
    // element 2 would be 9 and the array would not end.
    const Case cases[] = {
        {"nil", "4E"},
        {"true", "54"},
        {"false", "46"},
        {"''", "73 00 00"},
        {"'hi'", "73 02 00 68 69"},
        {"'a\\0b\\0'", "73 04 00 61 00 62 00"},
        {"{}", "7B 7D"},
        {"{{}}", "7B 7B 7D 7D"},
        {"{7, 300, 'hi', ok = false}", "7B 37 77 2C 01 73 02 00 68 69 3B 73 02 00 6F 6B 46 7D"},
        {"{1, 2, nil, 4}", "7B 31 32 3B 34 34 7D"},
        {"{x = 1}", "7B 3B 73 01 00 78 31 7D"},
        {"{false, 1}", "7B 46 31 7D"},
        {"{[0] = 1}", "7B 3B 30 31 7D"},
        {"{[-1] = 2}", "7B 3B 64 FF FF FF FF 32 7D"},
        {"{[1.5] = 3}", "7B 3B 6E 00 00 00 00 00 00 F8 3F 33 7D"},
        {"{[2] = 5}", "7B 3B 32 35 7D"},
        {"{[2^31] = 1}", "7B 3B 6E 00 00 00 00 00 00 E0 41 31 7D"},
        {"{[{}] = {}}", "7B 3B 7B 7D 7B 7D 7D"},
        // Elements stored in the hash part still belong to the array part.
        {"(function() local t = {} t[3] = 3 t[2] = 2 t[1] = 1 return t end)()", "7B 31 32 33 7D"},
        {"{1, 2, [3] = 3, [4] = 4}", "7B 31 32 33 34 7D"},
        {"{1, [2] = 2, x = 1}", "7B 31 32 3B 73 01 00 78 31 7D"},
        {"{1, nil, [3] = 3}", "7B 31 3B 33 33 7D"},
        {"setmetatable({1}, {__index = function() return 9 end})", "7B 31 7D"},
    };
    for (const Case& c : cases)
    {
        PushExpr(L, c.pszExpr);
        EXPECT_EQ(SaveHex(), c.pszHex) << c.pszExpr;
        lua_settop(L, 0);
    }
}

// With two values on the stack, 1 and -2 name the same number, and 3 lies just above the top.
TEST_F(SaveValue, ValueAtAnyIndexIncludingPseudoIndices)
{
    unsigned char abyBuf[16];
    lua_pushnumber(L, 5);
    lua_pushstring(L, "x");
    EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), 1), 1);
    EXPECT_EQ(abyBuf[0], '5');
    EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), -2), 1);
    EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), 3), 1); // no value: nil
    EXPECT_EQ(abyBuf[0], 'N');
    EXPECT_EQ(lua_gettop(L), 2);

    // The global table holds functions: it cannot be represented.
    LogCapture log;
    // The room is large enough that the result comes from the functions in the table, not from a
    // lack of space, which would give -1.
    std::vector<unsigned char> vecBig(1 << 16);
    EXPECT_EQ(m_Script.SaveValue2Buffer(vecBig.data(), 1 << 16, LUA_GLOBALSINDEX), 0);
    EXPECT_EQ(lua_gettop(L), 2);
}

// A number needs 9 bytes of room, the size of its longest form, even if it writes one. So {1}
// needs 1 + 9 = 10 bytes but returns 3. Strings need just their own size: 'hi' takes 3 + 2 = 5.
TEST_F(SaveValue, RoomRules)
{
    struct Case
    {
        const char* pszExpr;
        int nRoom;
        int nExpected;
    };
    const Case cases[] = {
        {"5", 1, -1},
        {"5", 8, -1},
        {"5", 9, 1},
        {"nil", 1, 1},
        {"'hi'", 4, -1},
        {"'hi'", 5, 5},
        {"{}", 1, -1},
        {"{}", 2, 2},
        {"{1}", 9, -1},
        {"{1}", 10, 3},
        {"{x = true}", 4, -1},
        {"{7, 300, 'hi', ok = false}", 17, -1},
        {"{7, 300, 'hi', ok = false}", 18, 18},
    };
    for (const Case& c : cases)
    {
        PushExpr(L, c.pszExpr);
        EXPECT_EQ(Save(c.nRoom), c.nExpected) << c.pszExpr << " into " << c.nRoom;
        lua_settop(L, 0);
    }
}

TEST_F(SaveValue, RoomFailureLinesOnePerTable)
{
    LogCapture log;
    PushExpr(L, "{{1}}");
    // Of 10 bytes the two opening braces take 2, which leaves 8 for a number that needs 9. The
    // number itself logs nothing; the inner and the outer table each add a line as the -1 passes
    // through them.
    EXPECT_EQ(Save(10), -1);
    const std::vector<std::string> vecExpected = {
        RetCode("nRet > 0", -1),
        RetCode("nRet > 0", -1),
    };
    EXPECT_EQ(LinesWithoutNumbers(log), vecExpected);

    // Without this the lines of the previous step would still be in the capture and the whole-list
    // comparison would fail.
    log.Clear();
    lua_settop(L, 0);
    PushExpr(L, "{}");
    EXPECT_EQ(Save(1), -1);
    EXPECT_EQ(LinesWithoutNumbers(log), std::vector<std::string>{RetCode("nBufSize >= 2", -1)});

    log.Clear();
    lua_settop(L, 0);
    PushExpr(L, "{'hi'}"); // the string fills the room: no byte left for "}"
    // The brace takes 1 byte and the string 5, so 6 - 6 = 0 bytes are left.
    EXPECT_EQ(Save(6), -1);
    EXPECT_EQ(LinesWithoutNumbers(log),
              std::vector<std::string>{RetCode("nBufSize - nLen >= 1", -1)});

    log.Clear();
    lua_settop(L, 0);
    PushExpr(L, "{x = 1}"); // "{" and no room for ";" plus a record
    // After the brace 2 - 1 = 1 byte is left, one fewer than the check asks for.
    EXPECT_EQ(Save(2), -1);
    EXPECT_EQ(LinesWithoutNumbers(log),
              std::vector<std::string>{RetCode("nBufSize - nLen >= 2", -1)});
}

// A value that cannot be written spoils every table around it, whether it is an element, a pair
// value or a key. Strings fail from 65536 bytes on, because the length field has two bytes.
TEST_F(SaveValue, UnrepresentableValuesGiveZero)
{
    const char* const apszExprs[] = {
        "print",
        "function() end",
        "coroutine.create(function() end)",
        "newproxy()",
        "{print}",
        "{f = print}",
        "{[print] = 1}",
        "{{{}, {coroutine.create(function() end)}}}",
        "string.rep('x', 65536)",
        "{string.rep('x', 65536)}",
        "{[string.rep('x', 70000)] = 1}",
    };
    for (const char* pszExpr : apszExprs)
    {
        PushExpr(L, pszExpr);
        // The room exceeds even the 70000-byte key, so 0 here cannot be confused with the -1 for
        // missing room.
        EXPECT_EQ(Save(200000), 0) << pszExpr;
        lua_settop(L, 0);
    }

    // Lua source has no way to make a light userdata, so it is pushed through the C API. The
    // address serves only as some pointer value.
    lua_pushlightuserdata(L, &m_Script);
    EXPECT_EQ(Save(64), 0);
    lua_createtable(L, 0, 0);
    lua_pushlightuserdata(L, &m_Script);
    lua_pushnumber(L, 1);
    // Pops the key and the value, which leaves the table on top for Save.
    lua_settable(L, -3);
    EXPECT_EQ(Save(64), 0);
}

TEST_F(SaveValue, UnrepresentableLinesOnePerEnclosingTable)
{
    LogCapture log;
    PushExpr(L, "print");
    // A bare value is refused without a log line. Lines come only from enclosing tables, so the
    // capture is still empty for the nested case below.
    EXPECT_EQ(Save(64), 0);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();

    PushExpr(L, "{1, {2, print}}");
    // The two lines stand for the inner and the outer table, both carrying the code 0.
    EXPECT_EQ(Save(64), 0);
    const std::vector<std::string> vecExpected = {
        RetCode("nRet > 0", 0),
        RetCode("nRet > 0", 0),
    };
    EXPECT_EQ(LinesWithoutNumbers(log), vecExpected);
}

TEST_F(SaveValue, LongestString)
{
    // 65535 is the largest length that two bytes can hold, written FF FF. The zero placed at
    // position 100 shows that the length decides where the string ends, not a terminator.
    std::string strValue(65535, 'z');
    strValue[100] = '\0';
    lua_pushlstring(L, strValue.data(), strValue.size());
    std::string strBytes;
    // 3 bytes of tag and length plus 65535 bytes of text make 65538. One byte less gives -1, as
    // the string could be represented but does not fit.
    EXPECT_EQ(Save(65538, &strBytes), 65538);
    EXPECT_EQ(strBytes.substr(0, 3), Hex("73 FF FF"));
    EXPECT_EQ(strBytes.substr(3), strValue);
    EXPECT_EQ(Save(65537), -1);
}

// A bad argument or a missing state gives 0, not -1, and logs one failed check per call, so the
// four calls give four lines in call order.
TEST_F(SaveValue, PreconditionsWriteFailedChecks)
{
    LogCapture log;
    unsigned char abyBuf[4];
    lua_pushnumber(L, 1);
    EXPECT_EQ(m_Script.SaveValue2Buffer(NULL, 4, -1), 0);
    EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, 0, -1), 0);
    EXPECT_EQ(m_Script.SaveValue2Buffer(abyBuf, -3, -1), 0);
    EXPECT_EQ(lua_gettop(L), 1);

    // A script built without the constructor argument has no Lua state, so the call fails on
    // m_pLuaState although its other arguments are valid.
    XLuaScript noState;
    EXPECT_EQ(noState.SaveValue2Buffer(abyBuf, 4, -1), 0);

    const std::vector<std::string> vecExpected = {
        Jump("pbyBuf", "XLuaScript::SaveValue2Buffer"),
        Jump("nBufSize > 0", "XLuaScript::SaveValue2Buffer"),
        Jump("nBufSize > 0", "XLuaScript::SaveValue2Buffer"),
        Jump("m_pLuaState", "XLuaScript::SaveValue2Buffer"),
    };
    EXPECT_EQ(LinesWithoutNumbers(log), vecExpected);
}

// Nested tables built in Lua: `depth` tables inside the outer one, linked through array
// elements, pair values or keys.
const char* const NEST_ARRAY = "local t = {} for i = 1, %d do t = {t} end return t";
const char* const NEST_VALUE = "local t = {} for i = 1, %d do t = {x = t} end return t";
// Storing 1 is what gives the key an entry, since a nil value would leave the table empty.
const char* const NEST_KEY = "local t = {} for i = 1, %d do t = {[t] = 1} end return t";

// The reader's bound applies to the height at which it starts each table; the writer refuses
// exactly what the reader would refuse when read from a stack of the writer's height.
TEST_F(SaveValue, NestingStopsWhereTheReaderStops)
{
    // The greatest height at which a table may start is 411. With no padding, 410 array levels
    // reach 1 + 410 = 411 and pass, while 411 levels reach 412 and fail. With 5 below, 405 levels
    // reach 6 + 405 = 411. Pair values climb by two: 1 + 2 * 205 = 411 passes and 206 levels give
    // 413.
    struct Case
    {
        const char* pszChunk;
        int nPadding; // values below the table on the stack
        int nDepth;
        bool bWrites;
    };
    // The outer table lies at index nPadding + 1, so the reader starts it at that height;
    // array elements and keys start one slot above their table, pair values two.
    const Case cases[] = {
        {NEST_ARRAY, 0, 410, true},  {NEST_ARRAY, 0, 411, false}, {NEST_ARRAY, 5, 405, true},
        {NEST_ARRAY, 5, 406, false}, {NEST_VALUE, 0, 205, true},  {NEST_VALUE, 0, 206, false},
        {NEST_KEY, 0, 410, true},    {NEST_KEY, 0, 411, false},
    };
    LogCapture log; // a refused table logs one line per level
    std::vector<unsigned char> vecBuf(1 << 16);
    char szChunk[128];
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        for (int i = 0; i < c.nPadding; i++)
            lua_pushnil(L);
        // The chunk text is itself the format string; its %d takes the depth.
        snprintf(szChunk, sizeof(szChunk), c.pszChunk, c.nDepth);
        ASSERT_EQ(luaL_dostring(L, szChunk), 0);
        int nTop = lua_gettop(L);

        int nRet = m_Script.SaveValue2Buffer(vecBuf.data(), static_cast<int>(vecBuf.size()), -1);
        EXPECT_EQ(lua_gettop(L), nTop);
        EXPECT_EQ(nRet > 0, c.bWrites) << szChunk << " with " << c.nPadding << " below: " << nRet;
        if (!c.bWrites)
        {
            // Too deep counts as unrepresentable, so the result is 0 and not the -1 for missing
            // room. There are no bytes to read back.
            EXPECT_EQ(nRet, 0);
            continue;
        }
        // The original is still on the stack, so the reader starts at the height the writer had.
        // Popping it first would give the reader one more level and the comparison would no longer
        // be exact.
        EXPECT_EQ(m_Script.LoadBuffer2Value(vecBuf.data(), nRet), 1) << szChunk;
        EXPECT_EQ(lua_gettop(L), nTop + 1);
    }
}

// A cycle is stopped by the nesting bound: the writer follows it down until the height check
// refuses a table. That happens after a few kilobytes, well before the 65536 bytes of room run
// out, so the result is 0 and not -1.
TEST_F(SaveValue, SelfContainingTablesGiveZero)
{
    const char* const apszChunks[] = {
        "local t = {} t[1] = t return t",
        "local t = {} t.self = t return t",
        "local t = {} t[t] = 1 return t",
        "local a, b = {}, {} a[1] = b b.back = a return a",
        "local t = {1, 2, {x = {}}} t[3].x.loop = t return t",
    };
    LogCapture log; // a refused table logs one line per level
    std::vector<unsigned char> vecBuf(1 << 16);
    for (const char* pszChunk : apszChunks)
    {
        lua_settop(L, 0);
        // A marker under the table, to show that backing out of several hundred levels leaves the
        // values below it alone.
        lua_pushstring(L, "below");
        ASSERT_EQ(luaL_dostring(L, pszChunk), 0);
        EXPECT_EQ(m_Script.SaveValue2Buffer(vecBuf.data(), static_cast<int>(vecBuf.size()), -1), 0)
            << pszChunk;
        EXPECT_EQ(lua_gettop(L), 2);
        EXPECT_STREQ(lua_tostring(L, 1), "below");
        // The deepest table logs first and the tables around it follow, so the front line names
        // the check that stopped the descent. Position 0 means the line starts with this text;
        // what follows it is not compared.
        EXPECT_EQ(log.Lines().front().strText.find("ZQLOG_FAILED_RET_CODE(nTopIndex < "
                                                   "KD_N_BASE_CALL_STACK - 100, 0)"),
                  0u)
            << pszChunk;
        // The capture outlives the loop pass, so it must be emptied for the next front line to
        // belong to its own chunk.
        log.Clear();
    }
}

TEST_F(SaveValue, RoundTrips)
{
    // The [{}] = nil entry adds nothing to its table, as a nil value stores no pair.
    const char* const apszExprs[] = {
        "0",
        "-1",
        "255",
        "65536",
        "2^31 - 1",
        "-2^31",
        "2^31",
        "1e300",
        "-1/0",
        "1/0",
        "0/0",
        "'a\\0b'",
        "''",
        "true",
        "false",
        "{7, 300, 'hi', ok = false}",
        "{1, 2, nil, 4, [0] = 'zero', [-3] = true, [2.5] = 'x', [2^40] = 1}",
        "{a = {b = {c = {1, 2, 3}}}, [{}] = nil, s = string.rep('q', 1000)}",
        "{n = 0/0, i = 1/0, m = -1/0, nz = -0.0}",
        "setmetatable({1, 2}, {__index = function() return 1 end})",
    };
    std::vector<unsigned char> vecBuf(8192);
    for (const char* pszExpr : apszExprs)
    {
        lua_settop(L, 0);
        PushExpr(L, pszExpr);
        // The original stays at index 1 and the value read back lands at index 2, the two
        // positions compared below.
        int nRet = m_Script.SaveValue2Buffer(vecBuf.data(), static_cast<int>(vecBuf.size()), 1);
        ASSERT_GT(nRet, 0) << pszExpr;
        ASSERT_EQ(m_Script.LoadBuffer2Value(vecBuf.data(), nRet), 1) << pszExpr;
        EXPECT_TRUE(DeepEqual(L, 1, 2)) << pszExpr;
        if (lua_istable(L, 2))
        {
            // Metatables are not part of the written bytes, so a table made with setmetatable
            // comes back plain.
            EXPECT_FALSE(lua_getmetatable(L, 2)) << pszExpr;
        }
    }
}

TEST_F(SaveValue, NegativeZeroReadsBackAsPositiveZero)
{
    unsigned char abyBuf[16];
    lua_pushnumber(L, -0.0);
    ASSERT_EQ(m_Script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), -1), 1);
    ASSERT_EQ(m_Script.LoadBuffer2Value(abyBuf, 1), 1);
    EXPECT_EQ(lua_tonumber(L, -1), 0.0);
    // The comparison above cannot tell the zeros apart, since -0.0 == 0.0 holds. Only the sign bit
    // shows that the sign was lost when the value was written as the single digit 0.
    EXPECT_FALSE(signbit(lua_tonumber(L, -1)));
}

// The format has no references, so a table reached by two paths is written out in full each time,
// here as 7B 31 7D twice. A change to one copy after reading does not show in the other.
TEST_F(SaveValue, SharedTableIsWrittenTwiceAndReadsBackAsTwoTables)
{
    ASSERT_EQ(luaL_dostring(L, "local s = {1} return {s, s}"), 0);
    unsigned char abyBuf[64];
    int nRet = m_Script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), -1);
    EXPECT_EQ(ToHex(abyBuf, nRet), "7B 7B 31 7D 7B 31 7D 7D");
    ASSERT_EQ(m_Script.LoadBuffer2Value(abyBuf, nRet), 1);
    lua_rawgeti(L, -1, 1);
    // The first element now lies on top, which moves the outer table from -1 to -2.
    lua_rawgeti(L, -2, 2);
    // Raw equality of tables compares identity, not content, so two equal copies count as
    // different.
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
}
} // namespace

namespace
{
// Elements after a nil in an array part are written as pairs, whose values nest two slots per
// level: such a value, read near the bound, is refused when written back from the same height,
// exactly because the reader would refuse the bytes the writer would produce.
TEST_F(SaveValue, ElementsAfterANilNestDeeperWhenWrittenBack)
{
    LogCapture log;
    std::vector<unsigned char> vecBuf(1 << 16);
    struct Case
    {
        int nInner; // tables nested inside the element after the nil
        bool bWritesBack;
    };
    // Writing starts the outer table at height 1 and the pair value at 1 + 2 = 3; the remaining
    // tables add one each. With 409 the deepest starts at 3 + 408 = 411 and passes, with 410 at
    // 412 and fails.
    const Case cases[] = {{409, true}, {410, false}};
    for (const Case& c : cases)
    {
        // The N is a nil first element, which puts the nested tables at index 2 of the outer
        // table.
        std::string strBytes = "{N" + std::string(c.nInner, '{') + std::string(c.nInner, '}') + "}";
        lua_settop(L, 0);
        // Holds slot 1 during the read, so the reader starts at height 1, as the writer will. From
        // there each element adds one, and even 410 nested tables only reach 1 + 410 = 411.
        lua_pushnil(L);
        ASSERT_EQ(m_Script.LoadBuffer2Value(reinterpret_cast<const unsigned char*>(strBytes.data()),
                                            static_cast<int>(strBytes.size())),
                  1);
        // Moves the value over the nil and pops it, so the table lies at index 1 with nothing
        // above it.
        lua_replace(L, 1);
        int nRet = m_Script.SaveValue2Buffer(vecBuf.data(), static_cast<int>(vecBuf.size()), 1);
        EXPECT_EQ(nRet > 0, c.bWritesBack) << c.nInner << ": " << nRet;
        if (nRet > 0)
        {
            EXPECT_EQ(m_Script.LoadBuffer2Value(vecBuf.data(), nRet), 1);
        }
    }
}
} // namespace
