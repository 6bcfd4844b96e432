// Scripts that try to reach outside their objects through the binding: functions of any kind in
// class tables, another class's descriptors and light userdata as members, boxes of one class
// handed to another, foreign userdata for the object letter, values a member cannot hold, and
// with the debug library swapped metatables, rewritten method upvalues and finalisers called by
// hand. Each ends in a report (or works as it should) and the host goes on; under the
// sanitizers, nothing reads or writes outside an object.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"
#include "support/LunaFixture.h"

namespace
{
const char* const SRC = "Luna.cpp";

int s_nAdds = 0;
KLunaBase* s_pKilled = NULL;
int s_nKills = 0;

int MathAdd(XLuaScript* pScript)
{
    int nA = 0, nB = 0;
    pScript->ReadList(1, "dd", &nA, &nB);
    s_nAdds++;
    return pScript->PushNumber(nA + nB);
}

int GameKill(XLuaScript* pScript)
{
    s_pKilled = NULL;
    pScript->ReadList(1, "o", &s_pKilled);
    s_nKills++;
    return 0;
}

const KSCRIPT_FUNCTION s_Math[] = {{"Add", &MathAdd, NULL, "dd", NULL, NULL}};
const KSCRIPT_FUNCTION s_Game[] = {{"Kill", &GameKill, NULL, "o", NULL, NULL}};

class BoundaryAttacks : public LunaFixture
{
protected:
    void SetUp() override
    {
        LunaFixture::SetUp();
        ASSERT_EQ(KSmall::Register(L), 1);
        ASSERT_EQ(KBig::Register(L), 1);
        ASSERT_EQ(KNpc::Register(L), 1);
        ASSERT_EQ(m_Script.RegisterTableFunctions("Math", s_Math, 1), 1);
        ASSERT_EQ(m_Script.RegisterTableFunctions("Game", s_Game, 1), 1);
        ASSERT_EQ(m_Small.PushToLua(L), 1);
        lua_setglobal(L, "small");
        ASSERT_EQ(m_Small.PushCopyToLua(L), 1);
        lua_setglobal(L, "smallcopy");
        ASSERT_EQ(m_Big.PushToLua(L), 1);
        lua_setglobal(L, "big");
        ASSERT_EQ(m_Npc.PushToLua(L), 1);
        lua_setglobal(L, "npc");
        ASSERT_EQ(Run("saved_small, saved_big = KSmall, KBig\n"
                      "saved_a, saved_GetA = KSmall.a, KSmall.GetA"),
                  "nil");
        s_nAdds = 0;
        s_nKills = 0;
        m_Log.Clear();
    }

    // The class tables as registration left them.
    void RestoreClassTables()
    {
        ASSERT_EQ(Run("KSmall, KBig = saved_small, saved_big\n"
                      "KSmall.a, KSmall.GetA = saved_a, saved_GetA"),
                  "nil");
    }

    KSmall m_Small;
    KBig m_Big;
    KNpc m_Npc;
};

// Functions stored in a class table and read through an object. C functions keep their own
// upvalues (a checked native's entry, the state of a library closure); a Lua function without
// upvalues is a method written in Lua. None of these reports.
TEST_F(BoundaryAttacks, FunctionsInClassTablesKeepTheirUpvalues)
{
    struct Case
    {
        const char* pszCode;
        const char* pszResult;
    };
    const Case cases[] = {
        {"KSmall.f = Math.Add; local _ = small.f; return Math.Add(1, 2)", "3"},
        {"KSmall.w = coroutine.wrap(function() return 5 end); local w = small.w; return w()", "5"},
        {"KSmall.p = newproxy; local p = small.p; local u = p(true); return type(p(u))",
         "'userdata'"},
        {"KSmall.g = string.gmatch('a b', '%a'); local g = small.g; return g() .. g()", "'ab'"},
        {"local name = os.tmpname(); local f = io.open(name, 'w'); f:write('line1\\n'); f:close()\n"
         "KSmall.l = io.lines(name); local l = small.l; local r = l(); l(); os.remove(name)\n"
         "return r",
         "'line1'"},
        {"function KSmall:Twice() return self.a * 2 end; small.a = 4; return small:Twice()", "8"},
        {"local up = 3; function KSmall.Up() return up end; return rawequal(small.Up(), small)",
         "true"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Run(c.pszCode), c.pszResult) << c.pszCode;
        EXPECT_TRUE(Reports().empty()) << c.pszCode << m_Log.Dump();
    }
    EXPECT_EQ(s_nAdds, 1);
}

// Another class's descriptors, and any other light userdata, in a class table or in place of
// it: not members of this class. Reads and writes report "key not found", GetDataInfo fails its
// check, and neither object changes.
TEST_F(BoundaryAttacks, ForeignDescriptorsAreNoMembers)
{
    struct Case
    {
        const char* pszSetUp;
        const char* pszKey;
    };
    const Case cases[] = {
        {"KSmall.a = KBig.far", "a"},        {"KSmall.a = this_script_ptr", "a"},
        {"KSmall.a = KProbe.int", "a"},      {"KSmall.a = KProbe.Add", "a"},
        {"KSmall.GetA = KBig.Poke", "GetA"}, {"KSmall = KBig", "far"},
        {"KSmall = KBig", "Poke"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszSetUp);
        m_Log.Clear();
        ASSERT_EQ(Run(c.pszSetUp), "nil");
        std::string strKey = c.pszKey;
        std::string strReport = "[LUNA]<KSmall>:" + strKey + " Error key not found!\n";
        EXPECT_EQ(Run(("small." + strKey + " = 1").c_str()), "nil");
        EXPECT_EQ(Run(("return small." + strKey).c_str()), "nil");
        EXPECT_EQ(Run(("return smallcopy." + strKey).c_str()), "nil");
        EXPECT_EQ(Reports(), std::vector<std::string>(3, strReport)) << m_Log.Dump();
        EXPECT_EQ(Run(("return saved_small.GetDataInfo('" + strKey + "')").c_str()), "nil");
        EXPECT_TRUE(m_Log.HasFailedCheck("pLuaData", SRC, "KLunaBase::_LuaGetDataInfo"))
            << m_Log.Dump();
        RestoreClassTables();
    }
    EXPECT_EQ(m_Small.m_nA, 0);
    EXPECT_EQ(m_Big.m_anFar[63], 0);
    EXPECT_EQ(Run("small.a = 5; return small:GetA()"), "5");
}

// A box is an object only for its own class: the debug library can give a box another class's
// metatable, or call a metamethod with anything, but the metamethods find no self in it.
TEST_F(BoundaryAttacks, BoxesOfAnotherClassAreNoSelf)
{
    const char* const apszBoxes[] = {"small", "smallcopy", "obj", "npc"};
    for (const char* pszBox : apszBoxes)
    {
        SCOPED_TRACE(pszBox);
        m_Log.Clear();
        std::string strCode = std::string("local b = ") + pszBox +
                              "\n"
                              "local mt = debug.getmetatable(b)\n"
                              "debug.setmetatable(b, debug.getregistry().KBig)\n"
                              "b.far = 1\n"
                              "local r = b.far == nil and b.Poke == nil and tostring(b)\n"
                              "debug.setmetatable(b, mt)\n"
                              "return r";
        EXPECT_EQ(Run(strCode.c_str()), "'Ptr:(nil) ClassName:KBig'");
        EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KBig>:far Error self not found\n",
                                                       "[LUNA]<KBig> Error self not found\n",
                                                       "[LUNA]<KBig> Error self not found\n"}));
    }
    EXPECT_EQ(m_Big.m_anFar[63], 0);
    EXPECT_EQ(Run("small.a = 2; return small.a + smallcopy.a"), "2");
}

// Method closures with upvalues other than the ones reading a method made (host code can make
// them; Lua's debug library cannot touch the upvalues of C functions): a descriptor of another
// class, a data member of its own class, a light userdata, a box of another class or of
// another object. Nothing is called on the wrong object.
TEST_F(BoundaryAttacks, ForgedMethodUpvaluesCallNothing)
{
    struct Case
    {
        const char* pszUpvalues; // the three upvalues, as Lua expressions
        const char* pszReport;
    };
    const Case cases[] = {
        {"u1, KBig.Poke, small", "[LUNA]<KSmall> Error index not found!\n"},
        {"u1, KSmall.a, small", "[LUNA]<KSmall> Error index not found!\n"},
        {"u1, this_script_ptr, small", "[LUNA]<KSmall> Error index not found!\n"},
        {"u1, KSmall.GetA, big", "[LUNA]<KSmall> Error self not found!\n"},
        {"u1, KSmall.GetA, smallcopy", "[LUNA]<KSmall> Error self not found!\n"},
        {"u1, KSmall.GetA, newproxy()", "[LUNA]<KSmall> Error self not found!\n"},
        {"big_u1, KSmall.GetA, big", "[LUNA]<KSmall> Error self not found!\n"},
        {"big_u1, KSmall.GetA, small", "[LUNA]<KSmall> Error self not found!\n"},
    };
    // The first upvalue of a real closure of small, and one of big, taken from C.
    ASSERT_EQ(Run("f, g = small.GetA, big.Poke"), "nil");
    lua_getglobal(L, "f");
    lua_getupvalue(L, -1, 1);
    lua_setglobal(L, "u1");
    lua_getglobal(L, "g");
    lua_getupvalue(L, -1, 1);
    lua_setglobal(L, "big_u1");
    lua_pop(L, 2);
    for (const Case& c : cases)
    {
        m_Log.Clear();
        ASSERT_EQ(luaL_loadstring(L, (std::string("return ") + c.pszUpvalues).c_str()), 0);
        ASSERT_EQ(lua_pcall(L, 0, 3, 0), 0);
        lua_pushcclosure(L, &KSmall::LunaDispatcher, 3);
        lua_getglobal(L, "small");
        ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), 0);
        EXPECT_EQ(lua_gettop(L), 0) << c.pszUpvalues;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszUpvalues;
    }
    EXPECT_EQ(m_Big.m_anFar[63], 0);
    EXPECT_EQ(Run("return f()"), "0");
}

// The object letter passes only object boxes whose object exists: a native never receives a
// foreign userdata as null. A box of any bound class is a KLunaBase*, so it passes.
TEST_F(BoundaryAttacks, ObjectLetterTakesOnlyObjectBoxes)
{
    const char* const apszRefused[] = {"newproxy()", "io.stdout", "this_script_ptr", "{}", "nil"};
    for (const char* pszValue : apszRefused)
    {
        m_Log.Clear();
        EXPECT_EQ(Run((std::string("return Game.Kill(") + pszValue + ")").c_str()), "nil");
        EXPECT_EQ(s_nKills, 0) << pszValue;
    }
    EXPECT_EQ(Run("Game.Kill(small)"), "nil");
    EXPECT_EQ(s_pKilled, &m_Small);
    EXPECT_EQ(Run("Game.Kill(npc)"), "nil");
    EXPECT_EQ(s_pKilled, &m_Npc);
    EXPECT_EQ(s_nKills, 2);
}

// A text setter that stores the text in a std::string: nil, tables and the rest are refused
// before it is called, and the name stays.
TEST_F(BoundaryAttacks, TextSetterNeverSeesNull)
{
    EXPECT_EQ(Run("npc.name = nil; npc.name = {}; npc.name = npc.nmae; return npc.name"), "'npc'");
    EXPECT_EQ(Reports(), (std::vector<std::string>{
                             "[LUNA]<KNpc>:name Error value refused: nil!\n",
                             "[LUNA]<KNpc>:name Error value refused: table!\n",
                             "[LUNA]<KNpc>:nmae Error key not found!\n",
                             "[LUNA]<KNpc>:name Error value refused: nil!\n",
                         }));
    EXPECT_EQ(Run("npc.name = 7; return npc.name"), "'7'");
}

// A box's finaliser called by hand (the debug library reaches it), twice, and with values that
// are no boxes: the box is spent and yields nothing from then on, the object itself lives on,
// and pushing it again gives a new working box. Finalisers taken away do not leak.
TEST_F(BoundaryAttacks, FinalisersByHandOrRemovedAreHarmless)
{
    EXPECT_EQ(Run("local gc = debug.getregistry().KSmall.__gc\n"
                  "gc(small); gc(small); gc(smallcopy); gc(newproxy()); gc(); gc(io.stdout)\n"
                  "return small.a == nil and smallcopy.a == nil"),
              "true");
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KSmall>:a Error object destroyed!\n",
                                                   "[LUNA]<KSmall>:a Error object destroyed!\n"}));
    ASSERT_EQ(m_Small.PushToLua(L), 1);
    lua_setglobal(L, "again");
    EXPECT_EQ(Run("again.a = 3; return again.a"), "3");
    EXPECT_EQ(Run("return rawequal(again, small)"), "false");

    EXPECT_EQ(Run("local r = debug.getregistry()\n"
                  "r.KSmall.__gc = nil; r.KNpc.__gc = nil\n"
                  "again, small, smallcopy, npc = nil\n"
                  "collectgarbage(); collectgarbage()\n"
                  "return true"),
              "true");
    ASSERT_EQ(m_Small.PushToLua(L), 1);
    lua_pop(L, 1);
}
} // namespace
