// Literal formats checked against the argument types at compile time: what is accepted compiles
// and runs as the format API; what is refused is pinned by the compile-fail cases and by these
// constant checks.
#include <gtest/gtest.h>

#include "LuaTyped.h"
#include "support/BoundClasses.h"

namespace
{
using LuaTypedDetail::FormatArgs;
using LuaTypedDetail::FormatMatches;

// Pins at compile time which C++ argument lists fit a literal format, then runs accepted formats
// on a live script. The boolean gives the direction: false for values to push, true for pointers
// that results are read into. A broken static_assert stops the build, before the one runtime test
// can run.
static_assert(FormatMatches("dun", false, FormatArgs<int, unsigned int, double>()));
static_assert(FormatMatches("sN{dd}", false, FormatArgs<const char*, int, int>()));
static_assert(
    FormatMatches("o*d*s", false,
                  FormatArgs<KProbe*, const std::vector<int>*, const std::vector<const char*>*>()));
static_assert(!FormatMatches("d", false, FormatArgs<double>()));
static_assert(!FormatMatches("s", false, FormatArgs<std::string>()));
// The count has to match exactly: one argument too few and, below, one too many are both refused.
static_assert(!FormatMatches("dd", false, FormatArgs<int>()));
static_assert(!FormatMatches("d", false, FormatArgs<int, int>()));
static_assert(!FormatMatches("x", false, FormatArgs<int>()));
static_assert(!FormatMatches("*n", false, FormatArgs<const std::vector<int>*>()));
static_assert(FormatMatches("dn[s]", true, FormatArgs<int*, double*, const char**>()));
static_assert(FormatMatches("d]ignored", true, FormatArgs<int*>()));
// The ? takes no pointer, so only the two integers in the braces need one.
static_assert(FormatMatches("?{dd}", true, FormatArgs<int*, int*>()));
static_assert(!FormatMatches("d", true, FormatArgs<double*>()));
static_assert(!FormatMatches("o", true, FormatArgs<KProbe**>()));
static_assert(!FormatMatches("d", true, FormatArgs<int>()));

TEST(FormatCheck, CheckedHelpersRunTheFormatApi)
{
    XLuaScript script(1);
    ASSERT_EQ(script.DoBuffer("function Add(a, b) return a + b end", "add"), 1);
    int nTop = 0;
    script.SafeCallBegin(nTop);
    ASSERT_EQ(LuaCallFormat(script, "Add", 1, LUA_FORMAT("dn"), 2, 0.5), 1);
    double dSum = 0;
    EXPECT_EQ(LuaReadFormat(script, -1, LUA_FORMAT("n"), &dSum), 1);
    EXPECT_EQ(dSum, 2.5);
    // Three arguments make two Lua values, because the braced pair counts as one.
    EXPECT_EQ(LuaPushFormat(script, LUA_FORMAT("s{dd}"), "x", 1, 2), 2);
    script.SafeCallEnd(nTop);
    // SafeCallEnd restores the saved top, dropping the sum and both pushed values.
    EXPECT_EQ(script.GetTopIndex(), 0);
}
} // namespace
