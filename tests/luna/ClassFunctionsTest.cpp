// Functions of a bound class itself: constructors (K.new(...), a box Lua owns) and static
// functions (K.Count()), reachable through the class table and refused through objects, for a
// class deriving from KLunaBase and one derived from it.
#include "support/BoundClasses.h"
#include "support/ClassKinds.h"
#include "support/ScriptFixture.h"

namespace
{
class ClassFunctionsTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        m_nAliveBefore = KCoin::s_nAlive;
        ASSERT_EQ(KCoin::Register(L), 1);
        ASSERT_EQ(KGoldCoin::Register(L), 1);
        ASSERT_EQ((LuaRegisterConstructor<KCoin, int, std::string>(m_Script)), 1);
        ASSERT_EQ((luahost::register_constructor<KGoldCoin, int>(m_Script)), 1);
        ASSERT_EQ(luahost::register_static_function<KCoin>(m_Script, "Count", &KCoin::Count), 1);
        ASSERT_EQ(LuaRegisterMethod<KCoin>(m_Script, "Worth", &KCoin::Worth), 1);
        m_Log.Clear();
    }

    void TearDown() override
    {
        ScriptFixture::TearDown();
        m_Script.Exit();
        EXPECT_EQ(KCoin::s_nAlive, m_nAliveBefore) << "the state's boxes destroyed their coins";
    }

    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }

    int m_nAliveBefore = 0;
};

TEST_F(ClassFunctionsTest, ConstructorsMakeBoxesLuaOwns)
{
    int nBefore = KCoin::s_nAlive;
    EXPECT_EQ(Run("c = KCoin.new(3, 'elven') return c.value .. c.mint"), "'3elven'");
    EXPECT_EQ(Run("return c:Worth(2)"), "6");
    EXPECT_EQ(Run("return KCoin.Count()"), std::to_string(nBefore + 1));
    // A derived class: its own constructor, its own and its base's members and methods.
    EXPECT_EQ(Run("g = KGoldCoin.new(2) return g.purity .. g.mint .. g:Worth(3)"), "'0.75gold6'");
    // The class table is plain: a derived class's table holds only its own functions.
    EXPECT_EQ(Run("return KGoldCoin.Count"), "nil");
    // Each call makes a new object; a collected box destroys its own.
    EXPECT_EQ(Run("return rawequal(KCoin.new(1, 'a'), KCoin.new(1, 'a'))"), "false");
    ASSERT_TRUE(m_Script.DoBuffer("c, g = nil, nil", "drop"));
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(KCoin::s_nAlive, nBefore);
    // The host reads a constructed object through its box like any other.
    ASSERT_TRUE(m_Script.DoBuffer("kept = KCoin.new(8, 'x')", "keep"));
    lua_getglobal(L, "kept");
    KCoin* pCoin = static_cast<KCoin*>(KLunaBase::GetCObj(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(pCoin, nullptr);
    EXPECT_EQ(pCoin->m_nValue, 8);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(ClassFunctionsTest, TheClassTableStaysAPlainTable)
{
    EXPECT_EQ(Run("return getmetatable(KCoin)"), "nil");
    EXPECT_EQ(Run("local ok, e = pcall(KCoin, 1) return e:match('attempt to call a table value') "
                  "~= nil"),
              "true");
    EXPECT_EQ(Run("local n = 0 for k, v in pairs(KCoin) do if type(v) == 'function' then n = n + "
                  "1 end end return n"),
              "4"); // GetDataInfo, new, Count, Worth
}

TEST_F(ClassFunctionsTest, RefusedCallsAndReadsReport)
{
    struct KCase
    {
        const char* pszCode;
        const char* pszReport;
    };
    const KCase aCases[] = {
        {"KCoin.new('3', 'a')", "[script] error param when call function KCoin.new: argument "
                                "#1, integer expected, got string"},
        {"KCoin.new(3)", "[script] error param when call function KCoin.new: argument #2, "
                         "string expected, got no value"},
        {"KCoin:new(3, 'a')", "[script] error param when call function KCoin.new: argument #1, "
                              "integer expected, got table"},
        {"KGoldCoin.new(2^40)", "[script] error param when call function KGoldCoin.new: "
                                "argument #1, integer expected, got number"},
        {"local f = KCoin.new(1, 'a').new",
         "[LUNA]<KCoin>:new Error static function: call it on the class, KCoin.new(...)\n"},
        {"local f = KCoin.new(1, 'a').Count",
         "[LUNA]<KCoin>:Count Error static function: call it on the class, KCoin.Count(...)\n"},
        {"local f = KGoldCoin.new(1).Count",
         "[LUNA]<KGoldCoin>:Count Error static function: call it on the class, "
         "KGoldCoin.Count(...)\n"},
    };
    for (const KCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_TRUE(m_Script.DoBuffer(c.pszCode, "case")) << c.pszCode;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCode;
    }
    // Under the raising policy a refusal is an error pcall catches.
    m_Script.SetErrorPolicy(KE_LUA_ERRORS_RAISE);
    EXPECT_EQ(Run("local ok, e = pcall(function() return KCoin.new(1, 'a').Count end) return ok"),
              "false");
}

TEST_F(ClassFunctionsTest, RegisteringForAClassNotInTheStateFails)
{
    XLuaScript other(1);
    EXPECT_EQ((LuaRegisterConstructor<KCoin, int, std::string>(other)), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("bRegistered", "Luna.cpp", "luahost::register_constructor"));
    EXPECT_EQ(luahost::register_static_function<KCoin>(other, "Count", &KCoin::Count), 0);
    XLuaScript none;
    EXPECT_EQ((LuaRegisterConstructor<KCoin, int, std::string>(none)), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("m_pLuaState", "Luna.cpp", "luahost::register_constructor"));
}
} // namespace
