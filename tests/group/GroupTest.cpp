// The group object: construction and its path rule, its globals, Setup, Clear and GetThis.
#include "group/GroupFixture.h"

namespace
{
class Group : public GroupFixture
{
};

TEST_F(Group, ConstructionOpensAStateWithTheGroupsGlobals)
{
    lua_State* L = State();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(m_Group.GetFileCount(), 0u);
    EXPECT_EQ(XLuaGroup::GetThis(L), &m_Group);
    EXPECT_EQ(XLuaScript::GetThis(L), m_Group.GetScript());
    EXPECT_EQ(Eval("type(_KScriptGroupThis)"), "userdata");
    for (const char* pszName : {"Require", "DoScript", "Import", "FreeScript", "Log"})
        EXPECT_EQ(Eval("type(" + std::string(pszName) + ")"), "function") << pszName;
    EXPECT_EQ(Eval("type(string.format)"), "function");
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(Group, GetThisOfAForeignStateIsNull)
{
    lua_State* L = luaL_newstate();
    EXPECT_EQ(XLuaGroup::GetThis(L), nullptr);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}

TEST_F(Group, GetThisReadsNoGlobalUnderAStrictGlobalTable)
{
    lua_State* L = State();
    ASSERT_EQ(Run(StrictGlobalsCode()), "");
    EXPECT_EQ(XLuaGroup::GetThis(L), &m_Group);
    ASSERT_EQ(Run("rawset(_G, '_KScriptGroupThis', nil)"), "");
    EXPECT_EQ(XLuaGroup::GetThis(L), &m_Group); // the strict __index would raise on a read
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Group, ConstructorKeepsPathsOfAtMost259Characters)
{
    // The kept path is what LoadAllScript walks: a walk of the folder logs its summary, no path
    // returns 0.
    struct Case
    {
        size_t uLen;
        int nExpected;
    };
    const Case cases[] = {{259, 1}, {260, 0}, {300, 0}};
    for (const Case& c : cases)
    {
        // Two folders: a name may have no more than 255 bytes.
        std::string strPath = std::string(200, 'd') + "/" + std::string(c.uLen - 201, 'e');
        Write(strPath + "/notes.txt", "");
        XLuaGroup group(strPath.c_str());
        m_Log.Clear();
        EXPECT_EQ(group.LoadAllScript(), c.nExpected) << c.uLen;
        EXPECT_EQ(m_Log.Has(2, "0 scripts loaded in path '" + strPath + "'!"), c.nExpected == 1)
            << c.uLen << "\n"
            << m_Log.Dump();
    }
    XLuaGroup noPath;
    EXPECT_EQ(noPath.LoadAllScript(), 0);
}

TEST_F(Group, ClearKeepsTheCountAndSetupStartsAFreshState)
{
    Write("a.lua", "x = 1\n");
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    ASSERT_EQ(Run("hostValue = 1"), "");

    m_Group.Clear();
    EXPECT_EQ(State(), nullptr);
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    m_Group.Clear(); // twice is harmless

    EXPECT_EQ(m_Group.Setup(), 1);
    ASSERT_NE(State(), nullptr);
    EXPECT_EQ(m_Group.GetFileCount(), 1u);
    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 0);
    EXPECT_EQ(Eval("hostValue"), "nil");
    EXPECT_EQ(XLuaGroup::GetThis(State()), &m_Group);

    // Setup on a running group replaces its state in the same way.
    ASSERT_EQ(m_Group.LoadScript("a.lua"), 1);
    EXPECT_EQ(m_Group.GetFileCount(), 2u);
    EXPECT_EQ(m_Group.Setup(), 1);
    EXPECT_EQ(m_Group.IsScriptLoaded("a.lua"), 0);
    EXPECT_EQ(m_Group.GetFileCount(), 2u);
}
} // namespace
