// Scripts that attack the script host: a broken debug library, forged owner pointers, strict
// globals, endless recursion. Each gets a logged error and the host goes on; nothing escapes
// as a Lua error (an escape outside a protected call would end the process in Lua's panic).
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"

namespace
{
const char* const SRC = "Script.cpp";

int s_nAdds = 0;

int CheckedAdd(XLuaScript* pScript)
{
    int nA = 0, nB = 0;
    pScript->ReadList(1, "dd", &nA, &nB);
    s_nAdds++;
    return pScript->PushNumber(nA + nB);
}

// Calls the global "again" from inside a native call: recursion through the host.
int CheckedAgain(XLuaScript* pScript)
{
    int nTop = 0;
    pScript->SafeCallBegin(nTop);
    pScript->CallGlobalFunction("again", 0, "");
    pScript->SafeCallEnd(nTop);
    return 0;
}

const KSCRIPT_FUNCTION s_Funcs[] = {
    {"Add", &CheckedAdd, NULL, "dd", NULL, NULL},
    {"Again", &CheckedAgain, NULL, "", NULL, NULL},
};

class HostileScripts : public ::testing::Test
{
protected:
    HostileScripts() : m_Script(1), L(m_Script.GetLuaState()) {}

    void SetUp() override
    {
        ASSERT_EQ(m_Script.RegisterTableFunctions("F", s_Funcs, 2), 1);
        ASSERT_EQ(KProbe::Register(L), 1);
        ASSERT_EQ(m_Probe.PushToLua(L), 1);
        lua_setglobal(L, "obj");
        s_nAdds = 0;
        m_Log.Clear();
    }

    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    // Runs a chunk that must succeed.
    void Do(const std::string& strCode)
    {
        ASSERT_EQ(m_Script.DoBuffer(strCode.c_str(), "hostile"), 1) << strCode << m_Log.Dump();
    }

    // The host's everyday operations after the attack: each fails or succeeds with a log line,
    // none raises, and the stack stays as it was.
    void HostGoesOn()
    {
        EXPECT_EQ(m_Script.OutPutErrMsgF("report %d", 1), 1);
        EXPECT_TRUE(m_Log.HasPrefix(0, "report 1")) << m_Log.Dump();
        EXPECT_EQ(m_Script.CallGlobalFunction("missing_function", 0, ""), 0);
        EXPECT_TRUE(m_Log.HasPrefix(0, "[script]GlobalFunction \"missing_function\" not found!"))
            << m_Log.Dump();
        EXPECT_EQ(m_Script.GetGlobalF("missing_table.x"), 0);
        EXPECT_EQ(m_Script.DoBuffer("error('boom')", "boom"), 0);
        EXPECT_TRUE(m_Log.HasPrefix(3, "[string \"boom\"]:1: boom")) << m_Log.Dump();
        EXPECT_EQ(m_Script.DoBuffer("local x = 1", "fine"), 1);
        EXPECT_EQ(lua_gettop(L), 0);
    }

    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
    KProbe m_Probe;
};

// Every way of breaking what reports and the message handler use. The report keeps its text
// without a traceback; a script error keeps its message.
TEST_F(HostileScripts, BrokenDebugLibraryDoesNotEscape)
{
    const char* const apszAttacks[] = {
        "debug.traceback = function() error('nope') end",
        "debug.traceback = function() error({}) end",
        "debug = setmetatable({}, { __index = function() error('no debug') end })",
        "debug = 5",
        // Strict globals and no debug at all: even looking the library up raises.
        "debug = nil; setmetatable(_G, { __index = function(t, k) error('undeclared ' .. k) end })",
    };
    for (const char* pszAttack : apszAttacks)
    {
        SCOPED_TRACE(pszAttack);
        ASSERT_EQ(m_Script.Init(), 1);
        L = m_Script.GetLuaState();
        m_Log.Clear();
        Do(pszAttack);
        HostGoesOn();
        // The message handler's traceback failed: the error value itself is logged, once.
        EXPECT_TRUE(m_Log.Has(3, "[string \"boom\"]:1: boom\n")) << m_Log.Dump();
    }
}

// A raising traceback inside the message handler would make Lua call the handler again for
// its own error, and the script's message would be lost in "error in error handling".
TEST_F(HostileScripts, RaisingTracebackKeepsTheScriptError)
{
    EXPECT_EQ(m_Script.DoBuffer("debug.traceback = function() error('nope') end\n"
                                "local t = {}\n"
                                "t.x.y = 1",
                                "field"),
              0);
    ASSERT_EQ(m_Log.Lines().size(), 1u) << m_Log.Dump();
    EXPECT_EQ(m_Log.Lines()[0].strText,
              "[string \"field\"]:3: attempt to index field 'x' (a nil value)\n");
}

// "this_script_ptr" replaced by any other value, the other light userdata included, and every
// light-userdata key of the registry rewritten with the debug library: the forged value is
// never used; natives and methods keep finding their script object.
TEST_F(HostileScripts, ForgedScriptPointerIsNeverUsed)
{
    const char* const apszForgeries[] = {
        "5",     "'text'",     "{}",         "io.stdout", "newproxy()",
        "print", "KProbe.int", "KProbe.Add", "obj",       "nil",
    };
    for (const char* pszForgery : apszForgeries)
    {
        SCOPED_TRACE(pszForgery);
        m_Log.Clear();
        Do(std::string("this_script_ptr = ") + pszForgery);
        EXPECT_EQ(XLuaScript::GetThis(L), &m_Script);
        Do("assert(F.Add(1, 2) == 3); assert(obj:Get() == 0)");
        EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
    }
    Do("local r = debug.getregistry()\n"
       "for k in pairs(r) do if type(k) == 'userdata' then r[k] = KProbe.int end end\n"
       "assert(F.Add(1, 2) == 3); assert(obj:Get() == 0)");
    EXPECT_EQ(XLuaScript::GetThis(L), &m_Script);
    EXPECT_EQ(s_nAdds, 11);
    HostGoesOn();
}

// Strict globals (reading an undeclared global raises) do not reach the library's own lookups.
TEST_F(HostileScripts, StrictGlobalsLeaveNativesWorking)
{
    Do("setmetatable(_G, { __index = function(t, k) error('undeclared ' .. k, 2) end,\n"
       "                   __newindex = function(t, k) error('read-only ' .. k, 2) end })");
    Do("assert(F.Add(2, 3) == 5); assert(obj:Get() == 0)");
    EXPECT_EQ(XLuaScript::GetThis(L), &m_Script);
    HostGoesOn();

    // The global gone: natives do not read it, so neither the strict error nor a failed check.
    m_Log.Clear();
    Do("rawset(_G, 'this_script_ptr', nil); assert(F.Add(1, 2) == 3)");
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

// Endless recursion in Lua, and through a native that calls back into Lua: Lua's own limits
// end it with an error, which is logged; the host goes on. Through the native, the innermost
// call fails and the native's own protected call contains it, so the chunk itself succeeds.
TEST_F(HostileScripts, EndlessRecursionIsAnError)
{
    const struct
    {
        const char* pszCode;
        const char* pszMessage;
        int nResult;
    } cases[] = {
        {"local function r() return 1 + r() end r()", "stack overflow", 0},
        {"function again() F.Again() end again()", "C stack overflow", 1},
        {"local t = setmetatable({}, {}) getmetatable(t).__index = function(t, k) return t[k] end "
         "local x = t.x",
         "stack overflow", 0}, // PUC Lua: "C stack overflow"; LuaJIT nests metamethods in Lua
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCode);
        m_Log.Clear();
        EXPECT_EQ(m_Script.DoBuffer(c.pszCode, "recursion"), c.nResult);
        bool bLogged = false;
        for (const LogCapture::Line& line : m_Log.Lines())
            bLogged |= line.nLevel == 3 && line.strText.find(c.pszMessage) != std::string::npos;
        EXPECT_TRUE(bLogged) << m_Log.Dump().substr(0, 2000);
        HostGoesOn();
    }
}
} // namespace
