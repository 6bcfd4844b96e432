// Table entries (raw or not), globals, moving values on the stack and the table walk.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Script.h"
#include "support/ValueBytes.h"

namespace
{
// Tests the wrapper's table reads and writes, global stores, stack moves and table walk on stacks
// whose contents are known. The fixture owns one script with an open state, and L is that same
// state, so raw API calls and wrapper calls work on one stack. Metamethods in the test chunks
// count their runs in the global hits, which tells a raw access from an ordinary one. The case
// loops empty the stack first, so no case depends on what another left.
class TableAccess : public ::testing::Test
{
protected:
    TableAccess() : m_Script(1), L(m_Script.GetLuaState()) {}

    // The global `hits`: how often a metamethod of the test chunks ran.
    int Hits()
    {
        lua_getfield(L, LUA_GLOBALSINDEX, "hits");
        int nHits = static_cast<int>(lua_tonumber(L, -1));
        // Setting the top to -2 pops one value, so reading the counter leaves the stack as it was.
        lua_settop(L, -2);
        return nHits;
    }

    // Must stay declared before L: members are initialised in declaration order, and L is taken
    // from the finished script.
    XLuaScript m_Script;
    lua_State* L;
};

// A table whose metamethods count their calls and answer 99.
const char* const WATCHED = "hits = 0 return setmetatable({[1] = 'one', name = 'n'}, {"
                            "__index = function() hits = hits + 1 return 99 end,"
                            "__newindex = function() hits = hits + 1 end})";

TEST_F(TableAccess, RawAndMetamethodPaths)
{
    struct Case
    {
        // Operation name, one space, then the argument: a number for the Index operations, a key
        // text for the Field ones.
        const char* pszOp;
        int nHits;            // metamethod calls the operation makes
        const char* pszCheck; // Lua expression on `t` that must be true afterwards
    };
    const Case cases[] = {
        {"GetTableIndex 1", 0, "true"},
        {"GetTableIndex 2", 0, "true"}, // raw: nil, no __index
        {"GetTableField name", 0, "true"},
        {"GetTableField missing", 1, "true"}, // __index runs
        {"SetTableIndex 5", 0, "rawget(t, 5) == 'v'"},
        {"SetTableField fresh", 1, "rawget(t, 'fresh') == nil"}, // __newindex runs
        {"SetTableField name", 0, "rawget(t, 'name') == 'v'"},   // existing key: plain store
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        // Running the chunk again for each case makes a new table at index 1 and sets hits back to
        // 0, so neither stores nor counts carry over.
        ASSERT_EQ(luaL_dostring(L, WATCHED), 0);
        // lua_setfield pops what it stores, so a copy is given away and the table itself stays at
        // index 1. The global t is the name the check expressions use.
        lua_pushvalue(L, 1);
        lua_setfield(L, LUA_GLOBALSINDEX, "t");
        std::string strOp = c.pszOp;
        std::string strArg = strOp.substr(strOp.find(' ') + 1);
        if (strOp.rfind("GetTableIndex", 0) == 0)
        {
            EXPECT_EQ(m_Script.GetTableIndex(1, std::stoi(strArg)), 1);
            EXPECT_EQ(lua_gettop(L), 2);
        }
        else if (strOp.rfind("GetTableField", 0) == 0)
        {
            EXPECT_EQ(m_Script.GetTableField(1, strArg.c_str()), 1);
            EXPECT_EQ(lua_gettop(L), 2);
        }
        else
        {
            // The setters take only a key: the table lies directly below the value on top. The
            // value is popped by the store, which leaves the table alone at height 1.
            lua_pushstring(L, "v");
            int nRet = strOp.rfind("SetTableIndex", 0) == 0
                           ? m_Script.SetTableIndex(std::stoi(strArg))
                           : m_Script.SetTableField(strArg.c_str());
            EXPECT_EQ(nRet, 1);
            EXPECT_EQ(lua_gettop(L), 1);
        }
        EXPECT_EQ(Hits(), c.nHits) << c.pszOp;
        PushExpr(L, c.pszCheck);
        EXPECT_TRUE(lua_toboolean(L, -1)) << c.pszOp << ": " << c.pszCheck;
    }

    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, WATCHED), 0);
    // The reads pile up above the table: index 2 holds 'one', index 3 the nil of the raw read,
    // index 4 the 99 answered by __index.
    m_Script.GetTableIndex(1, 1);
    m_Script.GetTableIndex(1, 2);
    m_Script.GetTableField(1, "missing");
    EXPECT_STREQ(lua_tostring(L, 2), "one");
    EXPECT_TRUE(lua_isnil(L, 3));
    EXPECT_EQ(lua_tonumber(L, 4), 99);
}

TEST_F(TableAccess, SetGlobalNameIsRawAndPopsTheValue)
{
    // hits is created before the metatable is set. Being an existing key, its increment inside
    // __newindex is a plain store and does not call the metamethod again.
    ASSERT_EQ(luaL_dostring(L, "hits = 0 setmetatable(_G, {__newindex = function(t, k, v) "
                               "hits = hits + 1 rawset(t, k, 'wrapped') end})"),
              0);
    lua_pushstring(L, "below");
    lua_pushnumber(L, 7);
    EXPECT_EQ(m_Script.SetGlobalName("fresh"), 1);
    EXPECT_EQ(lua_gettop(L), 1);
    // An ordinary store would leave hits at 1 and the text 'wrapped' in fresh, so 0 here and 7
    // below together show the raw path.
    EXPECT_EQ(Hits(), 0);
    lua_getfield(L, LUA_GLOBALSINDEX, "fresh");
    EXPECT_EQ(lua_tonumber(L, -1), 7);
}

TEST_F(TableAccess, MovingValuesOnTheStack)
{
    struct Case
    {
        const char* pszOp;
        int nIndex;
        const char* pszAfter; // the stack as digits, bottom first
    };
    // Each case starts from 1234 with 4 on top. Pushing -1 copies the 4, removing -2 takes out the
    // 3, and moving to -2 puts the 4 below the 3, giving 1243.
    const Case cases[] = {
        {"push", 2, "12342"},  {"push", -1, "12344"}, {"remove", 1, "234"},
        {"remove", -2, "124"}, {"move", 1, "4123"},   {"move", -2, "1243"},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        for (int i = 1; i <= 4; i++)
            lua_pushnumber(L, i);
        std::string strOp = c.pszOp;
        int nRet = strOp == "push"     ? m_Script.PushFromStack(c.nIndex)
                   : strOp == "remove" ? m_Script.RemoveFromStack(c.nIndex)
                                       : m_Script.MoveStack(c.nIndex);
        EXPECT_EQ(nRet, 1);
        std::string strAfter;
        for (int i = 1; i <= lua_gettop(L); i++)
            strAfter += std::to_string(static_cast<int>(lua_tonumber(L, i)));
        EXPECT_EQ(strAfter, c.pszAfter) << c.pszOp << " " << c.nIndex;
    }
}

TEST_F(TableAccess, WalkVisitsEveryEntryAndRestoresTheStack)
{
    struct Case
    {
        const char* pszTable;
        int nEntries;
        double dSum; // of the values
    };
    // The third table mixes positional, text, fractional and boolean keys. Its values 1 to 6 add
    // up to 21, so a skipped or repeated entry changes the count or the sum.
    const Case cases[] = {
        {"{}", 0, 0}, {"{10}", 1, 10}, {"{1, 2, 3, x = 4, [5.5] = 5, [true] = 6}", 6, 21}};
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        lua_pushstring(L, "below");
        PushExpr(L, c.pszTable);
        int nSeen = 0;
        double dSum = 0;
        // The index counts with a key already on the stack: "below" is at 1 and the table at 2, so
        // -2 means the table once a key sits at 3. During a visit the value is at 4, and it has to
        // go before the key can lead to the next entry.
        for (int nRet = m_Script.GetTableFirst(-2); nRet; nRet = m_Script.GetTableNext(-2))
        {
            EXPECT_EQ(lua_gettop(L), 4);
            nSeen++;
            // Only the value is read. Asking lua_tolstring for a numeric key would turn it into a
            // string in place and confuse the walk.
            dSum += lua_tonumber(L, -1);
        }
        EXPECT_EQ(nSeen, c.nEntries) << c.pszTable;
        EXPECT_EQ(dSum, c.dSum) << c.pszTable;
        EXPECT_EQ(lua_gettop(L), 2) << c.pszTable;
    }

    // Stopping early: the caller pops key and value.
    ASSERT_NE(m_Script.GetTableFirst(-2), 0);
    EXPECT_EQ(m_Script.PopStack(2), 1);
    EXPECT_EQ(lua_gettop(L), 2);
}
} // namespace
