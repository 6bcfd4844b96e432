// Objects and their boxes over time: an object the host destroys while scripts still hold boxes
// and methods of it, in several states; one box per object and state; copies that own memory,
// made whole and destroyed with their box.
#include <gtest/gtest.h>

#include <stdio.h>

#include <new>
#include <string>
#include <type_traits>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"
#include "support/LunaFixture.h"

namespace
{
static_assert(std::has_virtual_destructor<KLunaBase>::value,
              "a bound object is destroyed through its KLunaBase");

class ObjectLifetime : public LunaFixture
{
protected:
    void SetUp() override
    {
        LunaFixture::SetUp();
        ASSERT_EQ(KSmall::Register(L), 1);
        ASSERT_EQ(KNpc::Register(L), 1);
        ASSERT_EQ(KUnit::Register(L), 1);
        ASSERT_EQ(KBoss::Register(L), 1);
        m_Log.Clear();
    }

    // Pushes pObject by pointer into L as the global pszName.
    void PushAs(lua_State* pState, const KLunaBase* pObject, const char* pszName)
    {
        ASSERT_EQ(pObject->PushToLua(pState), 1);
        lua_setglobal(pState, pszName);
    }
};

// The host destroys an object that two states hold boxes and a method closure of: in both,
// reads, writes, method reads and calls of the kept closure report the class and the member
// and give nothing; the host's readers get null.
TEST_F(ObjectLifetime, DestroyedObjectIsGoneFromEveryBoxAndMethod)
{
    XLuaScript other(1);
    lua_State* pOther = other.GetLuaState();
    ASSERT_EQ(KSmall::Register(pOther), 1);
    LogCapture& log = m_Log;

    KSmall* pSmall = new KSmall;
    pSmall->m_nA = 4;
    lua_State* const apStates[] = {L, pOther};
    for (lua_State* pState : apStates)
    {
        PushAs(pState, pSmall, "s");
        ASSERT_EQ(RunLua(pState, "getA = s.GetA; return getA()"), "4");
    }
    delete pSmall;

    for (lua_State* pState : apStates)
    {
        log.Clear();
        EXPECT_EQ(RunLua(pState, "return s.a"), "nil");
        EXPECT_EQ(RunLua(pState, "s.a = 5"), "nil");
        EXPECT_EQ(RunLua(pState, "return select('#', getA())"), "0");
        EXPECT_EQ(RunLua(pState, "return s.GetA"), "nil");
        EXPECT_EQ(RunLua(pState, "return tostring(s)"), "'Ptr:(nil) ClassName:KSmall'");
        EXPECT_EQ(Reports(), (std::vector<std::string>{
                                 "[LUNA]<KSmall>:a Error object destroyed!\n",
                                 "[LUNA]<KSmall>:a Error object destroyed!\n",
                                 "[LUNA]<KSmall>:GetA Error object destroyed!\n",
                                 "[LUNA]<KSmall>:GetA Error object destroyed!\n",
                             }));
        lua_getglobal(pState, "s");
        EXPECT_EQ(KLunaBase::GetCObj(pState, -1), nullptr);
        lua_pop(pState, 1);
    }
    KLunaBase* pObject = &m_Probe;
    lua_getglobal(L, "s");
    EXPECT_EQ(m_Script.ReadList(-1, "o", &pObject), -1);
    EXPECT_EQ(pObject, &m_Probe);
    lua_pop(L, 1);
}

// Objects destroyed before their state closes, after it, and objects never pushed: no order
// reaches freed memory, and nothing leaks (the sanitizer build checks both).
TEST_F(ObjectLifetime, ObjectsAndStatesEndInEitherOrder)
{
    for (int bObjectFirst = 0; bObjectFirst < 2; bObjectFirst++)
    {
        XLuaScript* pScript = new XLuaScript(1);
        lua_State* pState = pScript->GetLuaState();
        ASSERT_EQ(KSmall::Register(pState), 1);
        KSmall* pSmall = new KSmall;
        PushAs(pState, pSmall, "s");
        ASSERT_EQ(RunLua(pState, "keep = s.GetA; s = nil; collectgarbage()"), "nil");
        PushAs(pState, pSmall, "t");
        if (bObjectFirst)
            delete pSmall;
        delete pScript;
        if (!bObjectFirst)
            delete pSmall;
    }
    delete new KSmall; // never pushed
}

// Pushing the same object again yields the same box, so scripts compare objects and key tables
// with them; copies are new boxes. A box collected meanwhile is made anew.
TEST_F(ObjectLifetime, OneBoxPerObjectAndState)
{
    KSmall small;
    ASSERT_EQ(small.PushToLua(L), 1);
    ASSERT_EQ(m_Script.PushObj(&small), 1);
    ASSERT_EQ(m_Script.PushList("o", &small), 1);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_TRUE(lua_rawequal(L, -1, -3));
    ASSERT_EQ(small.PushCopyToLua(L), 1);
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);

    PushAs(L, &small, "a");
    PushAs(L, &small, "b");
    PushAs(L, &m_Probe, "p");
    EXPECT_EQ(Run("local t = { [a] = 1 }; return rawequal(a, b) and a == b and t[b]"), "1");
    EXPECT_EQ(Run("return rawequal(p, obj)"), "true");
    EXPECT_EQ(Run("a, b = nil; collectgarbage(); collectgarbage(); return 1"), "1");
    PushAs(L, &small, "c");
    EXPECT_EQ(Run("c.a = 9; return c.a"), "9");
}

// An object that died, and a new one made at the same address: the state's entry for that
// address is stale, so the new object gets a new box, and the old box still yields nothing.
// Entries a script forged with the debug library are never used either.
TEST_F(ObjectLifetime, StaleAndForgedIdentityEntriesAreReplaced)
{
    alignas(KSmall) unsigned char abyPlace[sizeof(KSmall)];
    KSmall* pFirst = new (abyPlace) KSmall;
    PushAs(L, pFirst, "old");
    pFirst->~KSmall();
    KSmall* pSecond = new (abyPlace) KSmall;
    pSecond->m_nA = 6;
    PushAs(L, pSecond, "new");
    EXPECT_EQ(Run("return rawequal(old, new)"), "false");
    EXPECT_EQ(Run("return new.a"), "6");
    EXPECT_EQ(Run("return old.a"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KSmall>:a Error object destroyed!\n"});

    // Every table in the registry keyed by light userdata gets other boxes under every key.
    ASSERT_EQ(Run("local r = debug.getregistry()\n"
                  "for k, v in pairs(r) do\n"
                  "  if type(k) == 'userdata' and type(v) == 'table' then\n"
                  "    for kk in pairs(v) do v[kk] = obj end\n"
                  "    v[k] = old\n"
                  "  end\n"
                  "end"),
              "nil");
    PushAs(L, pSecond, "again");
    EXPECT_EQ(Run("return again.a"), "6");
    pSecond->~KSmall();
}

// A copy of a class that owns memory is made by its copy constructor and destroyed when its
// box is collected, or when the state closes; changing the original leaves the copy's text
// whole.
TEST_F(ObjectLifetime, CopiesAreConstructedAndDestroyed)
{
    int nLiveBefore = KNpc::s_nLive;
    {
        KNpc npc;
        npc.m_strName = std::string(64, 'n');
        ASSERT_EQ(npc.PushCopyToLua(L), 1);
        lua_setglobal(L, "copy");
        EXPECT_EQ(KNpc::s_nLive, nLiveBefore + 2);
        npc.m_strName = "changed, and the old buffer freed";
        EXPECT_EQ(Run("return #copy.name .. ':' .. copy:Items()"), "'64:4'");
        EXPECT_EQ(Run("copy.name = 'own'; return copy.name"), "'own'");
        EXPECT_EQ(npc.m_strName, "changed, and the old buffer freed");
    }
    EXPECT_EQ(KNpc::s_nLive, nLiveBefore + 1);
    EXPECT_EQ(Run("copy = nil; collectgarbage(); collectgarbage(); return 1"), "1");
    EXPECT_EQ(KNpc::s_nLive, nLiveBefore);

    {
        XLuaScript other(1);
        ASSERT_EQ(KNpc::Register(other.GetLuaState()), 1);
        KNpc npc;
        ASSERT_EQ(npc.PushCopyToLua(other.GetLuaState()), 1);
        EXPECT_EQ(KNpc::s_nLive, nLiveBefore + 2);
    }
    EXPECT_EQ(KNpc::s_nLive, nLiveBefore);
}

// A copy through a reference to the base copies the whole derived object when the derived
// class declares itself; one that does not is refused rather than cut in two.
TEST_F(ObjectLifetime, CopiesThroughTheBaseCopyTheWholeObject)
{
    KBoss boss;
    boss.m_anExtra[15] = 42;
    boss.m_strTitle = std::string(40, 't');
    const KUnit& unit = boss;
    ASSERT_EQ(unit.PushCopyToLua(L), 1);
    lua_setglobal(L, "copy");
    boss.m_strTitle = "changed";
    EXPECT_EQ(Run("return copy.power .. ':' .. #copy.title"), "'42:40'");
    EXPECT_EQ(Run("return (tostring(copy):gsub('^Ptr:%S+ ', ''))"), "'ClassName:KBoss'");

    KMinion minion;
    const KUnit& cut = minion;
    EXPECT_EQ(cut.PushCopyToLua(L), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KUnit> Error can't copy this object!\n"});
}

// A copy inside a box pushed by pointer (a method pushing itself) is its own box: no box by
// pointer ever refers into memory that Lua owns, which a script with the debug library could
// have Lua free without notice. When the script removed that box from the state's table of
// boxes, nothing is pushed.
TEST_F(ObjectLifetime, CopyPushedByPointerIsItsOwnBox)
{
    KSmall small;
    ASSERT_EQ(small.PushCopyToLua(L), 1);
    lua_setglobal(L, "copy");
    ASSERT_EQ(small.PushBytes(L), 1);
    lua_setglobal(L, "bytes");
    EXPECT_EQ(Run("return rawequal(copy:Self(), copy) and rawequal(bytes:Self(), bytes)"), "true");

    EXPECT_EQ(Run("local r = debug.getregistry()\n"
                  "for k, v in pairs(r) do\n"
                  "  if type(k) == 'userdata' and type(v) == 'table' then\n"
                  "    for kk in pairs(v) do v[kk] = nil end\n"
                  "  end\n"
                  "end\n"
                  "r.KSmall.__gc = nil\n"
                  "local s = copy:Self()\n"
                  "copy, bytes = nil\n"
                  "collectgarbage(); collectgarbage()\n"
                  "return s"),
              "nil");
    EXPECT_TRUE(m_Log.HasFailedCheck("pCopyBox", "Luna.cpp", "KLunaBase::_PushCObj"))
        << m_Log.Dump();
}

// A byte copy pushed by size must hold at least a whole object: fewer bytes would let the
// accessors read past the box.
TEST_F(ObjectLifetime, ByteCopiesSmallerThanTheObjectAreRefused)
{
    const int anSizes[] = {1, static_cast<int>(sizeof(KProbe)) - 1};
    for (int nSize : anSizes)
    {
        m_Log.Clear();
        EXPECT_EQ(m_Probe.PushSized(L, nSize), 0) << nSize;
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_TRUE(m_Log.HasFailedCheck("nSize >= pClass->uObjectSize", "Luna.cpp",
                                         "KLunaBase::_PushCObj"))
            << m_Log.Dump();
    }
}
} // namespace
