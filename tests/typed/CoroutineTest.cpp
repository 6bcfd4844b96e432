// Coroutine handles: made from a path or a handle, resumed with typed arguments through the
// entry core, typed yields and returns, and the statuses suspended, running, finished, failed.
#include <gtest/gtest.h>

#include <memory>

#include "LuaTyped.h"
#include "support/ScriptFixture.h"

namespace
{
using luahost::Coroutine;
using luahost::CoroutineStatus;

// Runs script coroutines from C++ through the Coroutine handle, checking the typed values that go
// in and out and the status after each step. SetUp provides a native that yields and the script
// functions that most handles are made from. A handle starts suspended; each Resume runs it to its
// next yield, its return or an error, and a resume in another state is refused with a failed
// check. Later tests cover execution limits, the memory cap and a handle that outlives its script
// state.
class CoroutineTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        // The XLuaScript parameter is supplied by the binding, so the script passes only the
        // seconds, as in Wait(0.5).
        LuaRegisterFunction(m_Script, "Wait",
                            [](XLuaScript& sc, double dSeconds)
                            {
                                sc.Yield(0);
                                return dSeconds;
                            });
        ASSERT_EQ(m_Script.DoBuffer(R"(
            function Quest(name, n)
                local got = coroutine.yield(name .. ' starts', n)
                local dt = Wait(0.5)
                return 'done ' .. got .. ' ' .. dt
            end
            function Boom(n) coroutine.yield(n) error('boom') end
            tbNpc = { name = 'npc' }
            function tbNpc:Walk(n) coroutine.yield(self.name) return n * 2 end
            )",
                                    "quest"),
                  1);
        m_Log.Clear();
    }
};

TEST_F(CoroutineTest, ResumesYieldAndReturnTypedValues)
{
    // Making the handle runs none of Quest; its parameters are given by the first Resume.
    Coroutine quest(m_Script, "Quest");
    EXPECT_EQ(quest.GetStatus(), CoroutineStatus::Suspended);
    // One result type gives an optional of that type, several give an optional of a tuple. Here
    // name is "ann" and n is 3, and the two yielded values come back together.
    auto first = quest.Resume<std::string, int>("ann", 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::make_tuple(std::string("ann starts"), 3));
    EXPECT_EQ(quest.GetStatus(), CoroutineStatus::Suspended);
    // A native that yields: the resume gets its results, and the next resume's values become
    // the native's results.
    EXPECT_EQ(quest.Resume<double>("gold"), std::optional<double>(0.5));
    // 1.25 becomes dt, while got still holds "gold" from the resume before, which gives "done gold
    // 1.25".
    EXPECT_EQ(quest.Resume<std::string>(1.25), std::optional<std::string>("done gold 1.25"));
    EXPECT_EQ(quest.GetStatus(), CoroutineStatus::Finished);
    // A finished coroutine is not resumed again.
    EXPECT_FALSE(quest.Resume());
    EXPECT_TRUE(m_Log.HasFailedCheck("GetStatus() == CoroutineStatus::Suspended", "Coroutine.cpp",
                                     "luahost::Coroutine::Resume"))
        << m_Log.Dump();
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(CoroutineTest, MadeFromHandlesMethodPathsAndScriptCoroutines)
{
    XLuaRef fn = LuaGetRef(m_Script, "Quest");
    Coroutine fromRef(fn);
    EXPECT_TRUE((fromRef.Resume<std::string, int>("bob", 1)));
    // A method path passes its owner as the first run's first argument.
    Coroutine walk(m_Script, "tbNpc:Walk");
    // The yield returns self.name, so "npc" shows that the owner arrived as self and 21 as n.
    EXPECT_EQ(walk.Resume<std::string>(21), std::optional<std::string>("npc")) << m_Log.Dump();
    // n is kept across the yield, so the return value is 21 * 2 = 42.
    EXPECT_EQ(walk.Resume<int>(), std::optional<int>(42));
    // A coroutine the script made and gave away.
    ASSERT_EQ(m_Script.DoBuffer("co = coroutine.create(function(a) local b = coroutine.yield(a) "
                                "return a + b end) coroutine.resume(co, 4)",
                                "co"),
              1);
    // The script already ran this coroutine to its yield with a = 4. The handle takes it over
    // midway, so 6 becomes b and the result is 4 + 6 = 10.
    Coroutine adopted(LuaGetRef(m_Script, "co"));
    EXPECT_EQ(adopted.GetStatus(), CoroutineStatus::Suspended);
    EXPECT_EQ(adopted.Resume<int>(6), std::optional<int>(10));
    EXPECT_EQ(Eval("r = coroutine.status(co)"), "dead");
    EXPECT_EQ(adopted.GetStatus(), CoroutineStatus::Finished);
    // Moved, the handle goes with it.
    Coroutine moved(std::move(fromRef));
    // Reading the moved-from handle is deliberate: it holds no coroutine any more and so counts as
    // failed, while the new one keeps the suspended state.
    EXPECT_EQ(fromRef.GetStatus(), CoroutineStatus::Failed);
    EXPECT_EQ(moved.GetStatus(), CoroutineStatus::Suspended);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(CoroutineTest, FailuresKeepMessageAndTraceback)
{
    Coroutine boom(m_Script, "Boom");
    EXPECT_EQ(boom.Resume<int>(7), std::optional<int>(7));
    EXPECT_FALSE(boom.Resume<int>());
    EXPECT_EQ(boom.GetStatus(), CoroutineStatus::Failed);
    EXPECT_STREQ(boom.GetError(), "[string \"quest\"]:7: boom");
    std::string strTrace = boom.GetTraceback();
    // rfind with start position 0 can only match at the beginning, so this is a prefix test.
    EXPECT_EQ(strTrace.rfind("stack traceback:", 0), 0u) << strTrace;
    EXPECT_NE(strTrace.find("quest\"]:7"), std::string::npos) << strTrace; // the coroutine's stack
    EXPECT_STREQ(LuaGetLastError(m_Script), "[string \"quest\"]:7: boom");
    EXPECT_TRUE(m_Log.HasPrefix(3, "[string \"quest\"]:7: boom\nstack traceback:")) << m_Log.Dump();
    // A value of another type: empty, reported, the coroutine stays where it is.
    Coroutine quest(m_Script, "Quest");
    m_Log.Clear();
    // Quest yields "x starts" and 1. The first does not fit int, and only that first misfit is
    // reported.
    EXPECT_FALSE((quest.Resume<int, int>("x", 1)));
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] result #1 of coroutine: integer "
                                                  "expected, got string"});
    EXPECT_EQ(quest.GetStatus(), CoroutineStatus::Suspended);
    // Made from nothing: empty, failed, resumes are failed checks.
    m_Log.Clear();
    Coroutine missing(m_Script, "NoSuchQuest");
    EXPECT_EQ(missing.GetStatus(), CoroutineStatus::Failed);
    EXPECT_FALSE(missing.Resume());
    // Either form of notice is accepted for the missing function: the plain log line or a script
    // report.
    EXPECT_TRUE(m_Log.Has(0, "[script]GlobalFunction \"NoSuchQuest\" not found!\n") ||
                !Reports().empty());
    EXPECT_TRUE(
        m_Log.HasFailedCheck("m_Thread.IsValid()", "Coroutine.cpp", "luahost::Coroutine::Resume"));
    // A table is neither a function nor a coroutine, so the handle fails from the start.
    Coroutine table(LuaGetRef(m_Script, "tbNpc"));
    EXPECT_EQ(table.GetStatus(), CoroutineStatus::Failed);
}

TEST_F(CoroutineTest, RunningCoroutinesAreNotResumed)
{
    // The native captures this pointer by reference before the coroutine exists; it must be filled
    // before Selfish first runs.
    std::unique_ptr<Coroutine> pSelf;
    // Starts with a value the test does not expect, so Running can only come from the native.
    CoroutineStatus eSeen = CoroutineStatus::Failed;
    LuaRegisterFunction(m_Script, "ResumeSelf",
                        [&]
                        {
                            eSeen = pSelf->GetStatus();
                            return static_cast<bool>(pSelf->Resume());
                        });
    ASSERT_EQ(m_Script.DoBuffer("function Selfish() return ResumeSelf() end", "self"), 1);
    pSelf.reset(new Coroutine(m_Script, "Selfish"));
    // The inner resume is refused and its false is returned through the script. The optional is
    // therefore present and holds false, unlike the empty one of a failed resume.
    EXPECT_EQ(pSelf->Resume<bool>(), std::optional<bool>(false));
    EXPECT_EQ(eSeen, CoroutineStatus::Running);
    EXPECT_EQ(pSelf->GetStatus(), CoroutineStatus::Finished);
}

TEST_F(CoroutineTest, EachResumeGetsTheBudgets)
{
    ASSERT_EQ(m_Script.DoBuffer("function Work(n) for i = 1, 3 do coroutine.yield(i) "
                                "for j = 1, n do end end while true do end end",
                                "work"),
              1);
    // Made before the first budget: the resume gives the coroutine's thread the budget too.
    Coroutine work(m_Script, "Work");
    // Each pass of the inner loop costs at least one instruction, so 120000 passes fit into 200000
    // once, while two loops need at least 240000. The second and third resumes run one loop each
    // and pass only if the count starts afresh.
    ASSERT_EQ(m_Script.SetLimits({200000, 0, 0}), 1);
    EXPECT_EQ(work.Resume<int>(120000), std::optional<int>(1));
    // Each of these would spend the budget twice over in one entry, not in a fresh one each.
    EXPECT_EQ(work.Resume<int>(), std::optional<int>(2));
    EXPECT_EQ(work.Resume<int>(), std::optional<int>(3));
    // After the last inner loop the script enters an endless one, which only the instruction limit
    // ends.
    EXPECT_FALSE(work.Resume<int>());
    EXPECT_EQ(work.GetStatus(), CoroutineStatus::Failed);
    EXPECT_NE(std::string(work.GetError()).find("instruction limit reached"), std::string::npos)
        << work.GetError();
}

TEST_F(CoroutineTest, MemoryCapHitIsRecovered)
{
    ASSERT_EQ(m_Script.DoBuffer("function Hog() local t = {} coroutine.yield(1) "
                                "while true do t[#t + 1] = {} end end",
                                "hog"),
              1);
    // The cap is 8 << 20 = 8388608 bytes. The other limits are 0, so Hog's endless loop has to end
    // by running out of memory.
    ASSERT_EQ(m_Script.SetLimits({0, 0, 8 << 20}), 1);
    Coroutine hog(m_Script, "Hog");
    EXPECT_EQ(hog.Resume<int>(), std::optional<int>(1));
    EXPECT_FALSE(hog.Resume());
    EXPECT_NE(std::string(hog.GetError()).find("not enough memory"), std::string::npos)
        << hog.GetError() << m_Log.Dump();
    EXPECT_FALSE(hog.GetThread().IsValid()); // let go: its garbage went with the cap's collection
    // A string of 1048576 characters still fits under the same cap, which shows that the state
    // stays usable after the failure.
    EXPECT_EQ(LuaCall<int>(m_Script, "string.len", std::string(1 << 20, 'x')),
              std::optional<int>(1 << 20));
}

TEST(CoroutineLifetime, HarmlessAfterTheStateClosed)
{
    LogCapture log;
    // A handle made without a coroutine already reports Failed.
    Coroutine kept;
    EXPECT_EQ(kept.GetStatus(), CoroutineStatus::Failed);
    {
        // The script lives only in this block, so its state closes while the handle outside still
        // refers to a suspended coroutine.
        XLuaScript script(1);
        ASSERT_EQ(script.DoBuffer("function F() coroutine.yield(1) end", "f"), 1);
        kept = Coroutine(script, "F");
        EXPECT_EQ(kept.Resume<int>(), std::optional<int>(1));
    }
    EXPECT_EQ(kept.GetStatus(), CoroutineStatus::Failed);
    EXPECT_FALSE(kept.Resume<int>());
    EXPECT_TRUE(
        log.HasFailedCheck("m_Thread.IsValid()", "Coroutine.cpp", "luahost::Coroutine::Resume"));
}
} // namespace
