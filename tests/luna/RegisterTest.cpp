// Registering bound classes: the class table, the class metatable, double registration.
#include <set>

#include "support/BoundClasses.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// The keys of the table at nIndex, sorted.
std::set<std::string> KeysOf(lua_State* L, int nIndex)
{
    // nIndex must be absolute: the key and value pushed during the walk would shift what a
    // negative index refers to.
    std::set<std::string> setKeys;
    lua_pushnil(L);
    while (lua_next(L, nIndex))
    {
        // The value goes and the key stays on top, where the next lua_next call expects it. Keys
        // must be strings, since lua_tostring turns a number key into a string in place and that
        // would confuse the traversal. After the last pair lua_next pops the key itself, so the
        // stack ends as it began.
        lua_pop(L, 1);
        setKeys.insert(lua_tostring(L, -1));
    }
    return setKeys;
}

TEST(Register, BuildsClassTableAndClassMetatable)
{
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(KProbe::Register(L), 1);
    EXPECT_EQ(lua_gettop(L), 0);

    lua_getglobal(L, "KProbe");
    ASSERT_EQ(lua_type(L, 1), LUA_TTABLE);
    // A result of 0 also means nothing was pushed, so the class table is still the only value on
    // the stack.
    EXPECT_EQ(lua_getmetatable(L, 1), 0);
    lua_getfield(L, 1, "GetDataInfo");
    EXPECT_EQ(lua_tocfunction(L, -1), &KProbe::LunaGetDataInfo);
    lua_getfield(L, 1, "int");
    EXPECT_EQ(lua_touserdata(L, -1), &KProbe::ms_aLunaData[0]);
    // Leaves just the class table at index 1, so the metatable fetched below lands at index 2.
    lua_pop(L, 2);
    EXPECT_EQ(KeysOf(L, 1).size(), 21u); // 20 members and GetDataInfo

    lua_getfield(L, LUA_REGISTRYINDEX, "KProbe");
    ASSERT_EQ(lua_type(L, 2), LUA_TTABLE);
    EXPECT_EQ(KeysOf(L, 2), (std::set<std::string>{"__gc", "__index", "__metatable", "__newindex",
                                                   "__tostring"}));
    lua_getfield(L, 2, "__metatable");
    // Lua's getmetatable returns this field instead of the real metatable, which is what the
    // script check at the end relies on.
    EXPECT_TRUE(lua_rawequal(L, -1, 1));
    lua_getfield(L, 2, "__index");
    EXPECT_EQ(lua_tocfunction(L, -1), &KProbe::LunaIndex);
    lua_getfield(L, 2, "__newindex");
    EXPECT_EQ(lua_tocfunction(L, -1), &KProbe::LunaNewIndex);
    lua_getfield(L, 2, "__tostring");
    EXPECT_EQ(lua_tocfunction(L, -1), &KProbe::LunaTostring);
    lua_settop(L, 0);

    // Scripts see the class table, not the metatable, through an object.
    KProbe probe;
    probe.PushToLua(L);
    lua_setglobal(L, "obj");
    EXPECT_EQ(RunLua(L, "return getmetatable(obj) == KProbe"), "true");
}

TEST(Register, EmptyArrayAndShadowingEntries)
{
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(KEmpty::Register(L), 1);
    ASSERT_EQ(KShadow::Register(L), 1);

    lua_getglobal(L, "KEmpty");
    EXPECT_EQ(KeysOf(L, 1), std::set<std::string>{"GetDataInfo"});
    lua_settop(L, 0);

    // Later entries win: "GetDataInfo" replaces the info function, the second "twice" the first.
    EXPECT_EQ(RunLua(L, "return type(KShadow.GetDataInfo)"), "'userdata'");
    lua_getglobal(L, "KShadow");
    lua_getfield(L, 1, "twice");
    EXPECT_EQ(lua_touserdata(L, -1), &KShadow::ms_aLunaData[2]);
    lua_settop(L, 0);
}

TEST(Register, SecondRegistrationReportsButReplacesTheClassTable)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(KProbe::Register(L), 1);
    // The old table is kept under a second name and marked with an extra key, so a replacement
    // shows both as another identity and as a missing key.
    ASSERT_EQ(RunLua(L, "first = KProbe KProbe.extra = 1 return 1"), "1");
    lua_getfield(L, LUA_REGISTRYINDEX, "KProbe");
    // The address serves only for comparing identity; the registry still refers to the table after
    // the pop.
    const void* pvMetatable = lua_topointer(L, -1);
    lua_pop(L, 1);

    lua_pushinteger(L, 7); // something below, to see the stack kept
    // The result is 0 even though the global class table is replaced.
    EXPECT_EQ(KProbe::Register(L), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);
    EXPECT_TRUE(log.HasPrefix(0, "[LUNA]<KProbe> Error already registered!\n")) << log.Dump();

    EXPECT_EQ(RunLua(L, "return first ~= KProbe and KProbe.extra == nil"), "true");
    lua_getfield(L, LUA_REGISTRYINDEX, "KProbe");
    EXPECT_EQ(lua_topointer(L, -1), pvMetatable);
    lua_pop(L, 1);

    // Objects pushed now find their members through the new class table.
    KProbe probe;
    probe.m_nInt = 3;
    probe.PushToLua(L);
    lua_setglobal(L, "obj");
    // The old table, still held by "first", has its "int" entry, so a lookup through it would give
    // 3; nil shows that the current table is used.
    EXPECT_EQ(RunLua(L, "KProbe.int = nil return obj.int"), "nil");
}

TEST(Register, EachStateHasItsOwnTables)
{
    XLuaScript one(1), two(1);
    ASSERT_EQ(KProbe::Register(one.GetLuaState()), 1);
    ASSERT_EQ(KProbe::Register(two.GetLuaState()), 1);
    KProbe probe;
    probe.m_nInt = 9;
    for (XLuaScript* pScript : {&one, &two})
    {
        lua_State* L = pScript->GetLuaState();
        probe.PushToLua(L);
        lua_setglobal(L, "obj");
        EXPECT_EQ(RunLua(L, "return obj.int"), "9");
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

TEST(Register, ClassTableIsStoredRaw)
{
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    // Assigning a new global the ordinary way would now call this handler and raise an error, so
    // registration succeeds only if it bypasses metamethods.
    ASSERT_EQ(RunLua(L, "setmetatable(_G, {__newindex = function() error('seen') end}) return 1"),
              "1");
    EXPECT_EQ(KProbe::Register(L), 1);
    EXPECT_EQ(RunLua(L, "return type(rawget(_G, 'KProbe'))"), "'table'");
}
} // namespace
