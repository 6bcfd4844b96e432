// Calling methods of bound objects: parameter tests, the dispatcher's reports, closures that
// outlive their box, and calls from coroutines.
#include "support/LunaFixture.h"

#include <string>

namespace
{
const char* const SRC = "Luna.cpp";
const char* const DISPATCHER = "KLunaBase::_LuaDispatcher";

class MethodDispatch : public LunaFixture
{
};

TEST_F(MethodDispatch, MethodsRunOnTheObjectAndReturnTheirResults)
{
    m_Probe.m_nInt = 10;
    EXPECT_EQ(Run("return obj:Add(5)"), "15");
    EXPECT_EQ(m_Probe.m_nInt, 15);
    // Without a format anything goes: the box and three arguments.
    EXPECT_EQ(Run("return obj:Echo(1, 'x', {})"), "4");
    EXPECT_EQ(Run("return obj.Echo()"), "0");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MethodDispatch, ABoxKeepsOneClosurePerMethod)
{
    EXPECT_EQ(Run("a, b = obj.Add, obj.Add return rawequal(a, b)"), "true");
    EXPECT_EQ(Run("a(obj, 1) b(obj, 2) return obj.int"), "3");
    EXPECT_EQ(Run("return rawequal(obj.Add, obj.Echo)"), "false");

    // Another object, and a copy of this one, have closures of their own.
    KProbe other;
    ASSERT_EQ(other.PushToLua(L), 1);
    lua_setglobal(L, "other");
    ASSERT_EQ(m_Probe.PushCopyToLua(L), 1);
    lua_setglobal(L, "copy");
    EXPECT_EQ(Run("return rawequal(obj.Add, other.Add) or rawequal(obj.Add, copy.Add)"), "false");
    EXPECT_EQ(Run("other:Add(7) copy:Add(100) return obj.int"), "3");
    EXPECT_EQ(other.m_nInt, 7);

    // Reading a method again allocates nothing. The loop runs once before it is measured: a
    // compiler that makes traces of it (LuaJIT) allocates them the first time.
    EXPECT_EQ(Run("local function reads() local f for i = 1, 1000 do f = obj.Add end end "
                  "reads() collectgarbage('stop') local before = collectgarbage('count') "
                  "reads() local grown = collectgarbage('count') - before "
                  "collectgarbage('restart') return grown"),
              "0");
    lua_pushnil(L);
    lua_setglobal(L, "other");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MethodDispatch, ValuesAScriptStoresUnderADescriptorAreNoKeptClosures)
{
    // A new box has the global table as its environment: what a script stores there under a
    // descriptor, another object's method closure included, is never taken as the box's own.
    KProbe other;
    ASSERT_EQ(other.PushToLua(L), 1);
    lua_setglobal(L, "other");
    EXPECT_EQ(Run("_G[KProbe.Add] = obj.Add return other:Add(4)"), "4");
    EXPECT_EQ(m_Probe.m_nInt, 0);
    EXPECT_EQ(Run("_G[KProbe.Add] = nil other = nil return 1"), "1");
    // Nor under any of the numbers a box's own table keeps its closures under.
    other.m_nInt = 0;
    ASSERT_EQ(other.PushToLua(L), 1);
    lua_setglobal(L, "other");
    EXPECT_EQ(Run("for i = 1, 64 do _G[i] = obj.Add end return other:Add(6)"), "6");
    EXPECT_EQ(m_Probe.m_nInt, 0);
    EXPECT_EQ(Run("for i = 1, 64 do _G[i] = nil end other = nil return 1"), "1");

    // A table the debug library gives a box as its environment is not trusted either.
    EXPECT_EQ(Run("local t = { [KProbe.Add] = function() return 'forged' end } "
                  "debug.setfenv(obj, t) return obj:Add(2)"),
              "2");
    EXPECT_EQ(Run("debug.setfenv(obj, { [KProbe.Add] = 'x' }) return obj:Add(3)"), "5");
    EXPECT_EQ(Run("local t = {} for i = 1, 64 do t[i] = function() return 'forged' end end "
                  "debug.setfenv(obj, t) return obj:Add(4)"),
              "9");
    // Nor the global table given back to a box that had a table of its own: the box gets a new
    // one, with a new closure.
    EXPECT_EQ(Run("local f = obj.Add debug.setfenv(obj, _G) local g = obj.Add "
                  "assert(not rawequal(f, g) and debug.getfenv(obj) ~= _G) return g(obj, 1)"),
              "10");
    EXPECT_EQ(Run("debug.setfenv(obj, _G) return obj.Add(obj, 1)"), "11");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(MethodDispatch, ArgumentsFailingTheFormatReportAndReturnNothing)
{
    // A dot call of a method whose format takes the object is told to use the colon.
    const struct
    {
        const char* pszCode;
        const char* pszReport;
    } cases[] = {
        {"return select('#', obj:Add('x'))", "[LUNA]<KProbe>:Add Error param!\n"},
        {"return select('#', obj:Add())", "[LUNA]<KProbe>:Add Error param!\n"},
        {"return select('#', obj.Add(5))",
         "[LUNA]<KProbe>:Add Error param! Call it with a colon: obj:Add(...)\n"},
    };
    for (const auto& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Run(c.pszCode), "0") << c.pszCode;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCode;
    }
    EXPECT_EQ(m_Probe.m_nInt, 0);
}

TEST_F(MethodDispatch, AFirstArgumentOtherThanTheClosuresBoxIsProvedByTheFormat)
{
    // The closure's own box as argument 1 is proved once; any other value there still meets
    // the format's "o" in full.
    KProbe other;
    ASSERT_EQ(other.PushToLua(L), 1);
    lua_setglobal(L, "other");
    const char* const COLON =
        "[LUNA]<KProbe>:Add Error param! Call it with a colon: obj:Add(...)\n";
    const struct
    {
        const char* pszCode;
        const char* pszResult;
        const char* pszReport; // null: none
    } cases[] = {
        {"return obj.Add(other, 2)", "2", NULL},
        {"return select('#', obj.Add(io.stdout, 2))", "0", COLON},
        {"return select('#', obj.Add(newproxy(), 2))", "0", COLON},
        {"return select('#', obj.Add({}, 2))", "0", COLON},
        {"return select('#', obj:Add({}))", "0", "[LUNA]<KProbe>:Add Error param!\n"},
    };
    for (const auto& c : cases)
    {
        m_Log.Clear();
        int nTop = lua_gettop(L);
        EXPECT_EQ(Run(c.pszCode), c.pszResult) << c.pszCode;
        EXPECT_EQ(lua_gettop(L), nTop) << c.pszCode;
        std::vector<std::string> vecExpected;
        if (c.pszReport)
            vecExpected.push_back(c.pszReport);
        EXPECT_EQ(Reports(), vecExpected) << c.pszCode;
    }
    EXPECT_EQ(other.m_nInt, 0);
    lua_pushnil(L);
    lua_setglobal(L, "other");
}

// One method under several formats: the call counts its runs, so a test sees whether the
// format let the arguments through.
class KFormats : public KLunaBase
{
    LUNA_DECLARE_CLASS(KFormats);

public:
    int LuaRun(XLuaScript*)
    {
        m_nRuns++;
        return 0;
    }
    int m_nRuns = 0;
};

LUNA_CLASS_BEGIN(KFormats)
LUNA_FUNC("D", NULL, &KFormats::LuaRun, "od", NULL, NULL)
LUNA_FUNC("Mixed", NULL, &KFormats::LuaRun, "odsnuf", NULL, NULL)
LUNA_FUNC("Optional", NULL, &KFormats::LuaRun, "od[s]", NULL, NULL)
LUNA_FUNC("Object", NULL, &KFormats::LuaRun, "odo", NULL, NULL)
LUNA_FUNC("Any", NULL, &KFormats::LuaRun, "o?d", NULL, NULL)
LUNA_FUNC("Table", NULL, &KFormats::LuaRun, "o{d}", NULL, NULL)
LUNA_FUNC("Eight", NULL, &KFormats::LuaRun, "odddddddd", NULL, NULL)
LUNA_FUNC("Nine", NULL, &KFormats::LuaRun, "oddddddddd", NULL, NULL)
LUNA_FUNC("Self", NULL, &KFormats::LuaRun, "o", NULL, NULL)
LUNA_CLASS_END(KFormats)

// A method called with the colon runs exactly when its arguments, the box first, pass
// CheckList with the method's format, whatever the letters after the object and however many
// values the call passes.
TEST_F(MethodDispatch, ColonCallsPassExactlyWhatCheckListPasses)
{
    ASSERT_EQ(KFormats::Register(L), 1);
    KFormats formats;
    ASSERT_EQ(formats.PushToLua(L), 1);
    lua_setglobal(L, "f");
    const struct
    {
        const char* pszName;
        const char* pszFormat;
    } methods[] = {
        {"D", "od"},    {"Mixed", "odsnuf"}, {"Optional", "od[s]"},  {"Object", "odo"},
        {"Any", "o?d"}, {"Table", "o{d}"},   {"Eight", "odddddddd"}, {"Nine", "oddddddddd"},
        {"Self", "o"},
    };
    const char* const apszArguments[] = {
        "",
        "1",
        "'1'",
        "nil",
        "1, 2",
        "1, 'x'",
        "1, 'x', 2.5, 3, print",
        "1, 'x', 2.5, 3, function() end",
        "1, 'x', 2.5, 3",
        "1, 2, 3, 4, 5, 6, 7, 8",
        "1, 2, 3, 4, 5, 6, 7, 8, 9",
        "1, 2, 3, 4, 5, 6, 7, 'x'",
        "1, 2, 3, 4, 5, 6, 7, 8, 'x'",
        "1, obj",
        "1, f",
        "1, {}",
        "{1}",
        "{'x'}",
        "true, 1",
    };
    for (const auto& m : methods)
    {
        for (const char* pszArguments : apszArguments)
        {
            std::string strValues = std::string("return f, ") + pszArguments;
            if (!*pszArguments)
                strValues = "return f";
            ASSERT_EQ(luaL_loadstring(L, strValues.c_str()), 0);
            ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0);
            int bExpected = m_Script.CheckList(1, m.pszFormat);
            lua_settop(L, 0);

            m_Log.Clear();
            formats.m_nRuns = 0;
            std::string strCall = std::string("f:") + m.pszName + "(" + pszArguments + ")";
            EXPECT_EQ(Run(strCall.c_str()), "nil") << strCall;
            EXPECT_EQ(formats.m_nRuns, bExpected) << strCall;
            EXPECT_EQ(Reports().size(), bExpected ? 0u : 1u) << strCall;
        }
    }
    lua_pushnil(L);
    lua_setglobal(L, "f");
}

TEST_F(MethodDispatch, ClosureWithoutObjectOrDescriptorReports)
{
    struct Case
    {
        void* pvSelf;  // upvalue 1 (null: a null light userdata)
        int nUpvalues; // how many upvalues the closure gets
        const char* pszReport;
    };
    const Case cases[] = {
        {NULL, 0, "[LUNA]<KProbe> Error self not found!\n"},
        {NULL, 1, "[LUNA]<KProbe> Error self not found!\n"},
        {&m_Probe, 1, "[LUNA]<KProbe> Error index not found!\n"},
        {&m_Probe, 2, "[LUNA]<KProbe> Error index not found!\n"}, // upvalue 2 a number
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        if (c.nUpvalues >= 1)
            lua_pushlightuserdata(L, c.pvSelf);
        if (c.nUpvalues >= 2)
            lua_pushnumber(L, 1);
        lua_pushcclosure(L, &KProbe::LunaDispatcher, c.nUpvalues);
        ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0);
        EXPECT_EQ(lua_gettop(L), 0) << c.pszReport;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport});
    }
    EXPECT_EQ(KProbe::LunaDispatcher(NULL), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("L", SRC, DISPATCHER)) << m_Log.Dump();
}

int CallDispatcherOnFullStack(lua_State* L)
{
    // A frame this deep cannot grow by another 512 slots.
    lua_checkstack(L, 7600);
    for (int i = 0; i < 7600; i++)
        lua_pushnil(L);
    return KProbe::LunaDispatcher(L);
}

// Code with the debug API may put any value in place of a method closure's upvalues: another
// box, or a userdata of Lua's own, is neither the object, nor a descriptor, nor the object's
// box. The method does not run, and the closure works again once it is given back.
TEST_F(MethodDispatch, UpvaluesReplacedByOtherUserdataAreRefused)
{
    KProbe other;
    ASSERT_EQ(other.PushToLua(L), 1);
    lua_setglobal(L, "other");
    const char* const NO_SELF = "[LUNA]<KProbe> Error self not found!\n";
    const char* const NO_INDEX = "[LUNA]<KProbe> Error index not found!\n";
    const struct
    {
        int nUpvalue;
        const char* pszValue;
        const char* pszReport;
    } cases[] = {
        {1, "other", NO_SELF},      {1, "io.stdout", NO_SELF}, {2, "other", NO_INDEX},
        {2, "io.stdout", NO_INDEX}, {3, "other", NO_SELF},     {3, "io.stdout", NO_SELF},
        {3, "newproxy()", NO_SELF},
    };
    for (const auto& c : cases)
    {
        m_Log.Clear();
        m_Probe.m_nInt = 0;
        std::string strValue = std::string("return ") + c.pszValue;
        lua_getglobal(L, "obj");
        lua_getfield(L, -1, "Add");
        ASSERT_EQ(lua_type(L, -1), LUA_TFUNCTION) << c.pszValue;
        ASSERT_NE(lua_getupvalue(L, -1, c.nUpvalue), nullptr);
        ASSERT_EQ(luaL_dostring(L, strValue.c_str()), 0) << c.pszValue;
        ASSERT_NE(lua_setupvalue(L, -3, c.nUpvalue), nullptr);
        // obj, the kept upvalue, the closure: called as f(obj, 1).
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -4);
        lua_pushinteger(L, 1);
        ASSERT_EQ(lua_pcall(L, 2, LUA_MULTRET, 0), 0) << c.pszValue;
        EXPECT_EQ(lua_gettop(L), 3) << c.nUpvalue << " " << c.pszValue;
        lua_settop(L, 3);
        ASSERT_NE(lua_setupvalue(L, -2, c.nUpvalue), nullptr);
        lua_settop(L, 0);
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport})
            << c.nUpvalue << " " << c.pszValue;
        EXPECT_EQ(m_Probe.m_nInt, 0) << c.pszValue;
        EXPECT_EQ(other.m_nInt, 0) << c.pszValue;
        EXPECT_EQ(Run("return obj:Add(2)"), "2") << c.pszValue;
    }
    lua_pushnil(L);
    lua_setglobal(L, "other");
}

TEST_F(MethodDispatch, StackThatCannotGrowIsAFailedCheck)
{
    lua_pushcfunction(L, CallDispatcherOnFullStack);
    ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("lua_checkstack(L, KD_N_BASE_CALL_STACK)", SRC, DISPATCHER))
        << m_Log.Dump();
}

TEST_F(MethodDispatch, StateWithoutScriptObjectIsAFailedCheck)
{
    lua_State* pBare = luaL_newstate();
    ASSERT_EQ(KProbe::Register(pBare), 1);
    ASSERT_EQ(m_Probe.PushToLua(pBare), 1);
    lua_getfield(pBare, -1, "Echo");
    lua_insert(pBare, 1);
    ASSERT_EQ(lua_pcall(pBare, 1, LUA_MULTRET, 0), 0);
    EXPECT_EQ(lua_gettop(pBare), 0);
    EXPECT_TRUE(m_Log.HasFailedCheck("psc", SRC, DISPATCHER)) << m_Log.Dump();
    lua_close(pBare);
}

TEST_F(MethodDispatch, ClosureKeepsABoxByCopyAlive)
{
    m_Probe.m_nInt = 41;
    ASSERT_EQ(m_Probe.PushCopyToLua(L), 1);
    lua_setglobal(L, "copy");
    m_Probe.m_nInt = 0;

    EXPECT_EQ(Run("weak = setmetatable({}, {__mode = 'v'})\n"
                  "weak[1] = copy\n"
                  "get = copy.Get\n"
                  "copy = nil\n"
                  "collectgarbage() collectgarbage()\n"
                  "return get()"),
              "41");
    EXPECT_EQ(Run("return weak[1] ~= nil"), "true");
    // Once the closure goes, so does the box.
    EXPECT_EQ(Run("get = nil collectgarbage() collectgarbage() return weak[1]"), "nil");
}

class MethodFromCoroutine : public LunaFixture
{
};

TEST_F(MethodFromCoroutine, MethodWorksOnTheCallingCoroutine)
{
    m_Probe.m_nInt = 1;
    EXPECT_EQ(Run("co = coroutine.create(function(n)\n"
                  "    local t = obj:Thread()\n"
                  "    local s = obj:Add(n)\n"
                  "    coroutine.yield(t == coroutine.running() and s)\n"
                  "    return select('#', obj:Add('bad'))\n"
                  "end)\n"
                  "local ok, v = coroutine.resume(co, 4)\n"
                  "return ok and v"),
              "5");
    EXPECT_NE(m_Probe.m_pSeenState, L);
    EXPECT_EQ(m_Script.GetLuaState(), L);

    EXPECT_EQ(Run("local ok, n = coroutine.resume(co) return ok and n"), "0");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KProbe>:Add Error param!\n"});
    EXPECT_EQ(m_Script.GetLuaState(), L);

    EXPECT_EQ(Run("obj:Thread() return 1"), "1");
    EXPECT_EQ(m_Probe.m_pSeenState, L);
}

TEST_F(MethodFromCoroutine, ScriptReturnsToTheMainThreadWhenTheMethodRaises)
{
    EXPECT_EQ(Run("local co = coroutine.create(function() obj:Raise() end)\n"
                  "local ok, msg = coroutine.resume(co)\n"
                  "return (not ok) and msg"),
              "'raised'");
    EXPECT_NE(m_Probe.m_pSeenState, L);
    EXPECT_EQ(m_Script.GetLuaState(), L);
    // The script object works on the main thread again.
    EXPECT_EQ(Run("return obj:Echo(1)"), "2");
}
} // namespace
