// Bound classes that name a bound base: derived boxes answer the base's members and methods and
// pass where the base is expected; base boxes never pass for the derived class.
#include "support/ScriptFixture.h"
#include "support/TypedUnits.h"

namespace
{
class InheritanceTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(KTroop::Register(L), 1);
        ASSERT_EQ(KChief::Register(L), 1);
        ASSERT_EQ(KElite::Register(L), 1);
        PushGlobal(&m_Unit, "u");
        PushGlobal(&m_Boss, "b");
        PushGlobal(&m_Elite, "e");
        m_Log.Clear();
    }

    KTroop m_Unit;
    KChief m_Boss;
    KElite m_Elite;
};

TEST_F(InheritanceTest, DerivedBoxesAnswerTheBasesMembersAndMethods)
{
    EXPECT_EQ(Eval("b.hp = 90; b.speed = 3; r = b.hp .. ' ' .. b.speed .. ' ' .. b.rage"),
              "90 3 0.25");
    EXPECT_EQ(m_Boss.m_nHp, 90);
    EXPECT_EQ(m_Boss.m_dSpeed, 3);
    EXPECT_EQ(Eval("r = b:Hit(15)"), "75");
    EXPECT_EQ(m_Boss.m_nHp, 75);
    // Two levels down, through the chain.
    EXPECT_EQ(Eval("r = e:Hit(1) .. ' ' .. e.rage .. ' ' .. e.rank .. ' ' .. e.title"),
              "99 0.25 1 none");
    // The nearest class's member wins: KChief's name hides KTroop's.
    EXPECT_EQ(Eval("b.name = 'big'; r = b.name"), "big");
    EXPECT_EQ(m_Boss.m_strName, "big");
    EXPECT_EQ(m_Boss.KTroop::m_strName, "unit");
    // Functions scripts add to a base class table, and typed methods of the base.
    ASSERT_EQ(LuaRegisterMethod<KTroop>(m_Script, "Shout", &KTroop::Shout), 1);
    EXPECT_EQ(Eval("function KTroop:Describe() return self.name .. ':' .. self.hp end\n"
                   "r = e:Describe() .. ' ' .. b:Shout(2)"),
              "boss:99 150");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(InheritanceTest, GetDataInfoNamesTheClassThatListsTheMember)
{
    EXPECT_EQ(Eval("local t = KElite.GetDataInfo('speed') r = t.Owner .. ' ' .. t.Type"),
              "KTroop Number");
    EXPECT_EQ(Eval("local t = KElite.GetDataInfo('rage') r = t.Owner"), "KChief");
    EXPECT_EQ(Eval("local t = KElite.GetDataInfo('Hit') r = t.Owner .. ' ' .. t.Param"),
              "KTroop od");
    EXPECT_EQ(Eval("r = KTroop.GetDataInfo('rage')"), "nil");
}

TEST_F(InheritanceTest, DerivedBoxesPassWhereTheBaseIsExpectedNotTheOtherWay)
{
    ASSERT_EQ(LuaRegisterFunction(m_Script, "UnitHp", [](KTroop* p) { return p->m_nHp; }), 1);
    ASSERT_EQ(LuaRegisterFunction(m_Script, "BossRage", [](KChief* p) { return p->m_dRage; }), 1);
    EXPECT_EQ(Eval("r = UnitHp(u) + UnitHp(b) + UnitHp(e)"), "300");
    EXPECT_EQ(Eval("r = BossRage(b) + BossRage(e)"), "0.5");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
    EXPECT_EQ(Eval("r = BossRage(u)"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] error param when call function "
                                                  "BossRage: argument #1, KChief expected, got "
                                                  "userdata"});

    // A base box has no member of the derived class.
    m_Log.Clear();
    EXPECT_EQ(Eval("r = b.rage ~= nil and u.rage == nil"), "true");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KTroop>:rage Error key not found!\n"});

    // GetCObj and the "o" letter give the object whichever class the box is.
    lua_getglobal(L, "e");
    EXPECT_EQ(KLunaBase::GetCObj(L, -1), static_cast<KLunaBase*>(&m_Elite));
    KLunaBase* pObject = nullptr;
    EXPECT_EQ(m_Script.ReadList(-1, "o", &pObject), 1);
    EXPECT_EQ(static_cast<KTroop*>(pObject), static_cast<KTroop*>(&m_Elite));
    lua_pop(L, 1);
}

TEST_F(InheritanceTest, ADerivedClassDescriptorIsNoMemberOfTheBase)
{
    // A script moves descriptors between class tables: a base's descriptor in a derived table
    // is that class's own by inheritance; a derived one in the base's table is not a member.
    EXPECT_EQ(Eval("KChief.hp2 = KTroop.hp; r = b.hp2"), "100");
    m_Log.Clear();
    EXPECT_EQ(Eval("KTroop.rage = KChief.rage; r = u.rage"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KTroop>:rage Error key not found!\n"});
    // A base without its class table has nothing to give, whatever its global holds instead.
    EXPECT_EQ(Eval("KTroop = nil; r = b.rage .. tostring(b.speed)"), "0.25nil");
    m_Log.Clear();
    EXPECT_EQ(Eval("KTroop = print; r = tostring(b.speed) .. tostring(e.speed)"), "nilnil");
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KChief>:speed Error key not found!\n",
                                                   "[LUNA]<KElite>:speed Error key not found!\n"}));
    EXPECT_EQ(Eval("r = KElite.GetDataInfo('speed')"), "nil");
}
} // namespace
