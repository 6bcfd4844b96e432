// Fields scripts store in bound objects, for a class that takes them: kept per object and state,
// collected with the box, gone once the host destroys the object; and quiet probes, per class and
// per state. By default both stay refused with a report.
#include "support/BoundClasses.h"
#include "support/ClassKinds.h"
#include "support/ScriptFixture.h"

namespace
{
class ScriptFieldsTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(KCoin::Register(L), 1);
        ASSERT_EQ(KGoldCoin::Register(L), 1);
        ASSERT_TRUE(LuaClass<KCoin>(m_Script).Constructor<int>().ok());
        ASSERT_TRUE(LuaClass<KGoldCoin>(m_Script).Constructor<int>().ok());
        ASSERT_EQ(LuaRegisterMethod<KCoin>(m_Script, "Worth", &KCoin::Worth), 1);
        ASSERT_TRUE((LuaClass<KVec>(m_Script, "KVec")
                         .Constructor<double, double>()
                         .Member("x", &KVec::x)
                         .ok()));
        // Weak values: what a field held is gone from here once it is collected.
        ASSERT_TRUE(m_Script.DoBuffer("weak = setmetatable({}, {__mode = 'v'})", "weak"));
        m_Log.Clear();
    }

    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }
};

TEST_F(ScriptFieldsTest, ByDefaultObjectsTakeNoFields)
{
    EXPECT_TRUE(m_Script.DoBuffer("c = KCoin.new(1) c.mood = 'calm' local m = c.mood", "refused"));
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KCoin>:mood Error key not found!\n",
                                                   "[LUNA]<KCoin>:mood Error key not found!\n"}));
}

TEST_F(ScriptFieldsTest, FieldsAreKeptPerObject)
{
    ASSERT_TRUE(LuaClass<KCoin>(m_Script).ScriptFields().ok());
    ASSERT_TRUE(LuaClass<KVec>(m_Script, "KVec").ScriptFields().ok());
    struct KCase
    {
        const char* pszCode;
        const char* pszResult;
    };
    const KCase aCases[] = {
        {"a, b = KCoin.new(1), KCoin.new(2) a.mood = 'calm' return a.mood", "'calm'"},
        {"return b.mood", "nil"},
        {"a.mood = nil return a.mood", "nil"},
        {"a[1] = 'first' return a['1']", "'first'"},
        {"a.value = 5 return a.value + a:Worth(2)", "15"},
        {"v = KVec.new(1, 2) v.tag = {} v.tag.n = 3 return v.tag.n + v.x", "4"},
    };
    for (const KCase& c : aCases)
        EXPECT_EQ(Run(c.pszCode), c.pszResult) << c.pszCode;
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();

    // Names the class has are not fields: members, methods and static functions.
    ASSERT_TRUE(m_Script.DoBuffer("a.Worth = 1 a.new = 2 a.value = 'x'", "names"));
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KCoin>:Worth Error read only!\n",
                                                   "[LUNA]<KCoin>:new Error read only!\n",
                                                   "[LUNA]<KCoin>:value Error value refused: "
                                                   "string!\n"}));
}

TEST_F(ScriptFieldsTest, AnObjectByPointerHasOneSetOfFieldsPerState)
{
    ASSERT_TRUE(LuaClass<KCoin>(m_Script).ScriptFields().ok());
    KCoin coin(3);
    PushGlobal(&coin, "c");
    PushGlobal(&coin, "same");
    EXPECT_EQ(Run("c.mood = 'calm' return same.mood"), "'calm'");
    XLuaScript other(1);
    ASSERT_EQ(KCoin::Register(other.GetLuaState()), 1);
    ASSERT_TRUE(LuaClass<KCoin>(other).ScriptFields().ok());
    ASSERT_EQ(coin.PushToLua(other.GetLuaState()), 1);
    lua_setglobal(other.GetLuaState(), "c");
    EXPECT_EQ(RunLua(other.GetLuaState(), "return c.mood"), "nil");
}

TEST_F(ScriptFieldsTest, FieldsGoWithTheBoxAndWithTheDestroyedObject)
{
    ASSERT_TRUE(LuaClass<KCoin>(m_Script).ScriptFields().ok());
    EXPECT_EQ(Run("local c = KCoin.new(1) c.bag = {} weak.copy = c.bag return 1"), "1");
    // The first cycle finalises the box, the second frees it with what it held.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Run("return weak.copy"), "nil");

    KCoin* pCoin = new KCoin(4);
    PushGlobal(pCoin, "c");
    EXPECT_EQ(Run("c.bag = {} weak.host = c.bag return c.bag ~= nil"), "true");
    delete pCoin;
    EXPECT_EQ(Run("return c.bag"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KCoin>:bag Error object destroyed!\n"});
    // The box is still held; what its fields held is not.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Run("return tostring(weak.host) .. type(c)"), "'niluserdata'");
    m_Log.Clear();
    EXPECT_TRUE(m_Script.DoBuffer("c.bag = 1", "write"));
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KCoin>:bag Error object destroyed!\n"});
}

TEST_F(ScriptFieldsTest, ADerivedClassHasOptionsOfItsOwn)
{
    ASSERT_TRUE(LuaClass<KCoin>(m_Script).ScriptFields().ok());
    EXPECT_TRUE(m_Script.DoBuffer("g = KGoldCoin.new(1) g.mood = 'calm'", "refused"));
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KGoldCoin>:mood Error key not found!\n"});
    ASSERT_TRUE(LuaClass<KGoldCoin>(m_Script).ScriptFields().ok());
    EXPECT_EQ(Run("g.mood = 'calm' return g.mood .. g.value .. g:Worth(3)"), "'calm13'");
}

TEST_F(ScriptFieldsTest, QuietProbesGiveNilWithoutAReport)
{
    const char* pszProbe = "local n = 0\n"
                           "for _, o in ipairs{KCoin.new(1), KCoin.new(2), KGoldCoin.new(3)} do\n"
                           "    if o.fly_speed then n = n + 1 end\n"
                           "end\n"
                           "return n";
    EXPECT_EQ(Run(pszProbe), "0");
    EXPECT_EQ(Reports().size(), 3u);

    // Per class: KCoin is quiet, KGoldCoin is not.
    ASSERT_TRUE(LuaClass<KCoin>(m_Script).QuietProbes().ok());
    m_Log.Clear();
    EXPECT_EQ(Run(pszProbe), "0");
    EXPECT_EQ(Reports(),
              std::vector<std::string>{"[LUNA]<KGoldCoin>:fly_speed Error key not found!\n"});
    // Only reads of missing keys are quiet.
    m_Log.Clear();
    EXPECT_TRUE(m_Script.DoBuffer("local c = KCoin.new(1) c.fly_speed = 1 c.value = 'x'", "w"));
    EXPECT_EQ(Reports().size(), 2u);

    // Per state: every class.
    ASSERT_EQ(luahost::set_quiet_probes(m_Script, true), 1);
    m_Log.Clear();
    EXPECT_EQ(Run(pszProbe), "0");
    EXPECT_EQ(Run("return KVec.new(1, 1).fly_speed"), "nil");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
    ASSERT_EQ(luahost::set_quiet_probes(m_Script, false), 1);
    EXPECT_EQ(Run(pszProbe), "0");
    EXPECT_EQ(Reports().size(), 1u);
}
} // namespace
