// Containers as tables: every family round-trips through a script, a table that does not fit is
// refused with the key and type of its first misfit, and what crosses is a copy.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "LuaTyped.h"
#include "support/BoundClasses.h"
#include "support/ScriptFixture.h"

namespace
{
// Sends C++ containers through the typed Lua layer as call arguments, call results and native
// parameters, and checks both the table Lua sees and the value C++ reads back. SetUp loads two
// script helpers that the templates call: Shown has Show print the table as text, RoundTrip has
// Echo hand it straight back. Valid crossings must leave no report, while misfits must produce an
// exact one. The tests share the fixture's script and log, so the log has to be cleared before a
// step whose reports are compared whole.
class ContainersTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        // Show sorts its keys because pairs walks a table in no fixed order. It compares them as
        // text, so keys of mixed types can be sorted too, but 10 would come before 2; expected
        // strings must follow that order.
        ASSERT_EQ(m_Script.DoBuffer(R"(
            function Echo(...) return ... end
            -- A canonical text of a value, tables with sorted keys, so C++ and Lua sides compare.
            function Show(v)
                if type(v) ~= 'table' then return tostring(v) end
                local keys = {}
                for k in pairs(v) do keys[#keys + 1] = k end
                table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
                local parts = {}
                for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. Show(v[k]) end
                return '{' .. table.concat(parts, ',') .. '}'
            end)",
                                    "containers"),
                  1);
        // Drops what loading the helpers may have logged, so a later look at the log sees only
        // what the test caused.
        m_Log.Clear();
    }

    // The value as Show prints it after it crossed to Lua.
    template <typename T> std::string Shown(const T& value)
    {
        // A failed call gives an empty optional; turning it into fixed text makes the comparison
        // fail readably instead of dereferencing nothing.
        std::optional<std::string> str = LuaCall<std::string>(m_Script, "Show", value);
        return str ? *str : "call failed";
    }
    // The value after a round trip: pushed to Lua and read back.
    template <typename T> std::optional<T> RoundTrip(const T& value)
    {
        // T is given as the result type too. If reading back fails, the optional is empty and
        // equals no container, so the tests can compare it with the original directly.
        return LuaCall<T>(m_Script, "Echo", value);
    }
};

TEST_F(ContainersTest, EveryFamilyCrossesBothWays)
{
    const std::vector<int> vec = {3, 1, 2};
    const std::deque<std::string> deq = {"a", "b"};
    const std::list<double> lst = {0.5, -1};
    const std::array<int, 3> arr = {7, 8, 9};
    const std::map<std::string, int> map = {{"hp", 10}, {"mp", 5}};
    const std::unordered_map<int, std::string> umap = {{1, "one"}, {20, "twenty"}};
    const std::set<std::string> set = {"x", "y"};
    const std::unordered_set<int> uset = {4, 6};
    const std::pair<std::string, int> pair = {"gold", 30};
    const std::tuple<int, std::string, bool> tuple = {1, "t", true};
    // The second map holds an empty vector, which must arrive as an empty table under b and not
    // vanish.
    const std::vector<std::map<std::string, std::vector<int>>> nested = {{{"a", {1, 2}}},
                                                                         {{"b", {}}}};
    // std::vector<bool> hands out proxy objects instead of bool references, so it needs its own
    // check beside std::vector<int>.
    const std::vector<bool> bits = {true, false};

    EXPECT_EQ(Shown(vec), "{1=3,2=1,3=2}");
    EXPECT_EQ(Shown(deq), "{1=a,2=b}");
    EXPECT_EQ(Shown(lst), "{1=0.5,2=-1}");
    EXPECT_EQ(Shown(arr), "{1=7,2=8,3=9}");
    EXPECT_EQ(Shown(map), "{hp=10,mp=5}");
    EXPECT_EQ(Shown(umap), "{1=one,20=twenty}");
    // Set elements become the keys, each with the value true; a sequence would have put them under
    // 1 and 2.
    EXPECT_EQ(Shown(set), "{x=true,y=true}");
    EXPECT_EQ(Shown(uset), "{4=true,6=true}");
    // Pairs and tuples have no field names in Lua; their members sit at positions starting from 1.
    EXPECT_EQ(Shown(pair), "{1=gold,2=30}");
    EXPECT_EQ(Shown(tuple), "{1=1,2=t,3=true}");
    EXPECT_EQ(Shown(nested), "{1={a={1=1,2=2}},2={b={}}}");
    EXPECT_EQ(Shown(bits), "{1=true,2=false}");

    EXPECT_EQ(RoundTrip(vec), vec);
    EXPECT_EQ(RoundTrip(deq), deq);
    EXPECT_EQ(RoundTrip(lst), lst);
    EXPECT_EQ(RoundTrip(arr), arr);
    EXPECT_EQ(RoundTrip(map), map);
    EXPECT_EQ(RoundTrip(umap), umap);
    EXPECT_EQ(RoundTrip(set), set);
    EXPECT_EQ(RoundTrip(uset), uset);
    EXPECT_EQ(RoundTrip(pair), pair);
    EXPECT_EQ(RoundTrip(tuple), tuple);
    EXPECT_EQ(RoundTrip(nested), nested);
    EXPECT_EQ(RoundTrip(bits), bits);
    // An empty table must read back as a present, empty vector, which differs from the empty
    // optional of a failed call.
    EXPECT_EQ(RoundTrip(std::vector<int>()), std::vector<int>());
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(ContainersTest, NativesTakeAndGiveCopies)
{
    std::vector<int> vecKept;
    LuaRegisterFunction(m_Script, "Sum",
                        [&vecKept](std::vector<int> vec)
                        {
                            // Copies the parameter out to the test's variable so it can be
                            // inspected after the script has changed its table.
                            vecKept = vec;
                            int nSum = 0;
                            for (int n : vec)
                                nSum += n;
                            return nSum;
                        });
    // Here the parameter is a const reference to a container, and the result is a map that crosses
    // back as a table.
    LuaRegisterFunction(m_Script, "Counts",
                        [](const std::vector<std::string>& vec)
                        {
                            std::map<std::string, int> map;
                            for (const std::string& str : vec)
                                map[str]++;
                            return map;
                        });
    // A string_view owns no characters, so this native only counts the elements and keeps no view
    // past the call.
    LuaRegisterFunction(m_Script, "Words",
                        [](std::vector<std::string_view> vec) { return vec.size(); });
    // The sum 1 + 2 + 3 is taken before the script overwrites t[1] with 100.
    EXPECT_EQ(Eval("local t = {1, 2, 3} r = Sum(t) t[1] = 100"), "6");
    EXPECT_EQ(vecKept, (std::vector<int>{1, 2, 3})); // the script's later write is not seen
    EXPECT_EQ(Eval("r = Show(Counts({'a', 'b', 'a'}))"), "{a=2,b=1}");
    EXPECT_EQ(Eval("r = Words({'x', 'y'})"), "2");
    // Keys beyond the sequence are not read.
    EXPECT_EQ(Eval("r = Sum({1, 2, n = 'x'})"), "3");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

struct MisfitCase
{
    const char* pszCall;
    // Only the part that differs between cases; the test puts pszHead in front of it.
    const char* pszReport;
};

TEST_F(ContainersTest, RefusalsNameTheFirstMisfitByItsKey)
{
    // Shared by all the natives below. It must still be 0 at the end, which proves that a refused
    // argument keeps the native's body from running at all.
    int nCalls = 0;
    LuaRegisterFunction(m_Script, "Ints", [&nCalls](std::vector<int>) { ++nCalls; });
    LuaRegisterFunction(m_Script, "Grid", [&nCalls](std::vector<std::vector<int>>) { ++nCalls; });
    LuaRegisterFunction(m_Script, "Stats", [&nCalls](std::map<std::string, double>) { ++nCalls; });
    LuaRegisterFunction(m_Script, "Tags", [&nCalls](std::set<std::string>) { ++nCalls; });
    LuaRegisterFunction(m_Script, "Point", [&nCalls](std::array<int, 2>) { ++nCalls; });
    LuaRegisterFunction(m_Script, "Entry",
                        [&nCalls](int, std::pair<std::string, int>) { ++nCalls; });
    const char* const pszHead = "[script] error param when call function ";
    // Keys in a report form a path from the outside in: in {{1}, {2, {}}} the second row's second
    // element is a table, hence [2][2]. 2.5e10 is a number but exceeds the int range, so it is
    // refused as an integer. Each table holds a single misfit, so the expected text does not
    // depend on the order in which a map or set is walked. In the Entry case the pair's missing
    // second member reads as nil.
    const MisfitCase aCases[] = {
        {"Ints(5)", "Ints: argument #1, table expected, got number"},
        {"Ints({1, 'two', 3})", "Ints: argument #1, integer expected at [2], got string"},
        {"Ints({1, 2.5e10})", "Ints: argument #1, integer expected at [2], got number"},
        {"Grid({{1}, {2, {}}})", "Grid: argument #1, integer expected at [2][2], got table"},
        {"Grid({{1}, 7})", "Grid: argument #1, table expected at [2], got number"},
        {"Stats({hp = 1, mp = 'full'})",
         "Stats: argument #1, number expected at [\"mp\"], got string"},
        {"Stats({hp = 1, [2] = 3})", "Stats: argument #1, string key expected at [2], got number"},
        {"Tags({'a'})", "Tags: argument #1, string key expected at [1], got number"},
        {"Tags({a = 1})", "Tags: argument #1, true expected at [\"a\"], got number"},
        {"Point({1, 2, 3})",
         "Point: argument #1, table of 2 values expected, got table of 3 values"},
        {"Point({1, false})", "Point: argument #1, integer expected at [2], got boolean"},
        {"Entry(1, {'gold'})", "Entry: argument #2, integer expected at [2], got nil"},
    };
    for (const MisfitCase& c : aCases)
    {
        m_Log.Clear();
        // The chunk still returns 1, since a refused argument is reported without raising an error
        // in the script.
        ASSERT_EQ(m_Script.DoBuffer(c.pszCall, "misfit"), 1) << c.pszCall;
        EXPECT_EQ(Reports(), std::vector<std::string>{std::string(pszHead) + c.pszReport})
            << c.pszCall;
    }
    EXPECT_EQ(nCalls, 0);
    // A long string key is cut in the report.
    m_Log.Clear();
    // The 40-character key comes back shortened, with three dots inside the quotes, and the
    // value's type is still named after it.
    ASSERT_EQ(m_Script.DoBuffer("Stats({[string.rep('k', 40)] = 'v'})", "long"), 1);
    EXPECT_EQ(Reports(), std::vector<std::string>{std::string(pszHead) +
                                                  "Stats: argument #1, number expected at "
                                                  "[\"kkkkkkkkkkkkkkkkkkkkkkkk...\"], got string"});
}

TEST_F(ContainersTest, CallResultsThatDoNotFitAreEmptyWithTheirReport)
{
    ASSERT_EQ(m_Script.DoBuffer("function Bad() return {1, {x = 'y'}} end", "bad"), 1);
    m_Log.Clear();
    // The same result is read as two types: as maps it already fails at [1], as integers it passes
    // [1] and fails at [2]. The extra parentheses keep the comma in the template arguments from
    // splitting the macro's argument.
    EXPECT_FALSE((LuaCall<std::vector<std::map<std::string, int>>>(m_Script, "Bad")));
    EXPECT_STREQ(LuaGetLastError(m_Script), "result #1 of Bad: table expected at [1], got number");
    EXPECT_EQ(Reports(), std::vector<std::string>{
                             "[script] result #1 of Bad: table expected at [1], got number"});
    EXPECT_FALSE((LuaCall<std::vector<int>>(m_Script, "Bad")));
    EXPECT_STREQ(LuaGetLastError(m_Script), "result #1 of Bad: integer expected at [2], got table");
    // Echo returns {1} and 5. The first fits, but one misfit among several results empties the
    // whole optional, so no partial tuple is returned.
    EXPECT_FALSE((LuaCall<std::vector<int>, std::map<std::string, int>>(m_Script, "Echo",
                                                                        std::vector<int>{1}, 5)));
    EXPECT_STREQ(LuaGetLastError(m_Script), "result #2 of Echo: table expected, got number");
}

TEST_F(ContainersTest, BoundObjectsAndOptionalsInsideContainers)
{
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe a, b;
    std::vector<KProbe*> vec = {&a, &b};
    std::optional<std::vector<KProbe*>> back = RoundTrip(vec);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, vec);
    // Same boxes: identity holds inside tables too.
    ASSERT_EQ(LuaSet(m_Script, "units", vec), 1);
    // rawequal bypasses any __eq metamethod, so it shows that both are the same Lua object and not
    // merely equal ones.
    EXPECT_EQ(Eval("r = rawequal(units[1], Echo(units[1])) and units[1] ~= units[2]"), "true");
    // nil elements need an optional; a sequence stops at its first hole.
    std::vector<std::optional<int>> vecOpt = {1, std::nullopt, 3};
    // The empty optional is pushed as nil, so key 2 is absent while 3 keeps its position and is
    // not moved down. Show walks with pairs and therefore still finds it.
    EXPECT_EQ(Shown(vecOpt), "{1=1,3=3}");
    std::map<std::string, std::optional<int>> mapOpt = {{"a", 1}, {"b", std::nullopt}};
    EXPECT_EQ(Shown(mapOpt), "{a=1}");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}
} // namespace
