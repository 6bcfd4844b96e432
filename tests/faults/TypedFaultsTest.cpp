// Typed natives whose results own memory, with the state's allocations refused one after
// another: the push runs out of memory, the script's pcall gets the error, and every result
// object is destroyed (the sanitizer build would see a leak otherwise).
#include <gtest/gtest.h>

#include "LuaTyped.h"
#include "faults/TestAllocator.h"

namespace
{
int g_nLive = 0;

// A mapped type that counts its live objects.
struct KCounted
{
    explicit KCounted(std::string s) : str(std::move(s)) { g_nLive++; }
    KCounted(const KCounted& other) : str(other.str) { g_nLive++; }
    KCounted(KCounted&& other) : str(std::move(other.str)) { g_nLive++; }
    ~KCounted() { g_nLive--; }
    std::string str;
};

// Calls the chunk on top of the script's stack, with one result, while every allocation from
// the nth on is refused; its result is popped.
struct KRefusedRun
{
    int nRet;      // DoCall's result
    long nRefused; // allocations refused during the call
};
KRefusedRun CallRefusingFrom(XLuaScript& script, long n)
{
    LuaTestFailAllocations(n, 1);
    int nRet = script.DoCall(1, 0);
    long nRefused = LuaTestRefusedAllocations();
    LuaTestFailAllocations(-1, 0);
    if (nRet)
        lua_pop(script.GetLuaState(), 1);
    return {nRet, nRefused};
}
} // namespace

template <> struct KLuaTrait<KCounted>
{
    static constexpr bool bMapped = true;
    static const char* Name() { return "string"; }
    static void Push(lua_State* L, const KCounted& c)
    {
        lua_pushlstring(L, c.str.data(), c.str.size());
    }
    static bool Test(lua_State* L, int n) { return lua_type(L, n) == LUA_TSTRING; }
    static KCounted Read(lua_State* L, int n) { return KCounted(lua_tostring(L, n)); }
};

namespace
{
TEST(TypedFaults, OwnedResultsAreDestroyedWhenTheirPushRunsOutOfMemory)
{
    for (long n = 0; n < 200; n++)
    {
        XLuaScript script(1);
        lua_State* L = script.GetLuaState();
        LuaRegisterFunction(script, "Make",
                            [](const std::string& strTail) {
                                return std::make_tuple(KCounted(std::string(100, 'x')),
                                                       std::string(200, 'y') + strTail);
                            });
        ASSERT_EQ(script.LoadBuffer("ok, a, b = pcall(Make, 'z') return ok", "make"), 1);
        KRefusedRun run = CallRefusingFrom(script, n);
        EXPECT_EQ(g_nLive, 0) << n;
        if (run.nRefused == 0)
        {
            EXPECT_EQ(run.nRet, 1);
            EXPECT_EQ(n, 2); // both pushes had memory refused in the runs before
            lua_getglobal(L, "b");
            EXPECT_EQ(lua_objlen(L, -1), 201u);
            lua_pop(L, 1);
            return;
        }
    }
    FAIL() << "the call never ran to its end";
}
} // namespace

namespace
{
// A bound class whose property makes a value that owns memory on every read.
class KMaker : public KLunaBase
{
    LUNA_DECLARE_CLASS(KMaker);

public:
    KCounted GetValue() const { return KCounted(std::string(300, 'v')); }
    std::string m_strName = std::string(300, 'n');
};
} // namespace

LUNA_CLASS_BEGIN(KMaker)
LUNA_PROPERTY("value", "made on every read", &KMaker::GetValue, NULL)
LUNA_MEMBER("name", "a string member", &KMaker::m_strName)
LUNA_CLASS_END(KMaker)

namespace
{
TEST(TypedFaults, MemberValuesAreDestroyedWhenTheirPushRunsOutOfMemory)
{
    for (long n = 0; n < 200; n++)
    {
        XLuaScript script(1);
        lua_State* L = script.GetLuaState();
        ASSERT_EQ(KMaker::Register(L), 1);
        KMaker maker;
        ASSERT_EQ(maker.PushToLua(L), 1);
        lua_setglobal(L, "m");
        ASSERT_EQ(script.LoadBuffer("ok, a = pcall(function() m.name = m.value return #m.name end)"
                                    " return ok",
                                    "read"),
                  1);
        KRefusedRun run = CallRefusingFrom(script, n);
        EXPECT_EQ(g_nLive, 0) << n;
        if (run.nRefused == 0)
        {
            EXPECT_EQ(run.nRet, 1);
            EXPECT_EQ(maker.m_strName, std::string(300, 'v'));
            return;
        }
    }
    FAIL() << "the call never ran to its end";
}
} // namespace
