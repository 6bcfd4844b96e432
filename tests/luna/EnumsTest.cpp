// Enumerations declared with LUAHOST_ENUM: the read-only table scripts see, and typed parameters
// and members that take exactly the declared values.
#include "support/BoundClasses.h"
#include "support/ClassKinds.h"
#include "support/ScriptFixture.h"

namespace
{
// Binds an enumeration, a class with a member of that type and three typed functions, then drives
// them from Lua. Results come back through Run as text, with strings in single quotes, while
// refusals are read from the log through Reports. A refused value does not stop the script, so the
// tests check both that the chunk succeeds and what it logged.
class EnumsTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(luahost::register_enum<EColor>(m_Script), 1);
        ASSERT_EQ(KCoin::Register(L), 1);
        ASSERT_EQ((LuaRegisterConstructor<KCoin, int>(m_Script)), 1);
        LuaRegisterFunction(m_Script, "Paint", [](EColor e) { return static_cast<int>(e); });
        // An empty optional becomes 0, which no EColor value equals, so Maybe(nil) +
        // Maybe(EColor.Blue) is 0 + 4.
        LuaRegisterFunction(m_Script, "Maybe",
                            [](std::optional<EColor> e) { return e ? static_cast<int>(*e) : 0; });
        LuaRegisterFunction(m_Script, "Pick", []() { return EColor::Blue; });
        m_Log.Clear();
    }

    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }
};

struct KCase
{
    const char* pszCode;
    const char* pszResult;
};

TEST_F(EnumsTest, TheTableGivesTheNamedValuesAndTakesNothing)
{
    // The values are 1, 2 and 4, hence the sum 7. The rawget case shows that the names are not
    // stored in the table itself, so even a write to an existing name reaches the metatable.
    const KCase aCases[] = {
        {"return EColor.Red + EColor.Green + EColor.Blue", "7"},
        {"return EColor.Purple", "nil"},
        {"return getmetatable(EColor)", "false"},
        {"return rawget(EColor, 'Red')", "nil"},
        {"return Pick() == EColor.Blue", "true"},
    };
    for (const KCase& c : aCases)
        EXPECT_EQ(Run(c.pszCode), c.pszResult) << c.pszCode;
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();

    // Both writes report but neither raises an error, so the second still runs and the chunk
    // succeeds.
    EXPECT_TRUE(m_Script.DoBuffer("EColor.Red = 5 EColor.Purple = 8", "write"));
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<EColor>:Red Error read only!\n",
                                                   "[LUNA]<EColor>:Purple Error read only!\n"}));
    EXPECT_EQ(Run("return EColor.Red .. tostring(EColor.Purple)"), "'1nil'");
}

TEST_F(EnumsTest, ParametersAndMembersTakeOnlyTheDeclaredValues)
{
    EXPECT_EQ(Run("return Paint(EColor.Green)"), "2");
    // A plain number passes when it equals a declared value, here Blue.
    EXPECT_EQ(Run("return Paint(4)"), "4");
    EXPECT_EQ(Run("return Maybe(nil) + Maybe(EColor.Blue)"), "4");
    EXPECT_EQ(Run("local c = KCoin.new(1) c.color = EColor.Blue return c.color"), "4");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();

    // Membership counts, not range: 3 lies between Green and Blue and is refused. 2.5 must not be
    // cut down to 2, which would pass as Green.
    const KCase aCases[] = {
        {"Paint(3)", "[script] error param when call function Paint: argument #1, EColor "
                     "expected, got number"},
        {"Paint(2.5)", "[script] error param when call function Paint: argument #1, EColor "
                       "expected, got number"},
        {"Paint('Red')", "[script] error param when call function Paint: argument #1, EColor "
                         "expected, got string"},
        {"Maybe(0)", "[script] error param when call function Maybe: argument #1, EColor "
                     "expected, got number"},
        {"c = KCoin.new(1) c.color = 3",
         "[LUNA]<KCoin>:color Error value refused: number, EColor expected!\n"},
        {"c = KCoin.new(1) c.color = 'Red'",
         "[LUNA]<KCoin>:color Error value refused: string, EColor expected!\n"},
    };
    for (const KCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_TRUE(m_Script.DoBuffer(c.pszCode, "case")) << c.pszCode;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszResult}) << c.pszCode;
    }
    // The global c is the coin of the last case. Its color is still the 1 it started with, so the
    // refused write changed nothing.
    EXPECT_EQ(Run("return c.color"), "1");
}

TEST_F(EnumsTest, AnEnumerationCanLiveInATable)
{
    ASSERT_EQ(luahost::register_enum<EColor>(m_Script, "KCoin.EColor"), 1);
    EXPECT_EQ(Run("return KCoin.EColor.Green"), "2");
    // The path must already exist: no table Nowhere is created on the way, as the last check
    // confirms.
    EXPECT_EQ(luahost::register_enum<EColor>(m_Script, "Nowhere.EColor"), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("bPathFound", "Luna.cpp", "luahost::register_enum"));
    // A path that ends in a dot has no name for the table, so nothing is registered.
    EXPECT_EQ(luahost::register_enum<EColor>(m_Script, "KCoin."), 0);
    EXPECT_EQ(Run("return Nowhere"), "nil");
}
} // namespace
