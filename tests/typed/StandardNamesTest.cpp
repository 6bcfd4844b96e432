// The typed layer under its names in namespace luahost: each one reaches the same thing as the
// spelling it stands beside, so a host can write the whole layer in one style.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "LuaClass.h"
#include "support/ScriptFixture.h"

// The luahost names are checked in two ways: type aliases at compile time, functions by running
// them against a live script. KGauge is a plain struct bound through the class_ builder, and
// KTally is a KLunaBase class bound through the LUNA macros, so both ways of binding are reached
// from the same namespace. The first test covers calls, registration, values, handles, errors and
// format calls; the second covers classes, added methods and coroutines.
struct KGauge
{
    KGauge() = default;
    explicit KGauge(double dLevel) : m_dLevel(dLevel) {}
    double Doubled() const { return m_dLevel * 2; }
    double m_dLevel = 0;
};
LUAHOST_CLASS(KGauge);

// A class bound through KLunaBase, with a typed member.
class KTally : public KLunaBase
{
    LUNA_DECLARE_CLASS(KTally);

public:
    int m_nCount = 0;
};
// Scripts read and assign m_nCount under the name count, and the native Add method changes the
// same field.
LUNA_CLASS_BEGIN(KTally)
LUNA_MEMBER("count", "how many", &KTally::m_nCount)
LUNA_CLASS_END(KTally)

namespace
{
class StandardNamesTest : public ScriptFixture
{
};

// These demand the very same type, not merely a convertible one, so a value made under one
// spelling can be passed where the other is expected.
static_assert(std::is_same<luahost::ref, XLuaRef>::value);
static_assert(std::is_same<luahost::trait<int>, KLuaTrait<int>>::value);
static_assert(std::is_same<luahost::nil_t, KLuaNil>::value);
static_assert(std::is_same<luahost::coroutine, luahost::Coroutine>::value);
static_assert(std::is_same<luahost::coroutine_status, luahost::CoroutineStatus>::value);
static_assert(std::is_same<luahost::class_<KGauge>, luahost::class_builder<KGauge>>::value);

TEST_F(StandardNamesTest, CallsNativesAndValues)
{
    ASSERT_EQ(luahost::register_function(m_Script, "Add", [](int a, int b) { return a + b; }), 1);
    ASSERT_EQ(luahost::register_table_function(m_Script, "util", "Neg", [](int n) { return -n; }),
              1);
    // The string "abc" does not fit the int candidate, so the second one runs and returns its
    // length, 3.
    ASSERT_EQ(luahost::register_function(m_Script, "Pick",
                                         luahost::overload([](int n) { return n; },
                                                           [](const std::string& s)
                                                           { return static_cast<int>(s.size()); })),
              1);
    // Pair looks up util.Neg when it runs, so that function must be registered before Pair is
    // called. Its two results come back as one tuple.
    ASSERT_EQ(m_Script.DoBuffer("function Pair(a) return a, util.Neg(a) end", "t"), 1);
    EXPECT_EQ(luahost::call<int>(m_Script, "Add", 2, 3), std::optional<int>(5));
    EXPECT_EQ((luahost::call<int, int>(m_Script, "Pair", 4)),
              (std::optional<std::tuple<int, int>>(std::make_tuple(4, -4))));
    EXPECT_EQ(luahost::call<int>(m_Script, "Pick", std::string("abc")), std::optional<int>(3));
    ASSERT_EQ(luahost::register_function(m_Script, "IsNil", [](luahost::nil_t) { return true; }),
              1);
    EXPECT_EQ(luahost::call<bool>(m_Script, "IsNil", luahost::nil), std::optional<bool>(true));

    ASSERT_EQ(luahost::set(m_Script, "level", 7), 1);
    EXPECT_EQ(luahost::get<int>(m_Script, "level"), std::optional<int>(7));
    // The handle holds the value itself; no global is set for it.
    luahost::ref handle = luahost::make_ref(m_Script, std::string("kept"));
    EXPECT_EQ(handle.Get<std::string>(), std::optional<std::string>("kept"));
    luahost::ref pair = luahost::get_ref(m_Script, "Pair");
    EXPECT_EQ((pair.Call<int, int>(1)),
              (std::optional<std::tuple<int, int>>(std::make_tuple(1, -1))));

    // This failure is made on purpose, to give the error readers below something to read.
    EXPECT_FALSE(luahost::call<int>(m_Script, "Missing"));
    EXPECT_EQ(std::string(luahost::last_error(m_Script)), std::string(LuaGetLastError(m_Script)));
    // Without this check the comparison above would also pass if both spellings returned empty
    // text.
    EXPECT_NE(std::string(luahost::last_error(m_Script)), "");
    EXPECT_EQ(std::string(luahost::last_traceback(m_Script)),
              std::string(LuaGetLastTraceback(m_Script)));

    // The result, 20 + 22 = 42, stays on the Lua stack. read_format reads it at index -1 without
    // removing it, hence the lua_pop afterwards.
    EXPECT_EQ(luahost::call_format(m_Script, "Add", 1, LUA_FORMAT("dd"), 20, 22), 1);
    int nSum = 0;
    EXPECT_EQ(luahost::read_format(m_Script, -1, LUA_FORMAT("d"), &nSum), 1);
    EXPECT_EQ(nSum, 42);
    lua_pop(L, 1);
    EXPECT_EQ(luahost::push_format(m_Script, LUA_FORMAT("s"), "x"), 1);
    lua_pop(L, 1);
}

TEST_F(StandardNamesTest, ClassesMembersAndCoroutines)
{
    luahost::class_<KGauge> gauge(m_Script, "KGauge");
    // The constructor<double> signature is what lets the script call KGauge.new(1.5); level is
    // both read and assigned by the script below.
    gauge.constructor<double>()
        .member("level", &KGauge::m_dLevel)
        .method("Doubled", &KGauge::Doubled);
    ASSERT_TRUE(gauge.ok());
    // The level goes from 1.5 to 2.5, and doubled that is 5, shown without a decimal part.
    EXPECT_EQ(Eval("local g = KGauge.new(1.5); g.level = g.level + 1; "
                   "r = g:Doubled()"),
              "5");
    // The class is registered in the state before a method is added to it and before an object of
    // it is pushed.
    ASSERT_EQ(KTally::Register(L), 1);
    ASSERT_EQ(luahost::register_method<KTally>(m_Script, "Add",
                                               [](KTally* p, int n) { return p->m_nCount += n; }),
              1);
    KTally tally;
    PushGlobal(&tally, "tally");
    // The count runs 0 + 2 = 2, then 3 through the member, then 3 + 4 = 7. The C++ object ends at
    // 7 too, since the script works on tally itself and not on a copy.
    EXPECT_EQ(Eval("tally:Add(2) tally.count = tally.count + 1 r = tally:Add(4)"), "7");
    EXPECT_EQ(tally.m_nCount, 7);

    ASSERT_EQ(m_Script.DoBuffer("function Count(n) coroutine.yield(n) return n + 1 end", "t"), 1);
    // The first Resume passes 10 as n and gets the yielded 10, leaving the coroutine suspended.
    // The second continues after the yield, gets 10 + 1 = 11 and finishes it.
    luahost::coroutine counter(m_Script, "Count");
    EXPECT_EQ(counter.Resume<int>(10), std::optional<int>(10));
    EXPECT_EQ(counter.GetStatus(), luahost::coroutine_status::Suspended);
    EXPECT_EQ(counter.Resume<int>(), std::optional<int>(11));
    EXPECT_EQ(counter.GetStatus(), luahost::coroutine_status::Finished);
}
} // namespace
