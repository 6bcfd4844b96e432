// Per-class temp tables made on demand and dropped on request.
#include "support/LunaFixture.h"

namespace
{
class TempTables : public LunaFixture
{
};

// The integer 99 lies under everything, so the lua_gettop checks show that a request adds exactly
// one value and a clear leaves none.
TEST_F(TempTables, SameTableUntilCleared)
{
    lua_pushinteger(L, 99); // something below, to see the stack kept
    ASSERT_EQ(KProbe::GetTemp(L, "KProbe", 3), 1);
    ASSERT_EQ(lua_gettop(L), 2);
    ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
    lua_pushinteger(L, 1);
    lua_setfield(L, -2, "mark");

    // The second request pushes its table above the first one, so -1 and -2 can be compared by
    // identity. A fresh table would fail here.
    ASSERT_EQ(KProbe::GetTemp(L, "KProbe", 3), 1);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    EXPECT_EQ(Run("return KProbe._tbTempTable[3].mark"), "1");

    EXPECT_EQ(KProbe::ClearTemp(L, "KProbe", 3), 1);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(Run("return KProbe._tbTempTable[3]"), "nil");
    // After the clear a request must build a new table: the old one would still hold mark, and
    // next would return it instead of nil.
    ASSERT_EQ(KProbe::GetTemp(L, "KProbe", 3), 1);
    EXPECT_EQ(Run("return next(KProbe._tbTempTable[3])"), "nil");
    lua_pop(L, 2);
}

TEST_F(TempTables, ClearWithoutHolderCreatesNothing)
{
    EXPECT_EQ(KProbe::ClearTemp(L, "KProbe", 1), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    // rawget looks only in the class table itself, so nothing a metatable supplies can stand in
    // for the holder.
    EXPECT_EQ(Run("return rawget(KProbe, '_tbTempTable')"), "nil");
}

TEST_F(TempTables, MissingClassTable)
{
    lua_pushinteger(L, 99);
    // Returning 0 means nothing was pushed, so the 99 is still alone on the stack below.
    EXPECT_EQ(KProbe::GetTemp(L, "KNobody", 1), 0);
    EXPECT_EQ(KProbe::ClearTemp(L, "KNobody", 1), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);
}

TEST_F(TempTables, HolderThatIsNoTableIsReplaced)
{
    ASSERT_EQ(Run("KProbe._tbTempTable = 5 return 1"), "1");
    ASSERT_EQ(KProbe::GetTemp(L, "KProbe", 2), 1);
    lua_pop(L, 1);
    EXPECT_EQ(Run("return type(KProbe._tbTempTable[2])"), "'table'");
}
} // namespace
