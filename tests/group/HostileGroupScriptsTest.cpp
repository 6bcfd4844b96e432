// Scripts that attack the group: a forged group pointer, a forged script pointer, loads that
// recurse without end. Each gets a failed check or a logged error and the group goes on.
#include "group/GroupFixture.h"

namespace
{
class HostileGroupScripts : public GroupFixture
{
protected:
    bool HasErrorContaining(const std::string& strPart) const
    {
        for (const LogCapture::Line& line : m_Log.Lines())
            if (line.strText.find(strPart) != std::string::npos)
                return true;
        return false;
    }
};

// "_KScriptGroupThis" replaced by any other value, the script object's light userdata
// included, or the registry emptied with the debug library: the forged value is never used,
// and the script-side functions go on working on the group.
TEST_F(HostileGroupScripts, ForgedGroupPointerIsNeverUsed)
{
    Write("a.lua", "loaded = (loaded or 0) + 1");
    const char* const apszForgeries[] = {"5",          "'text'",          "{}",    "io.stdout",
                                         "newproxy()", "this_script_ptr", "print", "nil"};
    for (const char* pszForgery : apszForgeries)
    {
        SCOPED_TRACE(pszForgery);
        m_Log.Clear();
        ASSERT_EQ(Run(std::string("_KScriptGroupThis = ") + pszForgery), "");
        EXPECT_EQ(XLuaGroup::GetThis(State()), &m_Group);
        EXPECT_EQ(Run("DoScript('a.lua'); assert(Import('a.lua').loaded >= 1)"), "");
        EXPECT_EQ(Run("FreeScript('a.lua')"), "");
        EXPECT_FALSE(m_Log.HasFailedCheck("pGroup", GROUP_SRC, "LuaDoScript")) << m_Log.Dump();
    }
    ASSERT_EQ(Run("local r = debug.getregistry()\n"
                  "for k in pairs(r) do if type(k) == 'userdata' then r[k] = nil end end"),
              "");
    EXPECT_EQ(XLuaGroup::GetThis(State()), &m_Group);
    EXPECT_EQ(Run("Require('a.lua')"), "");
    EXPECT_EQ(Eval("Import('a.lua').loaded"), "1");
}

// The group's light userdata as "this_script_ptr": never taken for the script object.
TEST_F(HostileGroupScripts, GroupPointerIsNoScriptPointer)
{
    ASSERT_EQ(Run("this_script_ptr = _KScriptGroupThis"), "");
    EXPECT_EQ(XLuaScript::GetThis(State()), m_Group.GetScript());
}

// A file that runs itself again, and two that run each other: Lua's C stack limit ends the
// recursion with a logged error; the outer loads return and the group goes on.
TEST_F(HostileGroupScripts, EndlessLoadRecursionIsContained)
{
    Write("self.lua", "DoScript('self.lua')");
    Write("ping.lua", "DoScript('pong.lua')");
    Write("pong.lua", "DoScript('ping.lua')");
    Write("fine.lua", "fine = true");
    const char* const apszFiles[] = {"self.lua", "ping.lua"};
    for (const char* pszFile : apszFiles)
    {
        SCOPED_TRACE(pszFile);
        m_Log.Clear();
        m_Group.LoadScript(pszFile);
        // Lua's C-call limit stops the nesting, in the parser or in the call, whichever a
        // level reaches first; either way a logged load failure, not a crash.
        EXPECT_TRUE(HasErrorContaining("C stack overflow") ||
                    HasErrorContaining("chunk has too many syntax levels"))
            << m_Log.Dump().substr(0, 2000);
        EXPECT_EQ(lua_gettop(State()), 0);
    }
    EXPECT_EQ(m_Group.LoadScript("fine.lua"), 1);
    EXPECT_EQ(Eval("Import('fine.lua').fine"), "true");

    // Require of the running file finds its environment: no recursion at all.
    Write("req.lua", "count = (count or 0) + 1; Require('req.lua')");
    EXPECT_EQ(m_Group.LoadScript("req.lua"), 1);
    EXPECT_EQ(Eval("Import('req.lua').count"), "1");
}
} // namespace
