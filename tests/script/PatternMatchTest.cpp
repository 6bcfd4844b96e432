// The bounded pattern functions: they match as Lua's own do, and refuse a pattern whose
// matching would go too deep on the C stack with "pattern too complex", in every profile.
#include <gtest/gtest.h>

#include <string>

#include "Script.h"
#include "support/Backend.h"
#include "support/LogCapture.h"

namespace
{
// Each line asserts one result of Lua 5.1's matcher.
const char* const MATCHES[] = {
    "assert(string.find('hello world', 'o w') == 5)",
    "assert(select(2, string.find('hello', 'l+')) == 4)",
    "assert(string.find('a.b', '.', 1, true) == 2)",
    "assert(string.find('abc', 'b', -1) == nil and string.find('abc', '') == 1)",
    "assert(string.match('key = value', '(%w+)%s*=%s*(%w+)') == 'key')",
    "assert(select(2, string.match('key = value', '(%w+)%s*=%s*(%w+)')) == 'value')",
    "assert(string.match('  x', '()x') == 3 and string.match('abc', '^b') == nil)",
    "assert(string.match('f(a(b)c)d', '%b()') == '(a(b)c)')",
    "assert(string.match('THE (quick) fox', '%f[%a]%a+') == 'THE')",
    "assert(string.match('aaa', 'a-b') == nil and string.match('aaab', 'a-b') == 'aaab')",
    "assert(string.match('xyx', '(x)y%1') == 'x' and string.match('[]', '[]]') == ']')",
    "assert(string.gsub('hello world', 'o', '0') == 'hell0 w0rld')",
    "assert(select(2, string.gsub('abc', '%w', '%0%0')) == 3)",
    "assert(string.gsub('abc', '(%w)', '<%1>') == '<a><b><c>')",
    "assert(string.gsub('$x $y', '%$(%w+)', {x = 1}) == '1 $y')",
    "assert(string.gsub('ab', '.', function(c) return c:upper() end) == 'AB')",
    "assert(string.gsub('abc', '', '-') == '-a-b-c-' and string.gsub('aaa', 'a', 'b', 2) == "
    "'bba')",
    "local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v "
    "end assert(table.concat(t) == 'a1b2')",
    "local n = 0 for w in ('one two'):gmatch('%a+') do n = n + 1 end assert(n == 2)",
    "assert(not pcall(string.find, 'a', '[a'))",
    "assert(not pcall(string.gsub, 'a', '%', ''))",
    "assert(not pcall(string.rep))",
    // Just below the bound: a pattern of many items still matches.
    "assert(string.find(string.rep('a', 150), string.rep('a?', 150)) == 1)",
};

// Patterns that recurse once per item, deep enough to overflow any C stack unbounded.
const char* const BOMBS[] = {
    "string.find(string.rep('a', 1000), string.rep('a?', 300000))",
    "string.match(string.rep('a', 1000), string.rep('a?', 300000))",
    "string.gsub(string.rep('a', 1000), string.rep('a?', 300000), '')",
    "for _ in string.gmatch(string.rep('a', 1000), string.rep('a?', 300000)) do end",
    "string.find(string.rep('x', 1000), string.rep('(', 31) .. string.rep('x?', 100000))",
    "string.find(string.rep('a', 1000), string.rep('a-', 1000) .. 'b')",
    "coroutine.wrap(function() string.find(string.rep('a', 1000), string.rep('a?', 300000)) end)()",
};

void ExpectBoundedPatterns(XLuaScript& script)
{
    for (const char* pszCode : MATCHES)
        EXPECT_EQ(script.DoBuffer(pszCode, "match"), 1) << pszCode;
    LogCapture log;
    for (const char* pszCode : BOMBS)
    {
        log.Clear();
        EXPECT_EQ(script.DoBuffer(pszCode, "bomb"), 0) << pszCode;
        EXPECT_NE(log.Dump().find("pattern too complex"), std::string::npos) << pszCode << "\n"
                                                                             << log.Dump();
        EXPECT_EQ(script.DoBuffer("assert(('abc'):find('b') == 2)", "after"), 1);
    }
    EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
}

TEST(PatternMatch, BoundedInTheFullProfile)
{
    XLuaScript script(1);
    ExpectBoundedPatterns(script);
}

TEST(PatternMatch, BoundedInTheSafeProfile)
{
    XLuaScript script;
    ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1);
    ExpectBoundedPatterns(script);
}

// The string methods are the same functions: ("s"):find goes through the bound too.
TEST(PatternMatch, MethodsAndOldNameShareTheBound)
{
    XLuaScript script(1);
    EXPECT_EQ(
        script.DoBuffer("assert(('').find == string.find and ('').gsub == string.gsub)", "same"),
        1);
    EXPECT_EQ(
        script.DoBuffer("assert(string.gfind == nil or string.gfind == string.gmatch)", "old"), 1);
}

// LuaJIT's debug library replaces the upvalues of C closures: an iterator whose subject,
// pattern or position a script replaced ends instead of reading outside its subject.
TEST(PatternMatch, ForgedIteratorStateEndsTheIteration)
{
    if (!IS_LUAJIT)
        GTEST_SKIP() << "PUC Lua's debug library does not reach the upvalues of C functions";
    XLuaScript script(1);
    const char* const FORGERIES[] = {
        "1, {}", "2, {}", "3, 'x'", "3, -100000", "3, 4", "3, 2^40", "1, 12345",
    };
    for (const char* pszForged : FORGERIES)
    {
        SCOPED_TRACE(pszForged);
        std::string strCode = "local it = string.gmatch('abc', '.')\n"
                              "assert(debug.setupvalue(it, " +
                              std::string(pszForged) +
                              ") ~= nil)\n"
                              "assert(it() == nil)";
        EXPECT_EQ(script.DoBuffer(strCode.c_str(), "forged"), 1);
    }
    // A new subject of the right type is matched as it is.
    EXPECT_EQ(script.DoBuffer("local it = string.gmatch('abc', '.')\n"
                              "debug.setupvalue(it, 1, 'xyz') assert(it() == 'x')",
                              "subject"),
              1);
}
} // namespace
