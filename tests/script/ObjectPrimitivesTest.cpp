// Pushing and reading native objects through the script object.
#include <gtest/gtest.h>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"

namespace
{
TEST(ObjectPrimitives, PushObjAndGetObj)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;

    EXPECT_EQ(script.PushObj(NULL), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(log.HasFailedCheck("pLuna", "Script.cpp", "XLuaScript::PushObj")) << log.Dump();

    EXPECT_EQ(script.PushObj(&probe), 1);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(script.GetObj(1), &probe);
    EXPECT_EQ(script.GetObj(-1), &probe);
    lua_pushlightuserdata(L, &probe);
    EXPECT_EQ(script.GetObj(-1), nullptr);
    lua_settop(L, 0);

    // An unregistered class pushes nothing, and the result says so.
    KGhost ghost;
    EXPECT_EQ(script.PushObj(&ghost), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(log.HasPrefix(0, "[LUNA]<KGhost> Not Registered!!!\n")) << log.Dump();
}
} // namespace
