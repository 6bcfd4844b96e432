// Many groups at once: one XLuaGroup per thread, each loading a script directory and making a
// million calls into it (by global name and by table), each call making a checked native call.
// States share nothing, so the results must come out exactly as on one thread; the process-wide
// log sink and SetOutFormat's texts are shared and read by every thread's error reports.
// LUAHOST_THREAD_CALLS sets the calls per thread (default 1000000) for slow runs (valgrind).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Script.h"
#include "group/GroupFixture.h"
#include "support/TempDir.h"

namespace
{
const int THREADS = 8;
const long DEFAULT_CALLS = 1000000;
const long REPORT_EVERY = 10000; // a call to a missing function, logged, this often
const char* const LINE_END = "\r\n";

thread_local long t_nNativeCalls = 0;

int NativeAdd(XLuaScript* pScript)
{
    double a = 0;
    double b = 0;
    pScript->ReadList(1, "nn", &a, &b);
    t_nNativeCalls++;
    lua_pushnumber(pScript->GetLuaState(), a + b);
    return 1;
}

int NativeMul(XLuaScript* pScript)
{
    double a = 0;
    double b = 0;
    pScript->ReadList(1, "nn", &a, &b);
    t_nNativeCalls++;
    lua_pushnumber(pScript->GetLuaState(), a * b);
    return 1;
}

const KSCRIPT_FUNCTION s_aNatives[] = {
    {"Add", &NativeAdd, NULL, "nn", NULL, NULL},
    {"Mul", &NativeMul, NULL, "nn", NULL, NULL},
};

// Counts level-0 reports and checks that each ends with the line end set before the threads
// started; lines of other levels are counted only.
std::atomic<long> g_nReports(0);
std::atomic<long> g_nBadReports(0);
std::atomic<long> g_nOtherLines(0);

void CountingSink(int nLevel, const char* pszText, void*)
{
    if (nLevel != LogType::Report)
    {
        g_nOtherLines++;
        return;
    }
    g_nReports++;
    size_t uLen = strlen(pszText);
    if (uLen < 2 || strcmp(pszText + uLen - 2, LINE_END) != 0 ||
        strncmp(pszText, "[script]GlobalFunction \"Missing\" not found!", 43) != 0)
        g_nBadReports++;
}

long CallsPerThread()
{
    const char* pszCalls = getenv("LUAHOST_THREAD_CALLS");
    long nCalls = pszCalls ? atol(pszCalls) : DEFAULT_CALLS;
    return nCalls > 0 ? nCalls : DEFAULT_CALLS;
}

struct KThreadResult
{
    int bLoaded;
    long nCalls;
    long nWrong;
    long nNativeCalls;
    long nFailedReports;
    int nTopAfter;
};

// Even steps call the global Work, odd steps the table function Counter:Bump, whose running
// sum the host keeps beside it.
void RunGroup(const std::string& strDir, long nCalls, KThreadResult* pResult)
{
    XLuaGroup group;
    XLuaScript* pScript = group.GetScript();
    t_nNativeCalls = 0;
    pScript->RegisterTableFunctions("Native", s_aNatives, 2);
    pResult->bLoaded =
        group.LoadScriptInDirectory(strDir.c_str(), 0, 0) && group.GetFileCount() == 2;

    double dSum = 0;
    for (long i = 0; i < nCalls; i++)
    {
        int nTop = 0;
        double dResult = -1;
        double dExpected = 0;
        pScript->SafeCallBegin(nTop);
        int bCalled = 0;
        if (i % 2 == 0)
        {
            bCalled = pScript->CallGlobalFunction("Work", 1, "d", static_cast<int>(i));
            dExpected = 2.0 * i + i % 7;
        }
        else
        {
            bCalled = pScript->CallTableFunction("Counter", "Bump", 1, "d", static_cast<int>(i));
            dSum += i + 1;
            dExpected = dSum;
        }
        if (!bCalled || pScript->ReadList(-1, "n", &dResult) != 1 || dResult != dExpected)
            pResult->nWrong++;
        pScript->SafeCallEnd(nTop);
        pResult->nCalls++;

        if (i % REPORT_EVERY == 0 && !pScript->CallGlobalFunction("Missing", 0, ""))
            pResult->nFailedReports++;
    }
    pResult->nNativeCalls = t_nNativeCalls;
    pResult->nTopAfter = pScript->GetTopIndex();
}

TEST(GroupThreads, EightGroupsOnEightThreadsGiveExactResults)
{
    TempDir dir;
    dir.Write("scripts/counter.lua", "_G.Counter = { n = 0 }\n"
                                     "function Counter.Bump(self, k)\n"
                                     "    self.n = self.n + Native.Add(k, 1)\n"
                                     "    return self.n\n"
                                     "end\n");
    dir.Write("scripts/work.lua", "local function Work(i) return Native.Mul(i, 2) + i % 7 end\n"
                                  "_G.Work = Work\n");
    // Group paths are relative (a leading separator is dropped): the folder becomes the working
    // directory before the threads start.
    InDir inDir(dir.Path());
    const long nCalls = CallsPerThread();

    // The shared texts are set before the threads start and only read while they run.
    XLuaScript::SetOutFormat("\t", LINE_END);
    SetLogSink(CountingSink, NULL);
    g_nReports = 0;
    g_nBadReports = 0;
    g_nOtherLines = 0;

    std::vector<KThreadResult> vecResults(THREADS, KThreadResult{0, 0, 0, 0, 0, -1});
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < THREADS; t++)
        vecThreads.emplace_back(RunGroup, "scripts", nCalls, &vecResults[t]);
    for (std::thread& thread : vecThreads)
        thread.join();

    SetLogSink(NULL, NULL);
    XLuaScript::SetOutFormat("\t", "\n");

    const long nReportsPerThread = (nCalls + REPORT_EVERY - 1) / REPORT_EVERY;
    for (int t = 0; t < THREADS; t++)
    {
        const KThreadResult& result = vecResults[t];
        EXPECT_TRUE(result.bLoaded) << "thread " << t;
        EXPECT_EQ(result.nCalls, nCalls) << "thread " << t;
        EXPECT_EQ(result.nWrong, 0) << "thread " << t;
        EXPECT_EQ(result.nNativeCalls, nCalls) << "thread " << t;
        EXPECT_EQ(result.nFailedReports, nReportsPerThread) << "thread " << t;
        EXPECT_EQ(result.nTopAfter, 0) << "thread " << t;
    }
    EXPECT_EQ(g_nReports.load(), THREADS * nReportsPerThread);
    EXPECT_EQ(g_nBadReports.load(), 0);
}
} // namespace
