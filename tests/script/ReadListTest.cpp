// Reading and testing stack values against a read format: counts, the optional marker, brace
// groups, conversions, and that a read leaves the stack alone.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"
#include "support/StackText.h"

namespace
{
const char* const SRC = "Script.cpp";

// Gives the tests the count of a test-only read, which CheckList folds into 1 or 0.
class CountingScript : public XLuaScript
{
public:
    CountingScript() : XLuaScript(1) {}
    int Count(int nIndex, const char* pszFormat) { return _ReadList(nIndex, pszFormat, NULL); }
};

int NativeOne(lua_State*)
{
    return 0;
}

class NoObject : public KLunaBase
{
public:
    int PushToLua(lua_State*) const override { return 0; }
};

// The bytes after the first zero would close the group if anything read past the end.
const char s_szEndsInGroup[] = "{d\0}";
const char s_szEndsInInnerGroup[] = "{{d}\0}";

struct CountCase
{
    const char* pszStack; // a chunk whose results make the stack
    int nIndex;
    const char* pszFormat;
    int nExpected;
};

const CountCase s_CountCases[] = {
    {"return 1, 'x'", 1, "ds", 2},
    {"return 1, 'x'", 1, "ds[n", 2},
    {"return 1, 'x'", 1, "dsn", -1},
    {"return 1, 'x'", -1, "s", 1},
    {"return 1, 'x'", -2, "d", 1},
    {"return 1, 'x'", 1, "d]s", 1},
    {"return 1, 'x'", 1, "d]n", 1}, // nothing after "]" is looked at
    {"return 1, 'x'", 1, "", 0},
    {"return 1, 'x'", 0, "", -1},
    {"return 1, 'x'", -3, "", -1},
    {"return 1, 'x'", LUA_GLOBALSINDEX, "", -1},
    {"return 1, 'x'", LUA_REGISTRYINDEX, "?", -1},
    {"return 1, 'x'", 3, "[d", 0},
    {"return 1, 'x'", 4, "[d", -1},
    {"return 1, 'x'", 5, "[d", -2},
    {"return 1, 'x'", 7, "", 0}, // an index above the top is not refused by itself
    {"return 1, 'x'", 1, "??", 2},
    {"return 1, 'x'", 1, "[??", 2},
    {"return 1, 'x'", 1, "d[n", -1}, // a present optional item must still match
    {"return 1, 'x'", 1, "sd", -1},
    {"return 1, 'x'", 1, "nN", -1},
    {"return 1, 'x'", 1, "d s", -1},
    {"return 1, 'x'", 1, "dv", -1},
    {"return 1, 'x'", 1, "d*", -1},
    {"return 1, 'x'", 1, "d}", -1},
    {"", 1, "", 0},
    {"", 1, "[d", 0},
    {"", 1, "d", -1},
    {"return 1, nil", 1, "d[n", -1}, // optional means missing, not nil
    {"return 1, nil", 1, "dN", 2},
    {"return 1, nil", 1, "d?", 2},
    {"return 1", 1, "dN", -1}, // a trailing N needs an explicit nil
    {"return '12'", 1, "d", -1},
    {"return 12", 1, "s", -1},
    {"return 12", 1, "u", 1},
    {"return true", 1, "?", 1},
    {"return true", 1, "d", -1},
    {"return print, function() end", 1, "ff", 2},
    {"return io.stdout", 1, "o", -1},  // a userdata that is no object box
    {"return newproxy()", 1, "o", -1}, // nor is a zero-size one
    {"return {}", 1, "o", -1},
    {"return {1, 2, 3}", 1, "{dd}", 1},
    {"return {1, 2, 3}", 1, "{ddd}d", -1},
    {"return {1, 2, 3}, 4", 1, "{ddd}d", 2},
    {"return {1, 2, 3}", 1, "{dddd}", -1},
    {"return {1}", 1, "{dd}", -1},
    {"return {1}", 1, "{d?}", 1},
    {"return {1}", 1, "{dN}", 1},
    {"return {1}", 1, "{}", 1},
    {"return 1", 1, "{}", -1},
    {"return {1}", 1, "{[d}", -1},
    {"return {1}", 1, "{d]}", -1},
    {"return {{5}, 'x'}", 1, "{{d}s}", 1},
    {"return {{'5'}}", 1, "{{d}}", -1},
    {"return {1}", 1, s_szEndsInGroup, -1},
    {"return {{1}}", 1, s_szEndsInInnerGroup, -1},
    {"return {1}", 1, "{d", -1},
};

class ReadList : public ::testing::Test
{
protected:
    ReadList() : L(m_Script.GetLuaState()) {}

    // Replaces the stack with the results of pszChunk.
    void SetStack(const char* pszChunk)
    {
        lua_settop(L, 0);
        ASSERT_EQ(luaL_loadstring(L, pszChunk), 0) << pszChunk;
        ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0) << pszChunk;
    }

    LogCapture m_Log;
    CountingScript m_Script;
    lua_State* L;
    NoObject m_DummyObject;
};

TEST_F(ReadList, CasesGiveTheirCountAndLeaveTheStack)
{
    for (const CountCase& c : s_CountCases)
    {
        SetStack(c.pszStack);
        std::string strBefore = StackText(L);
        int nTop = lua_gettop(L);
        std::string strCase =
            std::string(c.pszStack) + " | " + std::to_string(c.nIndex) + " '" + c.pszFormat + "'";

        EXPECT_EQ(m_Script.Count(c.nIndex, c.pszFormat), c.nExpected) << strCase;
        EXPECT_EQ(m_Script.CheckList(c.nIndex, c.pszFormat), c.nExpected >= 0 ? 1 : 0) << strCase;
        EXPECT_EQ(lua_gettop(L), nTop) << strCase;
        EXPECT_EQ(StackText(L), strBefore) << strCase;
    }
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

struct IntCase
{
    const char* pszValue;
    int nExpected;
};

const IntCase s_IntCases[] = {
    {"3.9", 3},
    {"-3.9", -3},
    {"2147483647", 2147483647},
    {"2147483647.9", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"-2147483648.9", -2147483647 - 1},
    {"2147483648", -2147483647 - 1},
    {"3e9", -2147483647 - 1},
    {"-3e9", -2147483647 - 1},
    {"0/0", -2147483647 - 1},
    {"1/0", -2147483647 - 1},
};

struct UnsignedCase
{
    const char* pszValue;
    unsigned int uExpected;
};

const UnsignedCase s_UnsignedCases[] = {
    {"3.9", 3u},        {"-1", 4294967295u}, {"-3.9", 4294967293u}, {"4294967295", 4294967295u},
    {"4294967296", 0u}, {"4294967297", 1u},  {"2^52 + 5", 5u},      {"2^63", 0u},
    {"-2^64", 0u},      {"0/0", 0u},
};

TEST_F(ReadList, IntegerLettersTruncateAsDocumented)
{
    for (const IntCase& c : s_IntCases)
    {
        SetStack((std::string("return ") + c.pszValue).c_str());
        int nValue = 12345;
        EXPECT_EQ(m_Script.ReadList(1, "d", &nValue), 1) << c.pszValue;
        EXPECT_EQ(nValue, c.nExpected) << c.pszValue;
    }
    for (const UnsignedCase& c : s_UnsignedCases)
    {
        SetStack((std::string("return ") + c.pszValue).c_str());
        unsigned int uValue = 12345;
        EXPECT_EQ(m_Script.ReadList(1, "u", &uValue), 1) << c.pszValue;
        EXPECT_EQ(uValue, c.uExpected) << c.pszValue;
    }
}

TEST_F(ReadList, EveryLetterStoresThroughItsPointer)
{
    SetStack("return 0.5, 'text', nil, true, io.stdout");
    lua_pushcfunction(L, &NativeOne);
    lua_getglobal(L, "print");
    ASSERT_EQ(luaL_loadstring(L, "return 1"), 0);

    double dValue = 0;
    const char* pszText = NULL;
    KLunaBase* pObject = &m_DummyObject;
    lua_CFunction pfnNative = NULL, pfnPrint = NULL, pfnScript = &NativeOne;
    EXPECT_EQ(
        m_Script.ReadList(1, "nsN??fff", &dValue, &pszText, &pfnNative, &pfnPrint, &pfnScript), 8);
    // "o" fails on a userdata that is no object box, and stores nothing.
    EXPECT_EQ(m_Script.ReadList(5, "o", &pObject), -1);
    EXPECT_EQ(dValue, 0.5);
    EXPECT_STREQ(pszText, "text");
    EXPECT_EQ(pszText, lua_tostring(L, 2)); // not copied
    EXPECT_EQ(pObject, &m_DummyObject);
    EXPECT_EQ(pfnNative, &NativeOne);
    EXPECT_EQ(pfnPrint, lua_tocfunction(L, 7));
    EXPECT_EQ(pfnScript, nullptr); // a script function has no C function
    EXPECT_EQ(lua_gettop(L), 8);
}

TEST_F(ReadList, ObjectLetterReadsBoxesOfBoundClasses)
{
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;
    lua_settop(L, 0);
    ASSERT_EQ(probe.PushToLua(L), 1);
    ASSERT_EQ(probe.PushCopyToLua(L), 1);
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, 1);

    KLunaBase* pByPointer = NULL;
    KLunaBase* pByCopy = NULL;
    KLunaBase* pInGroup = NULL;
    EXPECT_EQ(m_Script.ReadList(1, "oo{o}", &pByPointer, &pByCopy, &pInGroup), 3);
    EXPECT_EQ(pByPointer, &probe);
    EXPECT_NE(pByCopy, nullptr);
    EXPECT_NE(pByCopy, &probe); // the copy inside the box
    EXPECT_EQ(pInGroup, &probe);
    EXPECT_EQ(lua_gettop(L), 3);
}

TEST_F(ReadList, GroupsReadElementsInOrder)
{
    SetStack("return {1, {2.5, 'in'}, 3, 4}, 9");
    int nFirst = 0, nThird = 0, nAfter = 0;
    double dInner = 0;
    const char* pszInner = NULL;
    EXPECT_EQ(m_Script.ReadList(1, "{d{ns}d}d", &nFirst, &dInner, &pszInner, &nThird, &nAfter), 2);
    EXPECT_EQ(nFirst, 1);
    EXPECT_EQ(dInner, 2.5);
    EXPECT_STREQ(pszInner, "in");
    EXPECT_EQ(nThird, 3);
    EXPECT_EQ(nAfter, 9);
    EXPECT_EQ(lua_gettop(L), 2);

    // The element was popped again; the text lives on in the table that holds it.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_STREQ(pszInner, "in");
    lua_rawgeti(L, 1, 2);
    lua_rawgeti(L, -1, 2);
    EXPECT_EQ(pszInner, lua_tostring(L, -1));
}

TEST_F(ReadList, GroupAtNegativeIndexReadsTheRightTable)
{
    SetStack("return {7}, {8}");
    int nValue = 0;
    EXPECT_EQ(m_Script.ReadList(-2, "{d}{d}", &nValue, &nValue), 2);
    EXPECT_EQ(nValue, 8);
    EXPECT_EQ(m_Script.ReadList(-2, "{d}", &nValue), 1);
    EXPECT_EQ(nValue, 7);
}

// ReadList reads a run of plain letters itself and hands the rest of the format to the general
// reader: each case reads through typed pointers, and its count, what it stored and the stack
// must come out as the general reader's would.
struct ListCase
{
    const char* pszStack;
    int (*pfnRead)(XLuaScript& sc, std::string& strStored);
    int nExpected;
    const char* pszStored; // what the read stored, in letter order
};

const ListCase s_ListCases[] = {
    {"return 1, 'x'",
     [](XLuaScript& sc, std::string& str)
     {
         int n = 0;
         const char* psz = NULL;
         int nRet = sc.ReadList(1, "ds", &n, &psz);
         str = std::to_string(n) + " " + (psz ? psz : "null");
         return nRet;
     },
     2, "1 x"},
    {"return 1", // the values run out inside the run of plain letters
     [](XLuaScript& sc, std::string& str)
     {
         int a = -1, b = -1;
         int nRet = sc.ReadList(1, "dd", &a, &b);
         str = std::to_string(a) + " " + std::to_string(b);
         return nRet;
     },
     -1, "1 -1"},
    {"return 1", // a plain run, then the optional marker
     [](XLuaScript& sc, std::string& str)
     {
         int a = -1, b = -1;
         int nRet = sc.ReadList(1, "d[d", &a, &b);
         str = std::to_string(a) + " " + std::to_string(b);
         return nRet;
     },
     1, "1 -1"},
    {"return 2.5, nil, {7}, 'y'", // a plain run, then letters the general reader takes
     [](XLuaScript& sc, std::string& str)
     {
         double d = 0;
         int n = 0;
         const char* psz = NULL;
         int nRet = sc.ReadList(1, "nN{d}s", &d, &n, &psz);
         str = std::to_string(d) + " " + std::to_string(n) + " " + (psz ? psz : "null");
         return nRet;
     },
     4, "2.500000 7 y"},
    {"return 1, 'x'",
     [](XLuaScript& sc, std::string& str)
     {
         const char* psz = NULL;
         int nRet = sc.ReadList(-1, "s", &psz);
         str = psz ? psz : "null";
         return nRet;
     },
     1, "x"},
    {"return 1, 'x'", // "]" ends the format: position 2 is not looked at
     [](XLuaScript& sc, std::string& str)
     {
         int n = 0;
         const char* psz = NULL;
         int nRet = sc.ReadList(1, "d]d", &n, &psz);
         str = std::to_string(n);
         return nRet;
     },
     1, "1"},
    {"return 12", // "s" must not turn the number into a text in place
     [](XLuaScript& sc, std::string& str)
     {
         const char* psz = NULL;
         int nRet = sc.ReadList(1, "s", &psz);
         str = psz ? psz : "null";
         return nRet;
     },
     -1, "null"},
    {"return '12'",
     [](XLuaScript& sc, std::string& str)
     {
         unsigned int u = 5;
         int nRet = sc.ReadList(1, "u", &u);
         str = std::to_string(u);
         return nRet;
     },
     -1, "5"},
    {"return 3, print, function() end, 4",
     [](XLuaScript& sc, std::string& str)
     {
         int n = 0;
         lua_CFunction pfnC = NULL, pfnLua = &NativeOne;
         int nRet = sc.ReadList(1, "dffd", &n, &pfnC, &pfnLua, &n);
         str = std::string(pfnC == lua_tocfunction(sc.GetLuaState(), 2) ? "print" : "other") + " " +
               (pfnLua ? "set" : "null") + " " + std::to_string(n);
         return nRet;
     },
     4, "print null 4"},
};

TEST_F(ReadList, PlainRunsAndTheGeneralReaderAgree)
{
    for (const ListCase& c : s_ListCases)
    {
        SetStack(c.pszStack);
        std::string strBefore = StackText(L);
        std::string strStored;
        EXPECT_EQ(c.pfnRead(m_Script, strStored), c.nExpected) << c.pszStack;
        EXPECT_EQ(strStored, c.pszStored) << c.pszStack;
        EXPECT_EQ(StackText(L), strBefore) << c.pszStack;
    }
}

// "f" takes only functions: what is no function fails, whatever lua_tocfunction makes of it,
// and stores nothing.
TEST_F(ReadList, FunctionLetterRefusesWhatIsNoFunction)
{
    const char* const VALUES[] = {"12", "'print'", "{}", "io.stdout", "newproxy()", "nil", "true"};
    for (const char* pszValue : VALUES)
    {
        SetStack((std::string("return 1, ") + pszValue).c_str());
        int n = 0;
        lua_CFunction pfn = &NativeOne;
        EXPECT_EQ(m_Script.ReadList(1, "df", &n, &pfn), -1) << pszValue;
        EXPECT_EQ(n, 1) << pszValue;
        EXPECT_EQ(pfn, &NativeOne) << pszValue;
        EXPECT_EQ(lua_gettop(L), 2) << pszValue;
    }
}

TEST_F(ReadList, FailureKeepsWhatEarlierItemsStored)
{
    SetStack("return 1, 'x', 'not a number'");
    int nValue = 0;
    const char* pszText = NULL;
    double dValue = -7;
    EXPECT_EQ(m_Script.ReadList(1, "dsn", &nValue, &pszText, &dValue), -1);
    EXPECT_EQ(nValue, 1);
    EXPECT_STREQ(pszText, "x");
    EXPECT_EQ(dValue, -7); // the failing item takes and stores nothing
    EXPECT_EQ(lua_gettop(L), 3);

    SetStack("return {1, 'x'}");
    nValue = 0;
    EXPECT_EQ(m_Script.ReadList(1, "{dd}", &nValue, &nValue), -1);
    EXPECT_EQ(nValue, 1);
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(ReadList, OptionalItemsThatArePresentAreStored)
{
    SetStack("return 4");
    int nFirst = 0, nSecond = -1;
    EXPECT_EQ(m_Script.ReadList(1, "d[d", &nFirst, &nSecond), 1);
    EXPECT_EQ(nFirst, 4);
    EXPECT_EQ(nSecond, -1);
    lua_pushnumber(L, 5);
    EXPECT_EQ(m_Script.ReadList(1, "d[d", &nFirst, &nSecond), 2);
    EXPECT_EQ(nSecond, 5);
}

TEST(ReadListWithoutState, FailsWithItsCheckLines)
{
    LogCapture log;
    XLuaScript script;
    int nValue = 0;
    EXPECT_EQ(script.ReadList(1, "d", &nValue), 0);
    EXPECT_EQ(script.CheckList(1, ""), 0);
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::ReadList")) << log.Dump();
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::CheckList"));
}
} // namespace
