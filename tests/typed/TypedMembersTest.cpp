// Typed members: data members bound by pointer and properties of ordinary C++ types, read and
// written through their traits, refused writes, read-only forms and what GetDataInfo says.
#include "support/ScriptFixture.h"
#include "support/TypedUnits.h"

namespace
{
class TypedMembersTest : public ScriptFixture
{
protected:
    // Runs before each test on a fresh fixture object, so the m_Unit members begin at their
    // initial values and no test sees what another one wrote.
    void SetUp() override
    {
        ASSERT_EQ(KTroop::Register(L), 1);
        // The script's u stands for m_Unit itself, not a copy. That lets a test write through Lua
        // and then look at the C++ member, or write nothing and prove that the member stayed as it
        // was.
        PushGlobal(&m_Unit, "u");
        // Whatever registration may have logged is dropped, so an empty Reports() at the end of a
        // test speaks for that test alone.
        m_Log.Clear();
    }

    KTroop m_Unit;
};

// A value is written from Lua, read back from Lua and then compared in C++. The last step matters:
// a getter and setter that agreed with each other but missed the member would pass the first two.
TEST_F(TypedMembersTest, EveryTypeReadsAndWritesThroughItsTrait)
{
    EXPECT_EQ(Eval("r = u.speed"), "1.5");
    EXPECT_EQ(Eval("u.speed = 2.25; r = u.speed"), "2.25");
    EXPECT_EQ(m_Unit.m_dSpeed, 2.25);
    EXPECT_EQ(Eval("u.scale = 0.125; r = u.scale"), "0.125");
    EXPECT_EQ(m_Unit.m_fScale, 0.125f);
    // 2^53 and its neighbours below are exact.
    EXPECT_EQ(Eval("u.big = 2^53; r = string.format('%.0f', u.big)"), "9007199254740992");
    EXPECT_EQ(m_Unit.m_nBig, int64_t(1) << 53);
    // The comparison is made inside Lua because turning a number this long into text keeps 14
    // digits and would hide an error in the last ones.
    EXPECT_EQ(Eval("u.big = -(2^53 - 1); r = u.big == -(2^53 - 1)"), "true");
    EXPECT_EQ(m_Unit.m_nBig, -((int64_t(1) << 53) - 1));
    // 2^40 + 3 needs more than 32 bits and has low bits set, so a trait that cut the value to 32
    // bits would give back 3.
    EXPECT_EQ(Eval("u.mask = 2^40 + 3; r = u.mask == 2^40 + 3"), "true");
    EXPECT_EQ(m_Unit.m_uMask, (uint64_t(1) << 40) + 3);
    // Strings keep their zero bytes.
    EXPECT_EQ(Eval("u.name = 'a\\0b'; r = #u.name"), "3");
    // The length must be given: built from the literal alone, the string would end at the zero
    // byte and hold just "a".
    EXPECT_EQ(m_Unit.m_strName, std::string("a\0b", 3));
    EXPECT_EQ(Eval("u.flying = true; r = u.flying"), "true");
    EXPECT_TRUE(m_Unit.m_bFlying);
    EXPECT_EQ(Eval("u.stance = 2; r = u.stance"), "2");
    EXPECT_EQ(m_Unit.m_eStance, KE_STANCE_GUARD);
    EXPECT_EQ(Eval("u.small = -2.9; r = u.small"), "-2"); // truncated toward zero
    // 4294967295 is 2^32 - 1, the largest value of 32 unsigned bits. The next number up is among
    // the refused writes below.
    EXPECT_EQ(Eval("u.gold = 4294967295; r = u.gold"), "4294967295");
    EXPECT_EQ(Eval("r = u.kind .. u.id"), "soldier7");
    EXPECT_EQ(Eval("u.title = 'lord'; r = u.title"), "lord");
    EXPECT_EQ(m_Unit.m_strTitle, "lord");
    EXPECT_EQ(Eval("r = u.tag .. u.level"), "tag3");
    // Reading secret is refused, so the chunk returns hp as a harmless result, and the write is
    // proved from the C++ side on the next line.
    EXPECT_EQ(Eval("u.secret = 9; r = u.hp"), "100");
    EXPECT_EQ(m_Unit.m_nSecret, 9);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

// One assignment or read that must be refused, with the full text of the single report it leaves.
struct KRefusedWrite
{
    const char* pszCode;
    const char* pszReport;
};

TEST_F(TypedMembersTest, WritesTheMemberCannotHoldAreRefusedAndChangeNothing)
{
    // The numbers sit past a limit of their type: 2^63 is one above the largest int64_t, 40000 is
    // above the 32767 of a short, and -1 has no unsigned form. The string '2' is refused although
    // Lua could convert it to a number.
    const KRefusedWrite aCases[] = {
        {"u.speed = '2'", "[LUNA]<KTroop>:speed Error value refused: string!\n"},
        {"u.speed = nil", "[LUNA]<KTroop>:speed Error value refused: nil!\n"},
        {"u.name = 5", "[LUNA]<KTroop>:name Error value refused: number!\n"},
        {"u.big = 2^63", "[LUNA]<KTroop>:big Error value refused: number!\n"},
        {"u.mask = -1", "[LUNA]<KTroop>:mask Error value refused: number!\n"},
        {"u.small = 40000", "[LUNA]<KTroop>:small Error value refused: number!\n"},
        {"u.gold = 2^32", "[LUNA]<KTroop>:gold Error value refused: number!\n"},
        {"u.flying = 1", "[LUNA]<KTroop>:flying Error value refused: number!\n"},
        {"u.speed = {}", "[LUNA]<KTroop>:speed Error value refused: table!\n"},
        {"u.title = false", "[LUNA]<KTroop>:title Error value refused: boolean!\n"},
        {"u.kind = 'x'", "[LUNA]<KTroop>:kind Error read only!\n"},
        {"u.id = 8", "[LUNA]<KTroop>:id Error read only!\n"},
        {"u.level = 8", "[LUNA]<KTroop>:level Error read only!\n"},
        {"u.tag = 'x'", "[LUNA]<KTroop>:tag Error read only!\n"},
        {"r = u.secret", "[LUNA]<KTroop>:secret Error can't read!\n"},
    };
    for (const KRefusedWrite& c : aCases)
    {
        // Without this the reports of earlier cases would pile up and the comparison with a
        // one-element vector would fail from the second case on.
        m_Log.Clear();
        // The result 1 shows that a refusal is a report and not a Lua error: the chunk runs to its
        // end.
        EXPECT_EQ(m_Script.DoBuffer(c.pszCode, "t"), 1) << c.pszCode;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCode;
    }
    // Checked once after the whole table, so one refused write that got through would show here.
    // The values are those the unit was built with.
    EXPECT_EQ(m_Unit.m_dSpeed, 1.5);
    EXPECT_EQ(m_Unit.m_strName, "unit");
    EXPECT_EQ(m_Unit.m_nBig, 0);
    EXPECT_EQ(m_Unit.m_uMask, 0u);
    EXPECT_EQ(m_Unit.m_sSmall, 0);
    EXPECT_EQ(m_Unit.m_uGold, 0u);
    EXPECT_FALSE(m_Unit.m_bFlying);
    EXPECT_EQ(m_Unit.m_strTitle, "none");
}

TEST_F(TypedMembersTest, ExceptionsOfAccessorsBecomeLuaErrors)
{
    // The error value is compared as a whole, so the exception's text must arrive without a chunk
    // name or line number in front of it.
    EXPECT_EQ(Eval("local ok, e = pcall(function() return u.fails end) r = e"), "no reading");
    EXPECT_EQ(Eval("local ok, e = pcall(function() u.fails = 1 end) r = e"), "no writing");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(TypedMembersTest, GetDataInfoGivesTypeAndAccess)
{
    const char* const aCases[][2] = {
        {"speed", "Number Read&Write"},   {"scale", "Number Read&Write"},
        {"big", "Int64 Read&Write"},      {"mask", "Int64 Read&Write"},
        {"name", "String Read&Write"},    {"kind", "String ReadOnly"},
        {"id", "Integer ReadOnly"},       {"flying", "Bool Read&Write"},
        {"stance", "Enum Read&Write"},    {"small", "Integer Read&Write"},
        {"gold", "Dword Read&Write"},     {"title", "String Read&Write"},
        {"tag", "String ReadOnly"},       {"level", "Integer ReadOnly"},
        {"secret", "Integer Read&Write"},
    };
    for (const auto& c : aCases)
    {
        // The owner is folded into the same string: it adds nothing when it is KTroop and " bad
        // owner" otherwise, so one comparison covers the three fields.
        std::string strCode = std::string("local t = KTroop.GetDataInfo('") + c[0] +
                              "') r = t.Type .. ' ' .. t.Access .. (t.Owner == 'KTroop' and '' "
                              "or ' bad owner')";
        EXPECT_EQ(Eval(strCode.c_str()), c[1]) << c[0];
    }
}

TEST_F(TypedMembersTest, ACopyInABoxHasItsOwnMembers)
{
    // PushCopyToLua leaves the copy on the stack and lua_setglobal pops it, which makes it the
    // script's c.
    ASSERT_EQ(m_Unit.PushCopyToLua(L), 1);
    lua_setglobal(L, "c");
    // Both objects are read after the writes to c: the last two parts, "unit" and 1.5, show that u
    // kept its own values.
    EXPECT_EQ(Eval("c.name = 'copy'; c.speed = 9; r = c.name .. c.speed .. u.name .. u.speed"),
              "copy9unit1.5");
}
} // namespace
