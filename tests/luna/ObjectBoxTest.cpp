// Object boxes: by pointer and by copy, unregistered classes, and values that are no box.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "support/LunaFixture.h"

namespace
{
class ObjectBox : public LunaFixture
{
};

TEST_F(ObjectBox, SizeChoosesPointerOrCopy)
{
    struct Case
    {
        int nSize;
        bool bByCopy;
    };
    const Case cases[] = {{0, false}, {-3, false}, {static_cast<int>(sizeof(KProbe)), true}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(m_Probe.PushSized(L, c.nSize), 1);
        ASSERT_EQ(lua_gettop(L), 1);
        KLunaBase* pObject = KLunaBase::GetCObj(L, 1);
        void* pvBox = lua_touserdata(L, 1);
        if (c.bByCopy)
        {
            // The copy lies inside the box after the mode byte, at the first pointer-aligned
            // offset (the alignment lua_newuserdata gives), and the box holds all of it.
            char* pcBox = static_cast<char*>(pvBox);
            char* pcObject = reinterpret_cast<char*>(pObject);
            EXPECT_EQ(*pcBox, 1) << c.nSize;
            EXPECT_EQ(pcObject, pcBox + sizeof(double)) << c.nSize;
            EXPECT_LE(pcObject + sizeof(KProbe), pcBox + lua_objlen(L, 1)) << c.nSize;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pObject) % alignof(double), 0u);
        }
        else
        {
            EXPECT_EQ(pObject, &m_Probe) << c.nSize;
            // The mode byte, then the stored address at the first pointer-aligned offset.
            const KProbe* pThis = &m_Probe;
            EXPECT_EQ(*static_cast<char*>(pvBox), 0) << c.nSize;
            EXPECT_EQ(memcmp(static_cast<char*>(pvBox) + sizeof(void*), &pThis, sizeof(pThis)), 0);
        }
        lua_pop(L, 1);
    }
}

TEST_F(ObjectBox, WritesThroughACopyLeaveTheOriginalAlone)
{
    m_Probe.m_nInt = 4;
    ASSERT_EQ(m_Probe.PushCopyToLua(L), 1);
    lua_setglobal(L, "copy");
    EXPECT_EQ(Run("copy.int = 8 copy:Add(1) return copy.int"), "9");
    EXPECT_EQ(m_Probe.m_nInt, 4);
    EXPECT_EQ(Run("return obj.int"), "4");
}

TEST_F(ObjectBox, UnregisteredClassPushesNothing)
{
    KGhost ghost;
    lua_pushinteger(L, 1);
    EXPECT_EQ(ghost.PushToLua(L), 0);
    EXPECT_EQ(ghost.PushCopyToLua(L), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KGhost> Not Registered!!!\n",
                                                   "[LUNA]<KGhost> Not Registered!!!\n"}));
}

TEST_F(ObjectBox, RegistryValueThatIsNoTableCountsAsNotRegistered)
{
    // Such a value cannot become a metatable; taking it for one would corrupt the box.
    lua_pushinteger(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, "KGhost");
    KGhost ghost;
    EXPECT_EQ(ghost.PushToLua(L), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KGhost> Not Registered!!!\n"});
}

TEST_F(ObjectBox, ValuesThatAreNoBoxGiveNull)
{
    lua_pushlightuserdata(L, &m_Probe);
    lua_pushnumber(L, 1);
    lua_pushnil(L);
    // Foreign userdata whose first byte reads as "by pointer", bare and with a metatable.
    *static_cast<unsigned char*>(lua_newuserdata(L, 16)) = 0;
    *static_cast<unsigned char*>(lua_newuserdata(L, 16)) = 1;
    lua_newtable(L);
    lua_setmetatable(L, -2);
    // A userdata with the class metatable but a mode byte that is neither 0 nor 1.
    *static_cast<unsigned char*>(lua_newuserdata(L, 16)) = 2;
    lua_getfield(L, LUA_REGISTRYINDEX, "KProbe");
    lua_setmetatable(L, -2);

    for (int i = 1; i <= lua_gettop(L); i++)
        EXPECT_EQ(KLunaBase::GetCObj(L, i), nullptr) << i;
    EXPECT_EQ(KLunaBase::GetCObj(L, 10), nullptr); // above the top
    lua_settop(L, 0);
}

TEST_F(ObjectBox, ForeignUserdataIsNoSelfForTheMetamethods)
{
    // A userdata made elsewhere, handed to the class's metamethods directly.
    ASSERT_EQ(Run("return 1"), "1");
    lua_pushcfunction(L, &KProbe::LunaIndex);
    *static_cast<unsigned char*>(lua_newuserdata(L, 16)) = 0;
    lua_pushstring(L, "int");
    ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KProbe> Error self not found\n"});

    m_Log.Clear();
    lua_pushcfunction(L, &KProbe::LunaNewIndex);
    *static_cast<unsigned char*>(lua_newuserdata(L, 16)) = 0;
    lua_pushstring(L, "int");
    lua_pushinteger(L, 5);
    ASSERT_EQ(lua_pcall(L, 3, 0, 0), 0);
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KProbe>:int Error self not found\n"});
    EXPECT_EQ(m_Probe.m_nSetCalls, 0);

    lua_pushcfunction(L, &KProbe::LunaTostring);
    *static_cast<unsigned char*>(lua_newuserdata(L, 16)) = 0;
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    char szExpected[64];
    snprintf(szExpected, sizeof(szExpected), "Ptr:%p ClassName:KProbe", static_cast<void*>(NULL));
    EXPECT_STREQ(lua_tostring(L, -1), szExpected);
    lua_pop(L, 1);
}
} // namespace
