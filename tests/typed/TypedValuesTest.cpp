// Typed values: reads and writes of paths, handles made from C++ values and read as C++ types,
// and calls into a group file's environment.
#include <gtest/gtest.h>

#include "LuaTyped.h"
#include "support/BoundClasses.h"
#include "group/GroupFixture.h"
#include "support/ScriptFixture.h"

namespace
{
class TypedValuesTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_Script.DoBuffer(R"(
            config = { hp = 40, name = 'hero', flags = { fly = true }, list = { 1, 2, 3 } }
            lazy = setmetatable({}, { __index = function(t, k) return k .. '!' end })
            strict = setmetatable({}, { __index = function(t, k) error('no ' .. k) end })
            spin = setmetatable({}, { __index = function() while true do end end,
                                      __newindex = function() while true do end end })
            )",
                                    "values"),
                  1);
        // Leaves the log empty, so that a later check for lines or reports sees just what the test
        // itself caused.
        m_Log.Clear();
    }
};

TEST_F(TypedValuesTest, GetReadsPathsAsScriptsDo)
{
    EXPECT_EQ(LuaGet<int>(m_Script, "config.hp"), std::optional<int>(40));
    EXPECT_EQ(LuaGet<std::string>(m_Script, "config.name"), std::optional<std::string>("hero"));
    EXPECT_EQ(LuaGet<bool>(m_Script, "config.flags.fly"), std::optional<bool>(true));
    // The key swim does not exist. For a bool its nil reads as false, so an absent flag is a
    // successful read and not a failure.
    EXPECT_EQ(LuaGet<bool>(m_Script, "config.flags.swim"), std::optional<bool>(false));
    // Two levels of optional: the outer one says that the read worked, the inner one is empty
    // because the value is nil. An int in its place would make the read fail.
    EXPECT_EQ(LuaGet<std::optional<int>>(m_Script, "config.mp"),
              std::make_optional(std::optional<int>()));
    EXPECT_EQ(LuaGet<std::vector<int>>(m_Script, "config.list"),
              std::optional<std::vector<int>>({1, 2, 3}));
    // lazy holds no keys, so the value can come only from its __index function, which appends '!'
    // to the key.
    EXPECT_EQ(LuaGet<std::string>(m_Script, "lazy.door"), std::optional<std::string>("door!"));
    EXPECT_EQ(LuaGet<double>(m_Script, "math.pi"), std::optional<double>(3.141592653589793));
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

struct GetFailure
{
    const char* pszPath;
    const char* pszError; // LuaGetLastError, from its start
};

TEST_F(TypedValuesTest, GetFailuresAreEmptyWithTheirReport)
{
    // The failures differ in where they arise: a value of the wrong type at the end, a missing key
    // on the way, a number that is indexed, and an error raised by __index. The missing-key
    // message names both the key and the whole path.
    const GetFailure aCases[] = {
        {"config.name", "value of config.name: integer expected, got string"},
        {"config.list", "value of config.list: integer expected, got table"},
        {"nothing.at.all", "key \"nothing\" not found when get \"nothing.at.all\"!"},
        {"config.none.x", "key \"none\" not found when get \"config.none.x\"!"},
        {"config.hp.x", "attempt to index a number value"},
        {"strict.key", "[string \"values\"]:4: no key"},
    };
    for (const GetFailure& c : aCases)
    {
        m_Log.Clear();
        EXPECT_FALSE(LuaGet<int>(m_Script, c.pszPath)) << c.pszPath;
        // Searching backwards from position 0 can match just at the start, so this tests for a
        // prefix and leaves room for text after it.
        EXPECT_EQ(std::string(LuaGetLastError(m_Script)).rfind(c.pszError, 0), 0u)
            << c.pszPath << ": " << LuaGetLastError(m_Script);
        EXPECT_FALSE(m_Log.Lines().empty()) << c.pszPath;
    }
    // A bool is nil or a boolean: a string is no bool.
    EXPECT_FALSE(LuaGet<bool>(m_Script, "config.name"));
    // A null path gives an empty result as well.
    EXPECT_FALSE(LuaGet<int>(m_Script, nullptr));
}

TEST_F(TypedValuesTest, SetStoresAsAnAssignmentDoes)
{
    EXPECT_EQ(LuaSet(m_Script, "config.hp", 55), 1);
    // The vector becomes a table counted from 1, which is why tags[2] is "b" in the check below.
    EXPECT_EQ(LuaSet(m_Script, "config.tags", std::vector<std::string>{"a", "b"}), 1);
    EXPECT_EQ(LuaSet(m_Script, "score", 1.5), 1);
    // Storing LuaNil removes the key, as assigning nil does in a script.
    EXPECT_EQ(LuaSet(m_Script, "config.flags.fly", LuaNil), 1);
    EXPECT_EQ(Eval("r = config.hp .. config.tags[2] .. score .. tostring(config.flags.fly)"),
              "55b1.5nil");
    // __newindex takes part.
    ASSERT_EQ(m_Script.DoBuffer("seen = {} watched = setmetatable({}, { __newindex = "
                                "function(t, k, v) seen[#seen + 1] = k .. '=' .. v end })",
                                "watch"),
              1);
    // The key is new in watched, so __newindex is called in place of the store and notes
    // "door=open" in seen.
    EXPECT_EQ(LuaSet(m_Script, "watched.door", std::string("open")), 1);
    EXPECT_EQ(Eval("r = seen[1]"), "door=open");
    // No table is made on the way.
    m_Log.Clear();
    EXPECT_EQ(LuaSet(m_Script, "missing.x", 1), 0);
    EXPECT_STREQ(LuaGetLastError(m_Script), "key \"missing\" not found when set \"missing.x\"!");
    EXPECT_EQ(Eval("r = missing"), "nil");
    EXPECT_EQ(LuaSet(m_Script, "config.hp.x", 1), 0);
    // 55 is the value set at the start of the test: the failed write to config.hp.x left the
    // number in place.
    EXPECT_EQ(LuaGet<int>(m_Script, "config.hp"), std::optional<int>(55));
}

TEST_F(TypedValuesTest, PathsRunUnderTheBudgets)
{
    // The first limit counts instructions. Without it the read and the write of spin.x would loop
    // forever and the test would hang.
    ASSERT_EQ(m_Script.SetLimits({100000, 0, 0}), 1);
    EXPECT_FALSE(LuaGet<int>(m_Script, "spin.x"));
    EXPECT_NE(std::string(LuaGetLastError(m_Script)).find("instruction limit reached"),
              std::string::npos);
    // The write goes through __newindex, a different function from the one the read called, and
    // must be stopped in the same way.
    EXPECT_EQ(LuaSet(m_Script, "spin.x", 1), 0);
    EXPECT_NE(std::string(LuaGetLastError(m_Script)).find("instruction limit reached"),
              std::string::npos);
    // The budget that spin used up does not weigh on the next read.
    EXPECT_EQ(LuaGet<int>(m_Script, "config.hp"), std::optional<int>(40));
}

TEST_F(TypedValuesTest, HandlesFromCppValuesReadBackAsCppTypes)
{
    XLuaRef list = LuaMakeRef(m_Script, std::vector<int>{5, 6});
    ASSERT_TRUE(list.IsValid());
    EXPECT_EQ(list.Get<std::vector<int>>(), std::optional<std::vector<int>>({5, 6}));
    EXPECT_FALSE(list.Get<int>()); // a mismatch: empty, and nothing reported
    EXPECT_FALSE(list.Get<std::vector<std::string>>());
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
    ASSERT_EQ(m_Script.DoBuffer("function Sum(t) local s = 0 for _, v in ipairs(t) do s = s + v "
                                "end return s end",
                                "sum"),
              1);
    // The handle passes its table on as the argument, and Sum adds 5 + 6 = 11.
    EXPECT_EQ(LuaCall<int>(m_Script, "Sum", list), std::optional<int>(11));
    XLuaRef text = LuaMakeRef(m_Script, "text");
    EXPECT_EQ(text.Get<std::string>(), std::optional<std::string>("text"));
    XLuaRef nil = LuaMakeRef(m_Script, LuaNil);
    // A handle that holds nil is valid and reads as an empty inner optional. A default-made
    // handle, two lines below, holds nothing, and reading it fails even for that reason alone.
    EXPECT_TRUE(nil.IsValid());
    EXPECT_EQ(nil.Get<std::optional<int>>(), std::make_optional(std::optional<int>()));
    EXPECT_EQ(XLuaRef().Get<int>(), std::nullopt);
    // A bound object as its box, the same box the object always gets.
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;
    // The handle keeps the box, not the probe: the object itself stays a local of this test, and
    // reading gives its own address back.
    XLuaRef box = LuaMakeRef(m_Script, &probe);
    EXPECT_EQ(box.Get<KProbe*>(), std::optional<KProbe*>(&probe));
    // The namespace's names are the same functions.
    EXPECT_EQ(luahost::Get<int>(m_Script, "config.hp"), std::optional<int>(40));
    EXPECT_EQ(luahost::Set(m_Script, "config.hp", 41), 1);
    EXPECT_EQ(luahost::MakeRef(m_Script, 7).Get<int>(), std::optional<int>(7));
}

TEST(TypedValuesNoState, FailWithTheFailedCheck)
{
    LogCapture log;
    // Without a state the three functions return their failure values, and each logs the failed
    // check under its own name.
    XLuaScript script;
    EXPECT_FALSE(LuaGet<int>(script, "x"));
    EXPECT_EQ(LuaSet(script, "x", 1), 0);
    EXPECT_FALSE(LuaMakeRef(script, 1).IsValid());
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", "TypedValues.cpp", "LuaGet"));
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", "TypedValues.cpp", "LuaSet"));
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", "TypedValues.cpp", "LuaMakeRef"));
}

class GroupFileCallsTest : public GroupFixture
{
protected:
    void SetUp() override
    {
        // Both files define OnStart, which works because each has its own environment. The second
        // result, type(print), shows that the standard functions can still be reached from inside
        // it.
        Write("shop.lua", "tbShop = { nGold = 5 }\n"
                          "function tbShop:Buy(n) self.nGold = self.nGold - n return self.nGold "
                          "end\n"
                          "function OnStart(n) return 'shop ' .. n, type(print) end\n");
        Write("inn.lua", "function OnStart() return 'inn' end\n");
        ASSERT_EQ(m_Group.LoadScript("shop.lua"), 1);
        ASSERT_EQ(m_Group.LoadScript("inn.lua"), 1);
        m_Log.Clear();
    }
};

TEST_F(GroupFileCallsTest, CallsFindTheFileOwnFunctions)
{
    const std::string strShop = "shop.lua";
    const std::string strInn = "./inn.lua"; // the file's one spelling is found
    auto shop = LuaCall<std::string, std::string>(m_Group, strShop.c_str(), "OnStart", 1);
    ASSERT_TRUE(shop);
    EXPECT_EQ(*shop, std::make_tuple(std::string("shop 1"), std::string("function")));
    EXPECT_EQ(LuaCall<std::string>(m_Group, strInn.c_str(), "OnStart"),
              std::optional<std::string>("inn"));
    // The colon in the path passes tbShop as self, so Buy(2) takes 2 from the 5 in nGold and
    // returns 3.
    EXPECT_EQ(LuaCall<int>(m_Group, strShop.c_str(), "tbShop:Buy", 2), std::optional<int>(3));
    // A handle on the environment calls, reads and keeps it.
    XLuaRef env = LuaGetScriptEnv(m_Group, strShop.c_str());
    ASSERT_TRUE(env.IsValid());
    // Returns 2 because it goes on from the 3 left by the call above: the handle and the file name
    // lead to the same table.
    EXPECT_EQ(LuaCall<int>(env, "tbShop:Buy", 1), std::optional<int>(2));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_TRUE((LuaCall<std::string, std::string>(env, "OnStart", 2)));
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
    // None of the calls, by file name or by handle, may leave a value on the stack.
    EXPECT_EQ(lua_gettop(m_Group.GetScript()->GetLuaState()), 0);
}

TEST_F(GroupFileCallsTest, MissingFilesAndFunctionsAreFailedCalls)
{
    const std::string strShop = "shop.lua";
    // The file is looked for first, so the error names the script and not the function.
    EXPECT_FALSE(LuaCall<int>(m_Group, "nowhere.lua", "OnStart"));
    EXPECT_STREQ(LuaGetLastError(*m_Group.GetScript()), "script \"nowhere.lua\" not loaded!");
    EXPECT_FALSE(LuaCall(m_Group, strShop.c_str(), "OnStop"));
    EXPECT_EQ(std::string(LuaGetLastError(*m_Group.GetScript())),
              "function \"OnStop\" not found in \"" + strShop + "\"!");
    EXPECT_FALSE(LuaCall(m_Group, strShop.c_str(), "tbNone.Open"));
    EXPECT_FALSE(LuaGetScriptEnv(m_Group, "nowhere.lua").IsValid());
    XLuaRef env = LuaGetScriptEnv(m_Group, strShop.c_str());
    EXPECT_FALSE(LuaCall(env, "OnStop"));
    // Called through a handle there is no file name to report, so the message speaks of the
    // handle's value.
    EXPECT_STREQ(LuaGetLastError(*m_Group.GetScript()),
                 "function \"OnStop\" not found in the handle's value!");
    EXPECT_EQ(lua_gettop(m_Group.GetScript()->GetLuaState()), 0);
    // Freed, the file's functions are out of reach; the old handle keeps its table.
    m_Group.FreeScript(strShop.c_str());
    // The file name no longer leads anywhere, while the next line makes the same kind of call
    // through env, which was taken before the file was freed.
    EXPECT_FALSE(LuaCall<std::string>(m_Group, strShop.c_str(), "OnStart", 1));
    EXPECT_TRUE((LuaCall<std::string, std::string>(env, "OnStart", 3)));
}
} // namespace
