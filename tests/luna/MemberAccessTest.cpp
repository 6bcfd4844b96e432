// Scripts reading and writing members of a bound object: conversions per kind, the reports,
// and the text form of a box.
#include <stdio.h>

#include "support/LunaFixture.h"

namespace
{
class MemberAccess : public LunaFixture
{
};

TEST_F(MemberAccess, ReadsConvertPerKind)
{
    m_Probe.m_nInt = -5;
    m_Probe.m_uDword = 0xFFFFFFFFu;
    m_Probe.m_nEnum = 7;
    m_Probe.m_nFlag = 2;
    m_Probe.m_bAlive = true;

    struct Case
    {
        const char* pszExpr;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"obj.int", "-5"},           {"obj[1]", "-5"},        // the member named "1"
        {"obj.dword", "4294967295"}, {"obj.dwordbits", "-1"}, // the same bits as an "Integer"
        {"obj.enum", "7"},           {"obj.flag", "true"},    // any non-zero result
        {"obj.alive", "true"},       {"obj.mixed", "1"},      // a bool getter under an integer kind
        {"obj.name", "nil"},                                  // a null text
        {"obj.readonly", "-5"},
    };
    for (const Case& c : cases)
    {
        std::string strCode = std::string("return ") + c.pszExpr;
        EXPECT_EQ(Run(strCode.c_str()), c.pszExpected) << c.pszExpr;
    }
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MemberAccess, ReadsOfFalseAndText)
{
    m_Probe.m_nFlag = 0;
    m_Probe.m_pszName = "hero";
    EXPECT_EQ(Run("return obj.flag"), "false");
    EXPECT_EQ(Run("return obj.alive"), "false");
    EXPECT_EQ(Run("return obj.name"), "'hero'");
}

TEST_F(MemberAccess, KindsWithoutScriptValueReadNilWithoutCallingTheGetter)
{
    EXPECT_EQ(Run("return obj.class"), "nil");
    EXPECT_EQ(Run("return obj.odd"), "nil");
    EXPECT_EQ(m_Probe.m_nGetCalls, 0);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MemberAccess, FailedReadsReportAndYieldNil)
{
    ASSERT_EQ(KProbe::GetTemp(L, "KProbe", 1), 1); // makes KProbe._tbTempTable
    lua_pop(L, 1);

    struct Case
    {
        const char* pszExpr;
        const char* pszReport;
    };
    const Case cases[] = {
        {"obj.writeonly", "[LUNA]<KProbe>:writeonly Error can't read!\n"},
        {"obj.none", "[LUNA]<KProbe>:none Error can't read!\n"},
        {"obj.classnoget", "[LUNA]<KProbe>:classnoget Error can't read!\n"},
        {"obj.nope", "[LUNA]<KProbe>:nope Error key not found!\n"},
        {"obj[2]", "[LUNA]<KProbe>:2 Error key not found!\n"},
        {"obj._tbTempTable", "[LUNA]<KProbe>:_tbTempTable Error key not found!\n"},
        {"obj[{}]", "[LUNA]<KProbe> Error key is null.\n"},
        {"obj[true]", "[LUNA]<KProbe> Error key is null.\n"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        std::string strCode = std::string("return ") + c.pszExpr;
        EXPECT_EQ(Run(strCode.c_str()), "nil") << c.pszExpr;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszExpr;
    }
}

TEST_F(MemberAccess, ClassTableFunctionGetsTheBoxAsFirstUpvalue)
{
    // A script function with an upvalue, stored in the class table, is returned with the box
    // of the object it was read through in that upvalue.
    EXPECT_EQ(Run("local up = 0\n"
                  "function KProbe.Who() return up end\n"
                  "local f = obj.Who\n"
                  "return rawequal(f(), obj)"),
              "true");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

// A Lua function without upvalues and every C function are read through an object as they
// are: methods written in Lua work, and the library's own functions stay whole.
TEST_F(MemberAccess, FunctionsWithoutAPlaceForTheBoxAreReadAsTheyAre)
{
    m_Probe.m_nInt = 6;
    EXPECT_EQ(Run("function KProbe:Twice() return self.int * 2 end return obj:Twice()"), "12");
    EXPECT_EQ(Run("function KProbe.Plain() return 1 end return rawequal(obj.Plain, KProbe.Plain)"),
              "true");
    EXPECT_EQ(Run("return obj.GetDataInfo('int').Name"), "'int'");
    EXPECT_EQ(Run("KProbe.max = math.max return rawequal(obj.max, math.max) and obj.max(1, 5)"),
              "5");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MemberAccess, WritesConvertPerKind)
{
    struct Case
    {
        const char* pszStmt;
        const char* pszReceived; // null: the setter is not called
    };
    const Case cases[] = {
        {"obj.int = '12'", "int:12"},
        {"obj.int = 2.9", "int:2"},
        {"obj.int = -2.9", "int:-2"},
        {"obj.int = 2147483647", "int:2147483647"},
        {"obj.int = -2147483648", "int:-2147483648"},
        {"obj.int = ' 0x10 '", "int:16"},
        {"obj.int = 0", "int:0"}, // a zero, as a number or as text, is a value
        {"obj.int = '0'", "int:0"},
        {"obj.int = -0.5", "int:0"},
        {"obj[1] = 3", "int:3"},
        {"obj.writeonly = -4", "int:-4"},
        {"obj.dword = 4294967295", "unsigned:4294967295"},
        {"obj.dword = 0", "unsigned:0"},
        {"obj.dword = 4294967295.5", "unsigned:4294967295"},
        {"obj.enum = 3", "int:3"},
        {"obj.name = 'abc'", "str:abc"},
        {"obj.name = 42", "str:42"},
        {"obj.name = ''", "str:"},
        {"obj.flag = 0", "int:1"}, // only nil and false give 0
        {"obj.flag = false", "int:0"},
        {"obj.flag = nil", "int:0"},
        {"obj.alive = 'x'", "bool:1"},
        {"obj.alive = false", "bool:0"},
        {"obj.mixed = 5", "bool:1"}, // an integer kind into a bool setter
        {"obj.mixed = 0", "bool:0"},
        {"obj.class = 5", NULL},
        {"obj.odd = 5", NULL},
    };
    for (const Case& c : cases)
    {
        m_Probe.m_nSetCalls = 0;
        m_Probe.m_szLast[0] = '\0';
        EXPECT_EQ(Run(c.pszStmt), "nil") << c.pszStmt;
        EXPECT_EQ(m_Probe.m_nSetCalls, c.pszReceived ? 1 : 0) << c.pszStmt;
        EXPECT_STREQ(m_Probe.m_szLast, c.pszReceived ? c.pszReceived : "") << c.pszStmt;
    }
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

// A value the member cannot hold: reported with the class, the member and the value's type;
// the setter is not called, so the member keeps its value, and a text setter never sees null.
TEST_F(MemberAccess, ValuesTheMemberCannotHoldAreRefused)
{
    struct Case
    {
        const char* pszStmt;
        const char* pszReport;
    };
    const Case cases[] = {
        {"obj.int = 'x'", "[LUNA]<KProbe>:int Error value refused: string!\n"},
        {"obj.int = ''", "[LUNA]<KProbe>:int Error value refused: string!\n"},
        {"obj.int = {}", "[LUNA]<KProbe>:int Error value refused: table!\n"},
        {"obj.int = obj.intt", "[LUNA]<KProbe>:int Error value refused: nil!\n"},
        {"obj.int = true", "[LUNA]<KProbe>:int Error value refused: boolean!\n"},
        {"obj.int = 2^32 + 5", "[LUNA]<KProbe>:int Error value refused: number!\n"},
        {"obj.int = 2147483648", "[LUNA]<KProbe>:int Error value refused: number!\n"},
        {"obj.int = -2147483649", "[LUNA]<KProbe>:int Error value refused: number!\n"},
        {"obj.int = 0/0", "[LUNA]<KProbe>:int Error value refused: number!\n"},
        {"obj.int = 1/0", "[LUNA]<KProbe>:int Error value refused: number!\n"},
        {"obj.int = '1e300'", "[LUNA]<KProbe>:int Error value refused: string!\n"},
        {"obj.enum = print", "[LUNA]<KProbe>:enum Error value refused: function!\n"},
        {"obj.dword = -1", "[LUNA]<KProbe>:dword Error value refused: number!\n"},
        {"obj.dword = 4294967296", "[LUNA]<KProbe>:dword Error value refused: number!\n"},
        {"obj.dword = obj", "[LUNA]<KProbe>:dword Error value refused: userdata!\n"},
        {"obj.name = nil", "[LUNA]<KProbe>:name Error value refused: nil!\n"},
        {"obj.name = {}", "[LUNA]<KProbe>:name Error value refused: table!\n"},
        {"obj.name = false", "[LUNA]<KProbe>:name Error value refused: boolean!\n"},
    };
    m_Probe.m_nInt = 77;
    m_Probe.m_uDword = 5;
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Run(c.pszStmt), "nil") << c.pszStmt;
        std::vector<std::string> vecReports = Reports();
        // Reading the misspelt member reports too; the write's report comes last.
        ASSERT_FALSE(vecReports.empty()) << c.pszStmt;
        EXPECT_EQ(vecReports.back(), c.pszReport) << c.pszStmt;
    }
    EXPECT_EQ(m_Probe.m_nSetCalls, 0);
    EXPECT_EQ(Run("return obj.int"), "77");
    EXPECT_EQ(Run("return obj.dword"), "5");
}

TEST_F(MemberAccess, FailedWritesReportAndStoreNothing)
{
    struct Case
    {
        const char* pszStmt;
        const char* pszReport;
    };
    const Case cases[] = {
        {"obj.readonly = 1", "[LUNA]<KProbe>:readonly Error read only!\n"},
        {"obj.none = 1", "[LUNA]<KProbe>:none Error read only!\n"},
        {"obj.Add = 1", "[LUNA]<KProbe>:Add Error read only!\n"},
        {"obj.nope = 1", "[LUNA]<KProbe>:nope Error key not found!\n"},
        {"obj.GetDataInfo = 1", "[LUNA]<KProbe>:GetDataInfo Error key not found!\n"},
        {"obj[{}] = 1", "[LUNA]<KProbe> Error key is null.\n"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Run(c.pszStmt), "nil") << c.pszStmt;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszStmt;
    }
    EXPECT_EQ(m_Probe.m_nSetCalls, 0);
    // An object has no fields of its own.
    EXPECT_EQ(Run("return obj.nope"), "nil");
    EXPECT_EQ(Run("return rawget(KProbe, 'nope')"), "nil");
}

TEST_F(MemberAccess, ReplacedClassGlobalRaisesLuasOwnError)
{
    EXPECT_EQ(Run("KProbe = 5 return obj.int"), "error: attempt to index a number value");
    EXPECT_TRUE(Reports().empty());
}

// The class table and its entries are read as Lua reads them: what a metatable of the class
// table or of the globals supplies counts as well as what they hold themselves.
TEST_F(MemberAccess, ClassTableAndGlobalsAreReadThroughTheirMetatables)
{
    m_Probe.m_nInt = 9;
    struct Case
    {
        const char* pszCode;
        const char* pszExpected;
    };
    const Case cases[] = {
        // A member the class table inherits from its own metatable.
        {"setmetatable(KProbe, {__index = {extra = function() return 'meta' end}})\n"
         "return obj.extra()",
         "'meta'"},
        // A descriptor found through the class table's __index function.
        {"local t = KProbe\n"
         "KProbe = setmetatable({}, {__index = function(_, k) return t[k] end})\n"
         "return obj.int",
         "9"},
        // The class table itself supplied by the globals' metatable.
        {"local t = KProbe\n"
         "KProbe = nil\n"
         "setmetatable(_G, {__index = function(_, k) if k == 'KProbe' then return t end end})\n"
         "local v = obj.int\n"
         "setmetatable(_G, nil)\n"
         "KProbe = t\n"
         "return v",
         "9"},
        // A class table replaced by one whose entry is a plain Lua function.
        {"local t = KProbe\n"
         "KProbe = {int = function() return 'own' end}\n"
         "local v = obj.int()\n"
         "KProbe = t\n"
         "return v",
         "'own'"},
    };
    for (const Case& c : cases)
    {
        int nTop = lua_gettop(L);
        EXPECT_EQ(Run(c.pszCode), c.pszExpected) << c.pszCode;
        EXPECT_EQ(lua_gettop(L), nTop);
    }
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MemberAccess, TostringShowsObjectAddressAndClass)
{
    char szExpected[128];
    snprintf(szExpected, sizeof(szExpected), "'Ptr:%p ClassName:KProbe'",
             static_cast<void*>(&m_Probe));
    EXPECT_EQ(Run("return tostring(obj)"), szExpected);

    ASSERT_EQ(m_Probe.PushCopyToLua(L), 1);
    KLunaBase* pCopy = KLunaBase::GetCObj(L, -1);
    lua_setglobal(L, "copy");
    ASSERT_NE(pCopy, &m_Probe);
    snprintf(szExpected, sizeof(szExpected), "'Ptr:%p ClassName:KProbe'",
             static_cast<void*>(pCopy));
    EXPECT_EQ(Run("return tostring(copy)"), szExpected);
}
} // namespace
