// Metamethods of bound classes: C++ operators and typed functions bound as metamethods, for a
// class deriving from KLunaBase and one bound without it; equality by identity where none is
// bound; and the metamethods scripts put in the class table, honoured only for a class that
// takes them.
#include "support/BoundClasses.h"
#include "support/ClassKinds.h"
#include "support/ScriptFixture.h"

namespace
{
// SetUp binds the three classes the tests contrast: KCoin and KVec with operators and a text form,
// KGoldCoin with nothing but a constructor. What KGoldCoin does with an event therefore comes from
// its base, from Lua itself or from functions a test puts in its class table.
class MetamethodsTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        // The two classes with a Register of their own are registered before LuaClass adds to
        // them. KVec has none and gets its script name from the LuaClass call.
        ASSERT_EQ(KCoin::Register(L), 1);
        ASSERT_EQ(KGoldCoin::Register(L), 1);
        // An operator bound without a type argument takes another KCoin on the right; mul names
        // int, so a coin is multiplied by a number. For __concat, __len and __call the first
        // parameter is the coin, which is why a string on the left of the concatenation does not
        // fit.
        int bCoin =
            LuaClass<KCoin>(m_Script)
                .Constructor<int>()
                .Operator<luahost::op::add>()
                .Operator<luahost::op::sub>()
                .Operator<luahost::op::mul, int>()
                .Operator<luahost::op::unm>()
                .Operator<luahost::op::eq>()
                .Operator<luahost::op::lt>()
                .Operator<luahost::op::le>()
                .MetaFunction("__concat", [](const KCoin& c, const std::string& str)
                              { return std::to_string(c.m_nValue) + str; })
                .MetaFunction("__len", [](const KCoin& c) { return c.m_nValue; })
                .MetaFunction("__call", [](KCoin* pCoin, int n) { return pCoin->m_nValue * n; })
                .ToString([](const KCoin& c) { return "coin " + std::to_string(c.m_nValue); })
                .ok();
        // No operator is bound here on purpose: the tests of identity, of Lua's own arithmetic
        // error and of script metamethods depend on KGoldCoin having none.
        int bGold = LuaClass<KGoldCoin>(m_Script).Constructor<int>().ok();
        int bVec = LuaClass<KVec>(m_Script, "KVec")
                       .Constructor<double, double>()
                       .Member("x", &KVec::x)
                       .Operator<luahost::op::add>()
                       .Operator<luahost::op::sub>()
                       .Operator<luahost::op::mul, double>()
                       .Operator<luahost::op::div, double>()
                       .Operator<luahost::op::unm>()
                       .Operator<luahost::op::eq>()
                       .Operator<luahost::op::lt>()
                       .Operator<luahost::op::le>()
                       .ToString([](const KVec& v) { return v.Describe(); })
                       .ok();
        // The log is dumped into a failure message here, before it is cleared. After the clear,
        // Reports() holds only what the test body causes.
        EXPECT_TRUE(bCoin && bGold && bVec) << m_Log.Dump();
        m_Log.Clear();
    }

    // The result comes back as text: strings in single quotes, numbers and booleans bare, and nil
    // also for code that returns nothing. Of several results the first counts, as with an
    // unwrapped pcall.
    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }
};

// One row of a table of script snippets.
struct KCase
{
    const char* pszCode;
    // The expected text of Run, or the expected report where the test is about refusals. Null
    // marks a row whose error message is checked outside the loop.
    const char* pszResult;
};

TEST_F(MetamethodsTest, OperatorsAndFunctionsBoundFromCpp)
{
    // Lua derives some of these from others: ~= negates __eq, and 3 > 4 is run as __lt with the
    // operands swapped, 4 < 3, hence false. A call passes the object itself first, so
    // KCoin.new(7)(3) gives 7 * 3 = 21.
    const KCase aCases[] = {
        {"return (KCoin.new(2) + KCoin.new(3)).value", "5"},
        {"return (KCoin.new(2) - KCoin.new(3)).value", "-1"},
        {"return (KCoin.new(2) * 4).value", "8"},
        {"return (-KCoin.new(2)).value", "-2"},
        {"return KCoin.new(2) == KCoin.new(2)", "true"},
        {"return KCoin.new(2) ~= KCoin.new(3)", "true"},
        {"return KCoin.new(2) < KCoin.new(3)", "true"},
        {"return KCoin.new(3) <= KCoin.new(3)", "true"},
        {"return KCoin.new(3) > KCoin.new(4)", "false"},
        {"return KCoin.new(3) .. ' gold'", "'3 gold'"},
        {"return #KCoin.new(7)", "7"},
        {"return KCoin.new(7)(3)", "21"},
        {"return tostring(KCoin.new(7))", "'coin 7'"},
        {"return (KVec.new(1, 2) + KVec.new(3, 4)).x", "4"},
        {"return (KVec.new(1, 2) - KVec.new(3, 4)).x", "-2"},
        {"return (KVec.new(1, 2) * 3).x", "3"},
        {"return (KVec.new(1, 2) / 2).x", "0.5"},
        {"return (-KVec.new(1, 2)).x", "-1"},
        {"return KVec.new(1, 2) == KVec.new(1, 2)", "true"},
        {"return KVec.new(1, 2) < KVec.new(3, 4)", "true"},
        {"return KVec.new(3, 4) <= KVec.new(4, 3)", "true"},
        {"return tostring(KVec.new(5, 2))", "'vec(5)'"},
        // A derived object is a KCoin operand; the result is a KCoin.
        {"local s = KGoldCoin.new(2) + KCoin.new(3) return s.value .. s.mint", "'5gold'"},
        // Lua orders two objects only when both have the same metamethod.
        {"return (pcall(function() return KCoin.new(2) < KGoldCoin.new(3) end))", "false"},
    };
    for (const KCase& c : aCases)
        EXPECT_EQ(Run(c.pszCode), c.pszResult) << c.pszCode;
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MetamethodsTest, WithoutABoundEqualityObjectsAreEqualOnlyToThemselves)
{
    // One C++ object under two global names compares equal, while two objects built from the same
    // value 1 do not: without __eq the value is never looked at.
    KGoldCoin gold(4);
    PushGlobal(&gold, "a");
    PushGlobal(&gold, "b");
    EXPECT_EQ(Run("return a == b"), "true");
    EXPECT_EQ(Run("return KGoldCoin.new(1) == KGoldCoin.new(1)"), "false");
    EXPECT_EQ(Run("local g = KGoldCoin.new(1) return g == g"), "true");
    // Lua compares objects of two classes only through the same metamethod.
    EXPECT_EQ(Run("return KGoldCoin.new(1) == KCoin.new(1)"), "false");
}

TEST_F(MetamethodsTest, OperandsThatDoNotFitAreRefused)
{
    // Lua asks the left operand for the metamethod first, so KVec + KCoin is reported by
    // KVec.__add with the coin as argument #2. A string has no __concat, so 'x' .. coin reaches
    // KCoin's, with the operands still in their written order: the string is argument #1.
    const KCase aCases[] = {
        {"return KCoin.new(2) + 1", "[script] error param when call function KCoin.__add: "
                                    "argument #2, KCoin expected, got number"},
        {"return KCoin.new(2) * 'x'", "[script] error param when call function KCoin.__mul: "
                                      "argument #2, integer expected, got string"},
        {"return KVec.new(1, 2) + KCoin.new(1)", "[script] error param when call function "
                                                 "KVec.__add: argument #2, KVec expected, got "
                                                 "userdata"},
        {"return 'x' .. KCoin.new(2)", "[script] error param when call function KCoin.__concat: "
                                       "argument #1, KCoin expected, got string"},
    };
    for (const KCase& c : aCases)
    {
        // The reports are compared as a whole list, so those of the previous row must go first.
        m_Log.Clear();
        // A refused operand does not raise: the operation yields nil and the script goes on.
        EXPECT_EQ(Run(c.pszCode), "nil") << c.pszCode;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszResult}) << c.pszCode;
    }
    // An object the host destroyed is no operand.
    KCoin* pCoin = new KCoin(1);
    // The global is set while the coin lives and stays after the delete, so the script holds a
    // userdata whose object is gone.
    PushGlobal(pCoin, "gone");
    delete pCoin;
    m_Log.Clear();
    EXPECT_EQ(Run("return gone + KCoin.new(1)"), "nil");
    EXPECT_EQ(Run("return tostring(gone)"), "nil");
    // The log was cleared once for both runs, so the two reports stand in the order of the calls.
    EXPECT_EQ(Reports(), (std::vector<std::string>{
                             "[script] error param when call function KCoin.__add: argument #1, "
                             "KCoin expected, got userdata",
                             "[script] error param when call function KCoin.__tostring: argument "
                             "#1, KCoin expected, got userdata"}));
    // A class without the operator: Lua's own error.
    EXPECT_EQ(Run("local ok, e = pcall(function() return KGoldCoin.new(1) + KGoldCoin.new(2) end) "
                  "return e:match('attempt to perform arithmetic') ~= nil"),
              "true");
    // Member access and the collector are the binding's own.
    for (const char* pszEvent : {"__index", "__newindex", "__gc", "__metatable", "__mode", "new"})
    {
        // The function is the same for each name, so the refusal depends on the name alone.
        EXPECT_EQ(
            luahost::register_meta_function<KCoin>(m_Script, pszEvent, [](int n) { return n; }), 0)
            << pszEvent;
        EXPECT_TRUE(
            m_Log.HasFailedCheck("bEventBindable", "Luna.cpp", "luahost::register_meta_function"));
    }
    // A refused __index has left member access as it was.
    EXPECT_EQ(Run("return KCoin.new(3).value"), "3");
}

TEST_F(MetamethodsTest, ScriptMetamethodsOnlyForAClassThatTakesThem)
{
    // Loaded before the option is set, so the same functions are first ignored and then honoured.
    // __add returns a plain number rather than a coin, which tells it apart from a bound operator.
    const char* pszScript = "function KGoldCoin.__tostring(g) return 'gold ' .. g.value end\n"
                            "function KGoldCoin.__add(a, b) return a.value + b.value end\n"
                            "function KGoldCoin.__eq(a, b) return a.value == b.value end\n"
                            "function KGoldCoin.__lt(a, b) return a.value < b.value end\n"
                            "function KGoldCoin.__call(g, n) return g.value + n end\n"
                            "function KGoldCoin.__unm(g) return 'minus' end\n";
    ASSERT_TRUE(m_Script.DoBuffer(pszScript, "metamethods"));
    EXPECT_EQ(Run("return tostring(KGoldCoin.new(3)):match('^Ptr:') ~= nil"), "true");
    EXPECT_EQ(Run("return KGoldCoin.new(3) == KGoldCoin.new(3)"), "false");

    // The option also covers functions already in the class table; nothing is loaded again.
    ASSERT_EQ(luahost::set_class_options<KGoldCoin>(m_Script, luahost::script_metamethods), 1);
    const KCase aCases[] = {
        {"return tostring(KGoldCoin.new(3))", "'gold 3'"},
        {"return KGoldCoin.new(3) + KGoldCoin.new(4)", "7"},
        {"return KGoldCoin.new(3) == KGoldCoin.new(3)", "true"},
        {"return KGoldCoin.new(3) < KGoldCoin.new(4)", "true"},
        {"return KGoldCoin.new(3)(4)", "7"},
        {"return -KGoldCoin.new(3)", "'minus'"},
        // No function for the event: what Lua does without one.
        {"local ok, e = pcall(function() return KGoldCoin.new(3) * 2 end) return e", nullptr},
        {"local ok, e = pcall(function() return #KGoldCoin.new(3) end) return e", nullptr},
    };
    for (const KCase& c : aCases)
    {
        if (c.pszResult)
        {
            EXPECT_EQ(Run(c.pszCode), c.pszResult) << c.pszCode;
        }
    }
    // Rows 6 and 7, counted from zero, are the two with a null result. A row inserted above them
    // shifts these indices. Only part of the message is compared, because Lua puts the position of
    // the code in front of it.
    EXPECT_NE(Run(aCases[6].pszCode).find("attempt to perform arithmetic on a userdata value"),
              std::string::npos);
    EXPECT_NE(Run(aCases[7].pszCode).find("attempt to get length of a userdata value"),
              std::string::npos);
    // A script's metamethod that recurses ends in the call-depth limit, caught by pcall.
    ASSERT_TRUE(m_Script.DoBuffer("function KGoldCoin.__add(a, b) return a + b end", "loop"));
    // The new __add adds its own operands again, so each call starts another until Lua raises an
    // error.
    EXPECT_EQ(Run("return pcall(function() return KGoldCoin.new(1) + KGoldCoin.new(2) end)"),
              "false");

    // Taken away again, the class's own come back.
    ASSERT_EQ(luahost::set_class_options<KGoldCoin>(m_Script, 0), 1);
    // The class table still holds the script's __tostring; clearing the option is enough to stop
    // its use.
    EXPECT_EQ(Run("return tostring(KGoldCoin.new(3)):match('^Ptr:') ~= nil"), "true");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MetamethodsTest, BoundMetamethodsAnswerWhereTheClassTableHasNone)
{
    // At this point neither class table has a script metamethod, so turning the option on must not
    // hide the operators bound in SetUp.
    ASSERT_TRUE(LuaClass<KCoin>(m_Script).ScriptMetamethods().ok());
    ASSERT_TRUE(LuaClass<KVec>(m_Script, "KVec").ScriptMetamethods().ok());
    EXPECT_EQ(Run("return (KCoin.new(2) + KCoin.new(3)).value"), "5");
    EXPECT_EQ(Run("return tostring(KVec.new(5, 2))"), "'vec(5)'");
    ASSERT_TRUE(m_Script.DoBuffer("function KCoin.__add(a, b) return 'script' end\n"
                                  "function KVec.__tostring(v) return 'scripted' end",
                                  "override"));
    // The script's function wins over the bound operator, which would have given a coin.
    EXPECT_EQ(Run("return KCoin.new(2) + KCoin.new(3)"), "'script'");
    EXPECT_EQ(Run("return tostring(KVec.new(5, 2))"), "'scripted'");
    // A metamethod bound after the option goes behind the class table's.
    ASSERT_EQ(luahost::register_meta_function<KCoin>(m_Script, "__sub",
                                                     [](const KCoin&, const KCoin&) { return 99; }),
              1);
    // The operator from SetUp would give a coin of value -1; the plain 99 shows that the later
    // registration took its place even with the option already on.
    EXPECT_EQ(Run("return KCoin.new(2) - KCoin.new(3)"), "99");
    // Removing the script's function uncovers the bound operator again, so 2 + 3 is once more a
    // coin of value 5.
    ASSERT_TRUE(m_Script.DoBuffer("KCoin.__add = nil", "restore"));
    EXPECT_EQ(Run("return (KCoin.new(2) + KCoin.new(3)).value"), "5");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}
} // namespace
