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

// What the runs took, told when the fuzzer ends: the figures of a long run at a glance.
struct KRunFigures
{
    double dSlowestInput; // the fastest of an input's runs, for the slowest input
    double dSlowestRun;   // any single run
    unsigned long long uInputs;
    unsigned long long uRerun; // inputs that ran late once at least
};
KRunFigures s_Figures = {0, 0, 0, 0};

void PrintFigures()
{
    fprintf(stderr,
            "%s: %llu inputs, slowest input %.1f ms, slowest single run %.1f ms, %llu inputs run "
            "again for lateness\n",
            TARGET, s_Figures.uInputs, s_Figures.dSlowestInput, s_Figures.dSlowestRun,
            s_Figures.uRerun);
}

void KeepFigures(double dFastest, double dSlowest, int nRuns)
{
    s_Figures.uInputs++;
    s_Figures.dSlowestInput =
        dFastest > s_Figures.dSlowestInput ? dFastest : s_Figures.dSlowestInput;
    s_Figures.dSlowestRun = dSlowest > s_Figures.dSlowestRun ? dSlowest : s_Figures.dSlowestRun;
    s_Figures.uRerun += nRuns > 1;
}

// One run of the input in a fresh state; returns how long DoBuffer took, in ms.
double TimedRun(const char* pszText)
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
    double dStart = NowMs();
    script.DoBuffer(pszText, "fuzz");
    double dElapsed = NowMs() - dStart;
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
    return dElapsed;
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
    double dFastest = 1e9, dSlowest = 0;
    int nRuns = 0;
    for (; nRuns < RUNS_WHEN_LATE && dFastest > DEADLINE_MS + SLACK_MS; nRuns++)
    {
        double dElapsed = TimedRun(pszText);
        dFastest = dElapsed < dFastest ? dElapsed : dFastest;
        dSlowest = dElapsed > dSlowest ? dElapsed : dSlowest;
    }
    KeepFigures(dFastest, dSlowest, nRuns);
    if (dFastest > DEADLINE_MS + SLACK_MS)
    {
        char szWhat[96];
        snprintf(szWhat, sizeof(szWhat), "the run took %.1f ms, past its deadline of %u ms",
                 dFastest, DEADLINE_MS);
        FuzzFail(TARGET, szWhat);
    }
    free(pszText);
    return 0;
}
