// Scripts that attack the object binding: a class table replaced, method closures kept past
// their box, the class metatable put on userdata that are no boxes, recursion through methods.
// Each gets a report or a script error and the host goes on, without reading freed or foreign
// memory.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"
#include "support/LunaFixture.h"

namespace
{
// A method that calls the global "again" with the object: recursion through a method.
class KRecurser : public KLunaBase
{
    LUNA_DECLARE_CLASS(KRecurser);

public:
    int LuaAgain(XLuaScript* pScript)
    {
        int nTop = 0;
        pScript->SafeCallBegin(nTop);
        pScript->CallGlobalFunction("again", 0, "o", this);
        pScript->SafeCallEnd(nTop);
        return 0;
    }
};

LUNA_CLASS_BEGIN(KRecurser)
LUNA_FUNC("Again", NULL, &KRecurser::LuaAgain, NULL, NULL, NULL)
LUNA_CLASS_END(KRecurser)

class HostileObjects : public LunaFixture
{
protected:
    // Runs a chunk; 1 when it ran without error.
    int Do(const std::string& strCode) { return m_Script.DoBuffer(strCode.c_str(), "hostile"); }

    bool HasErrorContaining(const std::string& strPart) const
    {
        for (const LogCapture::Line& line : m_Log.Lines())
            if (line.nLevel == 3 && line.strText.find(strPart) != std::string::npos)
                return true;
        return false;
    }
};

// A class table replaced by a value that cannot be indexed: member access raises Lua's own
// error inside the script, which the host's protected call logs. Put back, all works again.
TEST_F(HostileObjects, ReplacedClassTableIsAScriptError)
{
    const char* const apszValues[] = {"5", "nil", "true", "print"};
    ASSERT_EQ(Do("saved = KProbe"), 1);
    for (const char* pszValue : apszValues)
    {
        SCOPED_TRACE(pszValue);
        m_Log.Clear();
        ASSERT_EQ(Do(std::string("KProbe = ") + pszValue), 1);
        EXPECT_EQ(Do("local x = obj.int"), 0);
        EXPECT_EQ(Do("obj.int = 1"), 0);
        EXPECT_TRUE(HasErrorContaining("attempt to index")) << m_Log.Dump();
        ASSERT_EQ(Do("KProbe = saved"), 1);
        EXPECT_EQ(Run("obj.int = 4; return obj.int"), "4");
    }
}

// A method read from a box keeps the box: after the last other reference is gone and the
// collector has run, calling it still reaches the copy inside the box (ASan would report a
// freed box), and the by-pointer object as before.
TEST_F(HostileObjects, MethodOfACollectedBoxStillWorks)
{
    KProbe copied;
    copied.m_nInt = 7;
    ASSERT_EQ(copied.PushCopyToLua(L), 1);
    lua_setglobal(L, "copy");
    m_Probe.m_nInt = 9;
    EXPECT_EQ(Run("local get_copy, get_obj = copy.Get, obj.Get\n"
                  "copy = nil; obj = nil\n"
                  "collectgarbage(); collectgarbage()\n"
                  "return get_copy() * 100 + get_obj()"),
              "709");
}

// The class metatable on userdata that are no boxes: zero-size proxies and a file handle (one
// pointer, whose first byte may well be 0, the mode of a box by pointer). Decoding finds no
// object, so every access reports "self not found"; nothing reads past the userdata.
TEST_F(HostileObjects, ClassMetatableOnForeignUserdataFindsNoObject)
{
    const char* const apszValues[] = {"newproxy()", "newproxy(true)", "io.stdout"};
    for (const char* pszValue : apszValues)
    {
        SCOPED_TRACE(pszValue);
        m_Log.Clear();
        std::string strCode = std::string("local u = ") + pszValue +
                              "\n"
                              "debug.setmetatable(u, debug.getregistry().KProbe)\n"
                              "u.int = 5\n"
                              "return u.int == nil and u.Add == nil and tostring(u)";
        EXPECT_EQ(Run(strCode.c_str()), "'Ptr:(nil) ClassName:KProbe'") << m_Log.Dump();
        std::vector<std::string> vecReports = Reports();
        ASSERT_EQ(vecReports.size(), 3u) << m_Log.Dump();
        EXPECT_EQ(vecReports[0], "[LUNA]<KProbe>:int Error self not found\n");
        EXPECT_EQ(vecReports[1], "[LUNA]<KProbe> Error self not found\n");
        EXPECT_EQ(vecReports[2], "[LUNA]<KProbe> Error self not found\n");
    }

    // For the host, too: "o" fails its test on such a userdata and stores nothing.
    ASSERT_EQ(Do("proxy = newproxy(); debug.setmetatable(proxy, debug.getregistry().KProbe)"), 1);
    lua_getglobal(L, "proxy");
    KLunaBase* pObject = &m_Probe;
    EXPECT_EQ(m_Script.ReadList(-1, "o", &pObject), -1);
    EXPECT_EQ(pObject, &m_Probe);
    EXPECT_EQ(m_Script.GetObj(-1), nullptr);
    lua_pop(L, 1);
}

// Recursion through a method that calls back into Lua ends in Lua's C stack limit; the
// innermost call fails and is logged, the outer calls return, and the host goes on.
TEST_F(HostileObjects, EndlessRecursionThroughAMethodIsContained)
{
    ASSERT_EQ(KRecurser::Register(L), 1);
    KRecurser recurser;
    ASSERT_EQ(recurser.PushToLua(L), 1);
    lua_setglobal(L, "rec");
    EXPECT_EQ(Do("function again(o) o:Again() end again(rec)"), 1);
    EXPECT_TRUE(HasErrorContaining("C stack overflow")) << m_Log.Dump().substr(0, 2000);
    EXPECT_EQ(Run("obj.int = 2; return obj.int"), "2");
}
} // namespace
