// Arbitrary script text in the safe profile under a time budget alone, with a time oracle: the
// run must end no later than 10 ms after its 50 ms deadline, whatever the script does (searches,
// sorts, copies and collections inside C functions, recursion through them, instructions that
// compare or join long strings); an input that runs later three times in a row is a finding.
// The stack is as on entry afterwards and an ordinary chunk runs.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "FuzzClasses.h"

namespace
{
const char* const TARGET = "script_deadline_fuzzer";

const unsigned int DEADLINE_MS = 50;
const double SLACK_MS = 10;
const KLuaLimits LIMITS = {
    0,           // no instruction budget: the deadline ends every run
    DEADLINE_MS, // milliseconds per entry
    16 << 20,    // bytes
};

double NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

int Nothing(lua_State*)
{
    return 0;
}

// What may be left of the cap after a full collection when the script's own data fills it.
const size_t CAP_HELD_BY_SCRIPT = 256 * 1024;

// How often an input that ran late runs again before it counts as a finding.
const int RUNS_WHEN_LATE = 3;

// How long this thread has waited for a processor while it could run, in ms (the kernel's
// scheduler statistics); -1 where the system does not tell.
double WaitedMs()
{
    FILE* pFile = fopen("/proc/thread-self/schedstat", "r");
    if (!pFile)
        return -1;
    unsigned long long uRunNs = 0, uWaitNs = 0;
    int nRead = fscanf(pFile, "%llu %llu", &uRunNs, &uWaitNs);
    fclose(pFile);
    return nRead == 2 ? uWaitNs * 1e-6 : -1;
}

// One run's wall time and how much of it the thread spent waiting for a processor (-1: not
// known). The wait does not excuse a late run; it tells whoever reads a finding whether the
// machine was busy.
struct KRun
{
    double dElapsed;
    double dWaited;
};

// What the runs took, told when the fuzzer ends: the figures of a long run at a glance.
struct KRunFigures
{
    KRun slowestInput;  // the fastest of an input's runs, for the slowest input
    double dSlowestRun; // any single run
    unsigned long long uInputs;
    unsigned long long uRerun; // inputs that ran late once at least
};
KRunFigures s_Figures = {{0, 0}, 0, 0, 0};

void PrintFigures()
{
    fprintf(stderr,
            "%s: %llu inputs, slowest input %.1f ms (%.1f ms of it waiting for a processor), "
            "slowest single run %.1f ms, %llu inputs run again for lateness\n",
            TARGET, s_Figures.uInputs, s_Figures.slowestInput.dElapsed,
            s_Figures.slowestInput.dWaited, s_Figures.dSlowestRun, s_Figures.uRerun);
}

void KeepFigures(const KRun& fastest, double dSlowest, int nRuns)
{
    s_Figures.uInputs++;
    if (fastest.dElapsed > s_Figures.slowestInput.dElapsed)
        s_Figures.slowestInput = fastest;
    s_Figures.dSlowestRun = dSlowest > s_Figures.dSlowestRun ? dSlowest : s_Figures.dSlowestRun;
    s_Figures.uRerun += nRuns > 1;
}

// One run of the input in a fresh state; returns how long DoBuffer took, in ms.
KRun TimedRun(const char* pszText)
{
    XLuaScript script;
    if (!script.Init(KD_LUA_PROFILE_SAFE))
        FuzzFail(TARGET, "the safe profile did not open");
    lua_State* L = script.GetLuaState();
    FuzzPrepareState(script);
    lua_pushcfunction(L, Nothing);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
    script.SetLimits(LIMITS);

    lua_pushinteger(L, 42);
    double dWaitedBefore = WaitedMs();
    double dStart = NowMs();
    script.DoBuffer(pszText, "fuzz");
    KRun run = {NowMs() - dStart, -1};
    double dWaitedAfter = WaitedMs();
    if (dWaitedBefore >= 0 && dWaitedAfter >= 0)
        run.dWaited = dWaitedAfter - dWaitedBefore;
    if (lua_gettop(L) != 1 || lua_tointeger(L, 1) != 42)
        FuzzFail(TARGET, "DoBuffer did not restore the stack");
    lua_pop(L, 1);
    // A fresh chunk runs, unless what the script keeps fills the cap.
    if (!script.DoBuffer("local t = {} for i = 1, 100 do t[i] = i end", "after"))
    {
        script.ReleaseAllFreeMemory();
        if (script.GetMemoryUse() + CAP_HELD_BY_SCRIPT < LIMITS.uMemoryBytes)
            FuzzFail(TARGET, "an ordinary chunk failed after the script");
    }
    script.Exit();
    FuzzKillSpawned();
    return run;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t uSize)
{
    static bool s_bQuiet = (FuzzQuietLog(), atexit(PrintFigures), true);
    (void)s_bQuiet;
    if (uSize > 16384)
        return 0;

    char* pszText = ExactCopy(reinterpret_cast<const char*>(pbyData), uSize);
    // The machine may be busy: a run can lose its processor near the deadline. An input is a
    // finding when it runs late every time.
    KRun fastest = {1e9, -1};
    double dSlowest = 0;
    int nRuns = 0;
    for (; nRuns < RUNS_WHEN_LATE && fastest.dElapsed > DEADLINE_MS + SLACK_MS; nRuns++)
    {
        KRun run = TimedRun(pszText);
        fastest = run.dElapsed < fastest.dElapsed ? run : fastest;
        dSlowest = run.dElapsed > dSlowest ? run.dElapsed : dSlowest;
    }
    KeepFigures(fastest, dSlowest, nRuns);
    if (fastest.dElapsed > DEADLINE_MS + SLACK_MS)
    {
        char szWhat[128];
        snprintf(szWhat, sizeof(szWhat),
                 "the run took %.1f ms, past its deadline of %u ms (%.1f ms of it waiting for a "
                 "processor)",
                 fastest.dElapsed, DEADLINE_MS, fastest.dWaited);
        FuzzFail(TARGET, szWhat);
    }
    free(pszText);
    return 0;
}
