// Objects of classes deriving from KLunaBase that Lua owns or shares: results by value (a copy
// the box owns), std::unique_ptr (the box takes the object over) and std::shared_ptr (the box
// keeps a share), with the identity and destroyed-object rules of boxes by pointer, and the
// parameters that take them.
#include <memory>

#include "support/BoundClasses.h"
#include "support/ClassKinds.h"
#include "support/ScriptFixture.h"

namespace
{
class OwnedObjectsTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        m_nAliveBefore = KCoin::s_nAlive;
        ASSERT_EQ(KCoin::Register(L), 1);
        ASSERT_EQ(KGoldCoin::Register(L), 1);
        LuaRegisterFunction(m_Script, "Copy", [](int n) { return KCoin(n); });
        LuaRegisterFunction(m_Script, "Owned", [](int n) { return std::make_unique<KCoin>(n); });
        LuaRegisterFunction(m_Script, "OwnedGold",
                            [](int n) -> std::unique_ptr<KCoin>
                            { return std::make_unique<KGoldCoin>(n); });
        LuaRegisterFunction(m_Script, "Shared", [this]() { return m_spShared; });
        LuaRegisterFunction(m_Script, "Plain", [this]() { return &m_Plain; });
        LuaRegisterFunction(m_Script, "Value", [](const KCoin& coin) { return coin.m_nValue; });
        LuaRegisterFunction(m_Script, "Raise", [](KCoin* pCoin) { pCoin->m_nValue += 1; });
        LuaRegisterFunction(m_Script, "Keep",
                            [this](std::shared_ptr<KCoin> sp) { m_spShared = std::move(sp); });
        m_Log.Clear();
    }

    void TearDown() override
    {
        ScriptFixture::TearDown();
        m_Script.Exit();
        m_spShared.reset();
        EXPECT_EQ(Alive(), 0) << "only the host's own coins are left";
    }

    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }
    // The coins made since the test began.
    int Alive() const { return KCoin::s_nAlive - m_nAliveBefore; }

    int m_nAliveBefore = 0;
    std::shared_ptr<KCoin> m_spShared;
    KCoin m_Plain{5};
};

TEST_F(OwnedObjectsTest, ResultsByValueAreCopiesTheBoxOwns)
{
    EXPECT_EQ(Run("local c = Copy(3) c.value = 4 return Value(c)"), "4");
    EXPECT_EQ(Run("return rawequal(Copy(3), Copy(3))"), "false");
    EXPECT_EQ(Run("return tostring(Copy(1)):match('ClassName:(%a+)')"), "'KCoin'");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Alive(), 0);
    // A typed call takes a copy out of the box and gives a copy to the script.
    ASSERT_TRUE(m_Script.DoBuffer("function Twice(c) c.value = c.value * 2 return c end", "f"));
    std::optional<KCoin> coin = LuaCall<KCoin>(m_Script, "Twice", KCoin(21));
    ASSERT_TRUE(coin);
    EXPECT_EQ(coin->m_nValue, 42);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(OwnedObjectsTest, UniquePointersPassTheObjectToItsBox)
{
    EXPECT_EQ(Run("o = Owned(7) Raise(o) return Value(o)"), "8");
    EXPECT_EQ(Alive(), 1);
    // The object's own class pushes it: a derived object answers its own members.
    EXPECT_EQ(Run("g = OwnedGold(2) return g.purity .. g.mint"), "'0.75gold'");
    ASSERT_TRUE(m_Script.DoBuffer("o, g = nil, nil", "drop"));
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Alive(), 0);
    // The state closing destroys what its boxes own.
    ASSERT_TRUE(m_Script.DoBuffer("o = Owned(1) g = OwnedGold(1)", "keep"));
    EXPECT_EQ(Alive(), 2);
    m_Script.Exit();
    EXPECT_EQ(Alive(), 0);
    ASSERT_TRUE(m_Script.Init());
    L = m_Script.GetLuaState();
}

TEST_F(OwnedObjectsTest, SharedObjectsKeepOneBoxAndOneShare)
{
    m_spShared = std::make_shared<KCoin>(9);
    KCoin* pShared = m_spShared.get();
    EXPECT_EQ(Run("s = Shared() return rawequal(s, Shared())"), "true");
    EXPECT_EQ(m_spShared.use_count(), 2);
    // A push by pointer of the same object finds the same box.
    ASSERT_EQ(pShared->PushToLua(L), 1);
    lua_getglobal(L, "s");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    // The box's share keeps the object when the host lets go of it.
    m_spShared.reset();
    EXPECT_EQ(Run("return Value(s)"), "9");
    EXPECT_EQ(Run("Keep(s) return 1"), "1");
    EXPECT_EQ(m_spShared.get(), pShared);
    m_spShared.reset();
    ASSERT_TRUE(m_Script.DoBuffer("s = nil", "drop"));
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Alive(), 0);
}

TEST_F(OwnedObjectsTest, BoxesThatKeepNoShareAreNoSharedParameters)
{
    struct KCase
    {
        const char* pszCode;
        const char* pszReport;
    };
    const KCase aCases[] = {
        {"Keep(Copy(1))", "[script] error param when call function Keep: argument #1, shared "
                          "KCoin expected, got userdata"},
        {"Keep(Plain())", "[script] error param when call function Keep: argument #1, shared "
                          "KCoin expected, got userdata"},
        {"Keep(newproxy())", "[script] error param when call function Keep: argument #1, shared "
                             "KCoin expected, got userdata"},
        {"Keep(1)", "[script] error param when call function Keep: argument #1, shared KCoin "
                    "expected, got number"},
    };
    for (const KCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_TRUE(m_Script.DoBuffer(c.pszCode, "case")) << c.pszCode;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCode;
    }
    EXPECT_FALSE(m_spShared);
    // A box made from a std::unique_ptr keeps the only share: that one is given.
    EXPECT_EQ(Run("Keep(Owned(4)) return 1"), "1");
    ASSERT_TRUE(m_spShared);
    EXPECT_EQ(m_spShared->m_nValue, 4);
    EXPECT_EQ(Run("Keep(OwnedGold(3)) return 1"), "1");
    EXPECT_EQ(m_spShared->m_strMint, "gold");
}

// A std::unique_ptr result that cannot be pushed (its class is not registered in the state)
// still destroys its object.
TEST_F(OwnedObjectsTest, AnObjectNoBoxCouldTakeIsDestroyed)
{
    XLuaScript other(1);
    LuaRegisterFunction(other, "Owned", [](int n) { return std::make_unique<KCoin>(n); });
    EXPECT_EQ(RunLua(other.GetLuaState(), "return Owned(2)"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KCoin> Not Registered!!!\n"});
    EXPECT_EQ(Alive(), 0);
}

// An object the box of one state owns, pushed by pointer into another: when the owning box goes,
// the object goes, and the other state's box reports it destroyed.
TEST_F(OwnedObjectsTest, AnOwnedObjectDestroyedWithItsBoxIsGoneFromOtherStates)
{
    XLuaScript other(1);
    lua_State* pOther = other.GetLuaState();
    ASSERT_EQ(KCoin::Register(pOther), 1);
    ASSERT_TRUE(m_Script.DoBuffer("o = Owned(6)", "own"));
    lua_getglobal(L, "o");
    KLunaBase* pCoin = KLunaBase::GetCObj(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(pCoin, nullptr);
    ASSERT_EQ(pCoin->PushToLua(pOther), 1);
    lua_setglobal(pOther, "o");
    EXPECT_EQ(RunLua(pOther, "return o.value"), "6");

    ASSERT_TRUE(m_Script.DoBuffer("o = nil", "drop"));
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Alive(), 0);
    m_Log.Clear();
    EXPECT_EQ(RunLua(pOther, "return o.value"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KCoin>:value Error object destroyed!\n"});
}
} // namespace
