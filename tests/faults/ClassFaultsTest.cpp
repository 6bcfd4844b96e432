// Constructors, operators and owned objects with the state's allocations, or the host's own,
// refused one after another: the script's pcall gets the error, and every object a box was to
// own or share is destroyed once nothing holds it (the sanitizer build would see a leak
// otherwise).
#include <gtest/gtest.h>

#include <memory>

#include "LuaClass.h"
#include "faults/TestAllocator.h"
#include "faults/NewFaults.h"

namespace
{
int g_nLive = 0;

// A class deriving from KLunaBase and one without it, counting their live objects.
class KToken : public KLunaBase
{
    LUNA_DECLARE_CLASS(KToken);

public:
    explicit KToken(int n) : m_nValue(n), m_strName(100, 't') { g_nLive++; }
    KToken(const KToken& other)
        : KLunaBase(other), m_nValue(other.m_nValue), m_strName(other.m_strName)
    {
        g_nLive++;
    }
    ~KToken() override { g_nLive--; }
    KToken operator+(const KToken& other) const { return KToken(m_nValue + other.m_nValue); }
    int m_nValue;
    std::string m_strName;
};
} // namespace

LUNA_CLASS_BEGIN(KToken)
LUNA_MEMBER("value", NULL, &KToken::m_nValue)
LUNA_CLASS_END(KToken)

struct KPlainToken
{
    explicit KPlainToken(int n) : m_nValue(n), m_strName(100, 'p') { g_nLive++; }
    KPlainToken(const KPlainToken& other) : m_nValue(other.m_nValue), m_strName(other.m_strName)
    {
        g_nLive++;
    }
    ~KPlainToken() { g_nLive--; }
    KPlainToken operator+(const KPlainToken& other) const
    {
        return KPlainToken(m_nValue + other.m_nValue);
    }
    int m_nValue;
    std::string m_strName;
};
LUAHOST_CLASS(KPlainToken);

namespace
{
const char* const SCRIPT = "ok = pcall(function()\n"
                           "    local a = KToken.new(1) + KToken.new(2)\n"
                           "    local b = KPlainToken.new(1) + KPlainToken.new(2)\n"
                           "    local c, d = Owned(), OwnedPlain()\n"
                           "    local e, f = Shared(), SharedPlain()\n"
                           "    a.mood, b.mood = 'calm', 'calm'\n"
                           "    total = a.value + b.value + c.value + d.value + e.value + f.value\n"
                           "end)\n"
                           "return ok";

// A state with both classes bound and natives that hand out owned and shared objects.
void Bind(XLuaScript& script, std::shared_ptr<KToken>& spToken,
          std::shared_ptr<KPlainToken>& spPlain)
{
    ASSERT_EQ(KToken::Register(script.GetLuaState()), 1);
    ASSERT_TRUE(LuaClass<KToken>(script)
                    .Constructor<int>()
                    .Operator<luahost::op::add>()
                    .ScriptFields()
                    .ok());
    ASSERT_TRUE((LuaClass<KPlainToken>(script, "KPlainToken")
                     .Constructor<int>()
                     .Member("value", &KPlainToken::m_nValue)
                     .Operator<luahost::op::add>()
                     .ScriptFields()
                     .ok()));
    LuaRegisterFunction(script, "Owned", []() { return std::make_unique<KToken>(10); });
    LuaRegisterFunction(script, "OwnedPlain", []() { return std::make_unique<KPlainToken>(20); });
    LuaRegisterFunction(script, "Shared", [&spToken]() { return spToken; });
    LuaRegisterFunction(script, "SharedPlain", [&spPlain]() { return spPlain; });
}

// Runs SCRIPT with the Lua allocations (bHost 0) or the host's (bHost 1) refused from the nth
// on, in a fresh state; 1 when the run had nothing refused and found the total.
int RunRefusingFrom(long n, int bHost)
{
    std::shared_ptr<KToken> spToken = std::make_shared<KToken>(100);
    std::shared_ptr<KPlainToken> spPlain = std::make_shared<KPlainToken>(200);
    long nRefused = 0;
    int bOk = 0;
    {
        XLuaScript script(1);
        Bind(script, spToken, spPlain);
        EXPECT_EQ(script.LoadBuffer(SCRIPT, "tokens"), 1);
        if (bHost)
            FailNewAfter(n, 1);
        else
            LuaTestFailAllocations(n, 1);
        int nRet = script.DoCall(1, 0);
        nRefused = bHost ? RefusedNews() : LuaTestRefusedAllocations();
        FailNewAfter(-1, 0);
        LuaTestFailAllocations(-1, 0);
        lua_State* L = script.GetLuaState();
        if (nRet)
            lua_pop(L, 1);
        lua_getglobal(L, "total");
        bOk = nRefused == 0 && nRet && lua_tonumber(L, -1) == 1 + 2 + 1 + 2 + 10 + 20 + 100 + 200;
        lua_pop(L, 1);
    }
    // The state's boxes gave back every share; only the host's own objects are left.
    EXPECT_EQ(spToken.use_count(), 1) << n;
    EXPECT_EQ(spPlain.use_count(), 1) << n;
    EXPECT_EQ(g_nLive, 2) << n;
    return bOk;
}

TEST(ClassFaults, ObjectsOutOfLuaMemoryAreDestroyed)
{
    for (long n = 0; n < 400; n++)
        if (RunRefusingFrom(n, 0))
        {
            EXPECT_GT(n, 5) << "the runs before refused the script's allocations one by one";
            return;
        }
    FAIL() << "the script never ran to its end";
}

TEST(ClassFaults, ObjectsOutOfHostMemoryAreDestroyed)
{
    for (long n = 0; n < 100; n++)
        if (RunRefusingFrom(n, 1))
        {
            EXPECT_GT(n, 5) << "the runs before refused the script's allocations one by one";
            return;
        }
    FAIL() << "the script never ran to its end";
}
} // namespace
