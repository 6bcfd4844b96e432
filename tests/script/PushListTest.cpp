// Pushing native values as a push format describes them: counts, values, brace groups, vector
// items, and what a failing list leaves on the stack.
#include <gtest/gtest.h>

#include <vector>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"
#include "support/StackText.h"

namespace
{
// The source file name that HasFailedCheck expects in a failed check's log line.
const char* const SRC = "Script.cpp";

// Needed for its address: the cases push it with "f" and "*f" and StackText shows it as cfunction.
int ReturnsNothing(lua_State*)
{
    return 0;
}

// Pushes a fixed text for itself, or nothing at all, as an unregistered class does.
class StubObject : public KLunaBase
{
public:
    // Keeps the pointer without copying the text, so the text must outlive the object; the string
    // literals used here do.
    explicit StubObject(const char* pszText) : m_pszText(pszText) {}
    // Returns how many values it pushed, 0 or 1. The 0 case leaves the stack untouched, and the
    // list must then supply a nil itself so that the item still takes one position.
    int PushToLua(lua_State* L) const override
    {
        if (!m_pszText)
            return 0;
        lua_pushstring(L, m_pszText);
        return 1;
    }

private:
    const char* m_pszText;
};

// The vectors and objects have static storage because the cases are lambdas without captures,
// which is what lets them convert to plain function pointers. They are passed to the list by
// address.
const std::vector<int> s_vecInts = {1, 2, 3};
const std::vector<int> s_vecEmpty;
// 4294967295 is the largest 32-bit unsigned value; pushed as a signed int it would show up as -1.
const std::vector<unsigned int> s_vecUnsigned = {0, 4294967295u};
const std::vector<double> s_vecNumbers = {0.5, -2};
const std::vector<const char*> s_vecTexts = {"a", NULL, "c"};
const std::vector<lua_CFunction> s_vecFunctions = {&ReturnsNothing};
// Indices for "*v", resolved while the new table is on the stack: -1 is then the table itself, and
// 1 is still 'base'.
const std::vector<int> s_vecIndices = {-1, 1};
const StubObject s_Named("stub");
const StubObject s_Silent(NULL);
// The bytes after the first zero would complete the item if anything read past the end.
const char s_szEndsInGroup[] = "{d\0}";
const char s_szEndsAfterStar[] = "*\0d";

// One push and what it must leave behind. The expected count is the number of values pushed, with
// a whole group or vector counting as one, or -1 for a refused format.
struct PushCase
{
    const char* pszName;
    int (*pfnPush)(XLuaScript& script);
    int nExpected;
    const char* pszStack; // the whole stack afterwards; 'base' is there before every push
};

// A refused format returns -1 but does not undo its work: "dx" leaves the 1, and "{d*x}" leaves
// the open group {1=1} with the vector's new table beside it, not yet stored. In a group a nil
// still uses up its key, so "{Nds}" with 5 and a null text gives {2=5}. Relative copies see
// earlier items: in "vv" with -1 twice, the second copies the first copy. The arguments are
// variadic, so their C types must match the letters.
const PushCase s_PushCases[] = {
    {"empty", [](XLuaScript& s) { return s.PushList(""); }, 0, "'base'"},
    {"numbers", [](XLuaScript& s) { return s.PushList("dun", -1, 4294967295u, 0.5); }, 3,
     "'base' -1 4294967295 0.5"},
    {"unsigned top bit", [](XLuaScript& s) { return s.PushList("u", 0x80000000u); }, 1,
     "'base' 2147483648"},
    {"smallest int", [](XLuaScript& s) { return s.PushList("d", -2147483647 - 1); }, 1,
     "'base' -2147483648"},
    {"letters are case-sensitive", [](XLuaScript& s) { return s.PushList("NsS", "x"); }, -1,
     "'base' nil 'x'"},
    {"null text", [](XLuaScript& s) { return s.PushList("s", (const char*)NULL); }, 1,
     "'base' nil"},
    {"function", [](XLuaScript& s) { return s.PushList("f", &ReturnsNothing); }, 1,
     "'base' cfunction"},
    {"nested groups", [](XLuaScript& s) { return s.PushList("{d{s}N}", 7, "x"); }, 1,
     "'base' {1=7,2={1='x'}}"},
    {"nil in a group keeps later keys",
     [](XLuaScript& s) { return s.PushList("{Nds}", 5, (const char*)NULL); }, 1, "'base' {2=5}"},
    {"empty group", [](XLuaScript& s) { return s.PushList("{}"); }, 1, "'base' {}"},
    {"copies count earlier items", [](XLuaScript& s) { return s.PushList("vv", -1, -1); }, 2,
     "'base' 'base' 'base'"},
    {"copy by absolute index", [](XLuaScript& s) { return s.PushList("dv", 9, 1); }, 2,
     "'base' 9 'base'"},
    {"group holding itself", [](XLuaScript& s) { return s.PushList("{v}", -1); }, 1,
     "'base' {1=<self>}"},
    {"int vector", [](XLuaScript& s) { return s.PushList("*d", &s_vecInts); }, 1,
     "'base' {1=1,2=2,3=3}"},
    {"empty vector", [](XLuaScript& s) { return s.PushList("*dd", &s_vecEmpty, 4); }, 2,
     "'base' {} 4"},
    {"unsigned vector", [](XLuaScript& s) { return s.PushList("*u", &s_vecUnsigned); }, 1,
     "'base' {1=0,2=4294967295}"},
    {"number vector", [](XLuaScript& s) { return s.PushList("*n", &s_vecNumbers); }, 1,
     "'base' {1=0.5,2=-2}"},
    {"text vector leaves null keys absent",
     [](XLuaScript& s) { return s.PushList("*s", &s_vecTexts); }, 1, "'base' {1='a',3='c'}"},
    {"function vector", [](XLuaScript& s) { return s.PushList("*f", &s_vecFunctions); }, 1,
     "'base' {1=cfunction}"},
    {"copy vector: -1 is the table", [](XLuaScript& s) { return s.PushList("*v", &s_vecIndices); },
     1, "'base' {1=<self>,2='base'}"},
    {"vector in a group", [](XLuaScript& s) { return s.PushList("{*d}", &s_vecInts); }, 1,
     "'base' {1={1=1,2=2,3=3}}"},
    {"null object", [](XLuaScript& s) { return s.PushList("o", (KLunaBase*)NULL); }, 1,
     "'base' nil"},
    {"object pushes itself", [](XLuaScript& s) { return s.PushList("od", &s_Named, 1); }, 2,
     "'base' 'stub' 1"},
    {"object that pushes nothing is still one value",
     [](XLuaScript& s) { return s.PushList("od", &s_Silent, 1); }, 2, "'base' nil 1"},
    {"stray letter", [](XLuaScript& s) { return s.PushList("dx", 1); }, -1, "'base' 1"},
    {"read-only letter", [](XLuaScript& s) { return s.PushList("d?", 1); }, -1, "'base' 1"},
    {"stray letter in a group", [](XLuaScript& s) { return s.PushList("{dx}", 1); }, -1,
     "'base' {1=1}"},
    {"space", [](XLuaScript& s) { return s.PushList("d d", 1, 2); }, -1, "'base' 1"},
    {"stray element letter", [](XLuaScript& s) { return s.PushList("d*x", 1); }, -1, "'base' 1 {}"},
    {"stray element letter in a group", [](XLuaScript& s) { return s.PushList("{d*x}", 1); }, -1,
     "'base' {1=1} {}"},
    {"format ends inside a group", [](XLuaScript& s) { return s.PushList(s_szEndsInGroup, 1); }, -1,
     "'base' {1=1}"},
    {"format ends after star",
     [](XLuaScript& s) { return s.PushList(s_szEndsAfterStar, &s_vecInts); }, -1, "'base' {}"},
    {"closing brace at top level", [](XLuaScript& s) { return s.PushList("}"); }, -1, "'base'"},
};

// Gives each test a fresh state and its own log.
class PushList : public ::testing::Test
{
protected:
    // L is declared after m_Script and so is initialised after it, which this initialiser relies
    // on.
    PushList() : m_Script(1), L(m_Script.GetLuaState()) {}

    // Declared first, so it already captures while the script object is constructed and still does
    // while it is destroyed.
    LogCapture m_Log;
    XLuaScript m_Script;
    // Borrowed from m_Script, which owns the state.
    lua_State* L;
};

TEST_F(PushList, CasesLeaveTheirCountAndStack)
{
    for (const PushCase& c : s_PushCases)
    {
        // Clears what the previous case left, which matters after a refused format, then puts
        // 'base' at index 1 for the copy cases to refer to.
        lua_settop(L, 0);
        lua_pushstring(L, "base");
        EXPECT_EQ(c.pfnPush(m_Script), c.nExpected) << c.pszName;
        EXPECT_EQ(StackText(L), c.pszStack) << c.pszName;
    }
    // Refused formats are among the cases, so this also checks that they are signalled by -1
    // alone, without a log line.
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

// A null vector does not end the list: it counts as one value, an empty table, and the 3 after it
// still lands in second place, giving a count of 2.
TEST_F(PushList, NullVectorIsAnEmptyTableAndAFailedCheck)
{
    // The cast makes the variadic argument a real pointer; a bare NULL may be passed as an integer
    // of another size.
    EXPECT_EQ(m_Script.PushList("*dd", (const std::vector<int>*)NULL, 3), 2);
    EXPECT_EQ(StackText(L), "{} 3");
    EXPECT_TRUE(m_Log.HasFailedCheck("pvArry", SRC, "XLuaScript::_PushVector")) << m_Log.Dump();
}

// Mixes a registered object, a number and an unregistered object, and checks that the positions
// stay aligned: 3 values, the last of them nil.
TEST_F(PushList, ObjectsOfBoundClassesTravelAsBoxes)
{
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;
    KGhost ghost; // never registered: pushes nothing, and the item still stands for one value
    ASSERT_EQ(m_Script.PushList("odo", &probe, 5, &ghost), 3);
    EXPECT_EQ(lua_gettop(L), 3);
    EXPECT_EQ(lua_type(L, 1), LUA_TUSERDATA);
    // The box must lead back to the same C++ object, not to a copy of it.
    EXPECT_EQ(KLunaBase::GetCObj(L, 1), &probe);
    // Starts at index 2, because the userdata at index 1 is checked separately above.
    EXPECT_EQ(StackText(L, 2), "5 nil");
    EXPECT_TRUE(m_Log.HasPrefix(0, "[LUNA]<KGhost> Not Registered!!!")) << m_Log.Dump();

    // The call counts the arguments it pushed: the script sees exactly two.
    lua_settop(L, 0);
    ASSERT_EQ(m_Script.DoBuffer("function Count(...) return select('#', ...) end", "count"), 1);
    // If the unregistered object took no position, Count would receive one argument instead of two
    // and return 1.
    ASSERT_EQ(m_Script.CallGlobalFunction("Count", 1, "od", &ghost, 1), 1);
    EXPECT_EQ(StackText(L), "2");
}

// Turns its own variadic arguments into a va_list, the form PushListV takes. va_end comes after
// the call because the list must stay open while PushListV reads from it.
int PushThroughList(XLuaScript& script, const char* pszFormat, ...)
{
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    int nRet = script.PushListV(pszFormat, vlArgs);
    va_end(vlArgs);
    return nRet;
}

// Mixes plain items and a group, to show that the va_list form returns the same kind of count:
// "ds{n}" is 3 values, the last a table holding 0.25.
TEST_F(PushList, ListFormTakesTheSameArguments)
{
    EXPECT_EQ(PushThroughList(m_Script, "ds{n}", 3, "t", 0.25), 3);
    EXPECT_EQ(StackText(L), "3 't' {1=0.25}");
}

// The script object is built without a state and Init is not called. Both forms return 0 rather
// than the -1 of a refused format. An empty format gives 0 as well, so the failed check in the log
// is what tells the two apart.
TEST(PushListWithoutState, FailsWithItsCheckLine)
{
    LogCapture log;
    XLuaScript script;
    EXPECT_EQ(script.PushList("d", 1), 0);
    EXPECT_EQ(PushThroughList(script, "d", 1), 0);
    EXPECT_TRUE(log.HasFailedCheck("m_pLuaState", SRC, "XLuaScript::PushListV")) << log.Dump();
}
} // namespace
