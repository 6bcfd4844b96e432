// Copying values from the stack of one script object onto another's: the checks in order and
// what each kind of value becomes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
// Drives XLuaScript::CopyStack between two script objects with separate Lua states. The fixture
// exposes the states as S, the source, and D, the destination; a test pushes values on S, calls
// CopyStack on m_Dst and then compares the return value, the types and values on D and the height
// of S. Refusals are checked through the captured log, where SRC and FN are the file and function
// a failed check has to carry.
const char* const SRC = "Script.cpp";
const char* const FN = "XLuaScript::CopyStack";

int NativeSeven(lua_State* L)
{
    lua_pushnumber(L, 7);
    return 1;
}

class CopyStack : public ::testing::Test
{
protected:
    CopyStack() : m_Src(1), m_Dst(1), S(m_Src.GetLuaState()), D(m_Dst.GetLuaState()) {}

    void PushSourceNumbers(int nCount)
    {
        for (int i = 1; i <= nCount; i++)
            lua_pushnumber(S, i);
    }

    XLuaScript m_Src;
    XLuaScript m_Dst;
    // Members are initialised in declaration order, so S and D must stay declared below the two
    // script objects they are read from.
    lua_State* S;
    lua_State* D;
};

TEST_F(CopyStack, ChecksInOrder)
{
    // A negative n counts from the top: with three values -1 becomes 3, -3 becomes 1 and -4
    // becomes 0, which fails n >= 1. A zero count still needs n <= t, so {4, 0} is refused while
    // {0, 0} passes. With 0x7fffffff the sum n + nCount - 1 does not fit in an int, yet the range
    // check must refuse it.
    struct Case
    {
        int n;
        int nCount;
        int nExpected;
        const char* pszCondition; // null: success
        int nFirstCopied;         // value of the first copied number
    };
    // The source holds 1, 2, 3.
    const Case cases[] = {
        {1, 3, 1, NULL, 1},
        {-1, 1, 1, NULL, 3},
        {-3, 2, 1, NULL, 1},
        {2, 0, 1, NULL, 0},
        {3, 0, 1, NULL, 0},
        {0, 0, 1, NULL, 0},
        {4, 0, 0, "n <= t", 0},
        {1, -1, 0, "nCount >= 0", 0},
        {1, 4, 0, "n + nCount - 1 <= t", 0},
        {3, 2, 0, "n + nCount - 1 <= t", 0},
        {2, 0x7fffffff, 0, "n + nCount - 1 <= t", 0},
        {0, 1, 0, "n >= 1", 0},
        {-4, 1, 0, "n >= 1", 0},
        {LUA_GLOBALSINDEX, 1, 0, "n >= 1", 0},
    };
    PushSourceNumbers(3);
    for (const Case& c : cases)
    {
        LogCapture log;
        lua_settop(D, 0);
        // A value already on D shows that copies go above it, from slot 2, and that a refusal adds
        // nothing to it.
        lua_pushstring(D, "below");
        EXPECT_EQ(m_Dst.CopyStack(m_Src, c.n, c.nCount), c.nExpected) << c.n << "," << c.nCount;
        EXPECT_EQ(lua_gettop(S), 3);
        if (c.pszCondition)
        {
            EXPECT_TRUE(log.HasFailedCheck(c.pszCondition, SRC, FN)) << log.Dump();
            EXPECT_EQ(lua_gettop(D), 1);
            continue;
        }
        EXPECT_TRUE(log.Lines().empty()) << log.Dump();
        ASSERT_EQ(lua_gettop(D), 1 + c.nCount);
        for (int i = 0; i < c.nCount; i++)
            EXPECT_EQ(lua_tonumber(D, 2 + i), c.nFirstCopied + i);
    }
}

TEST_F(CopyStack, StatesMustExistAndDiffer)
{
    LogCapture log;
    // Default construction gives an object without a Lua state, tried here first as source and
    // then as destination.
    XLuaScript noState;
    PushSourceNumbers(1);
    EXPECT_EQ(m_Dst.CopyStack(noState, 1, 1), 0);
    EXPECT_EQ(noState.CopyStack(m_Src, 1, 1), 0);
    EXPECT_TRUE(log.HasFailedCheck("sc.m_pLuaState && m_pLuaState", SRC, FN));
    log.Clear();
    EXPECT_EQ(m_Src.CopyStack(m_Src, 1, 1), 0);
    EXPECT_TRUE(log.HasFailedCheck("sc.m_pLuaState != m_pLuaState", SRC, FN));
    EXPECT_EQ(lua_gettop(S), 1);
}

TEST_F(CopyStack, EachKindOfValue)
{
    int nMarker = 0;
    lua_pushnil(S);
    lua_pushboolean(S, 1);
    lua_pushlightuserdata(S, &nMarker);
    lua_pushnumber(S, 2.5);
    // The explicit length carries the zero byte in; lua_pushstring would stop at it.
    lua_pushlstring(S, "ab\0cd", 5);
    lua_newtable(S);
    luaL_dostring(S, "return function() end");
    lua_pushcfunction(S, NativeSeven);
    lua_newuserdata(S, 8);
    lua_newthread(S);
    const int nCount = lua_gettop(S);

    ASSERT_EQ(m_Dst.CopyStack(m_Src, 1, nCount), 1);
    ASSERT_EQ(lua_gettop(D), nCount);
    EXPECT_EQ(lua_gettop(S), nCount);

    // Kinds that are not carried over become nil rather than being skipped, so index i on D still
    // matches index i on S.
    const int anTypes[] = {LUA_TNIL, LUA_TBOOLEAN, LUA_TLIGHTUSERDATA, LUA_TNUMBER, LUA_TSTRING,
                           LUA_TNIL, LUA_TNIL,     LUA_TFUNCTION,      LUA_TNIL,    LUA_TNIL};
    for (int i = 1; i <= nCount; i++)
        EXPECT_EQ(lua_type(D, i), anTypes[i - 1]) << "index " << i;
    EXPECT_EQ(lua_toboolean(D, 2), 1);
    EXPECT_EQ(lua_touserdata(D, 3), &nMarker);
    EXPECT_EQ(lua_tonumber(D, 4), 2.5);
    size_t uLen = 0;
    EXPECT_STREQ(lua_tolstring(D, 5, &uLen), "ab");
    EXPECT_EQ(uLen, 2u); // up to the first zero byte
    EXPECT_EQ(lua_tocfunction(D, 8), &NativeSeven);
    lua_pushvalue(D, 8);
    ASSERT_EQ(lua_pcall(D, 0, 1, 0), 0);
    EXPECT_EQ(lua_tonumber(D, -1), 7);
}

// A C function is copied only whole: a closure's upvalues belong to its own state, and LuaJIT's
// built-in functions have no C pointer. Everything copied as a function can be called.
TEST_F(CopyStack, FunctionsAreCopiedWholeOrAsNil)
{
    lua_pushnumber(S, 42);
    // Takes the 42 off the stack as its upvalue, so the closure is at index 1 and the two
    // functions returned by the chunk land at 2 and 3.
    lua_pushcclosure(S, NativeSeven, 1);
    ASSERT_EQ(luaL_dostring(S, "return string.gmatch('a b', '%a'), coroutine.wrap(function() end)"),
              0);
    ASSERT_EQ(m_Dst.CopyStack(m_Src, 1, 3), 1);
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(lua_type(D, i), LUA_TNIL) << "index " << i;
    lua_settop(S, 0);
    lua_settop(D, 0);

    // The standard functions: each copy that is a function works in the other state.
    const char* const apszCalls[] = {"type",       "tostring",     "tonumber", "math.floor",
                                     "string.len", "string.upper", "select"};
    for (const char* pszName : apszCalls)
    {
        SCOPED_TRACE(pszName);
        std::string strCode = std::string("return ") + pszName;
        ASSERT_EQ(luaL_dostring(S, strCode.c_str()), 0);
        ASSERT_EQ(m_Dst.CopyStack(m_Src, -1, 1), 1);
        if (lua_isfunction(D, -1))
        {
            // The string "1" suits each listed function: tonumber, math.floor and select convert
            // it to a number.
            lua_pushstring(D, "1");
            EXPECT_EQ(lua_pcall(D, 1, 1, 0), 0) << lua_tostring(D, -1);
        }
        else
            EXPECT_TRUE(lua_isnil(D, -1));
        lua_settop(S, 0);
        lua_settop(D, 0);
    }
}

TEST_F(CopyStack, LargeCopiesGrowTheStackOrFail)
{
    ASSERT_TRUE(lua_checkstack(S, 3000));
    PushSourceNumbers(3000);
    // D gets no lua_checkstack here, so CopyStack itself has to make room for the 3000 values.
    ASSERT_EQ(m_Dst.CopyStack(m_Src, 1, 3000), 1);
    ASSERT_EQ(lua_gettop(D), 3000);
    EXPECT_EQ(lua_tonumber(D, 3000), 3000);

    // Lua caps a C function's stack at LUAI_MAXCSTACK (8000) slots: this copy cannot fit.
    ASSERT_TRUE(lua_checkstack(S, 3000));
    PushSourceNumbers(3000);
    // 3000 copies plus 3000 nils put D at 6000; 6000 more would need 12000 slots.
    ASSERT_TRUE(lua_checkstack(D, 3000));
    for (int i = 0; i < 3000; i++)
        lua_pushnil(D);
    LogCapture log;
    EXPECT_EQ(m_Dst.CopyStack(m_Src, 1, 6000), 0);
    EXPECT_TRUE(log.HasFailedCheck("lua_checkstack(m_pLuaState, nCount)", SRC, FN)) << log.Dump();
    EXPECT_EQ(lua_gettop(D), 6000);
    EXPECT_EQ(lua_gettop(S), 6000);
}
} // namespace
