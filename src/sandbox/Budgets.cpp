// Instruction and time budgets of host entries: a count hook charges the instructions run and
// reads the clock, and raises once a budget ran out.
//
// A script cannot outlast a spent budget under pcall: from then on the hook of each thread that
// meets it runs on every instruction and raises again, so each pcall that caught the error
// ends at the next instruction after it, until the error reaches the host. The message
// handler of xpcall is skipped for it (BudgetedXpcall): Lua runs a handler of an error raised
// in a hook with hooks off, where it could loop for ever.
#include "sandbox/Budgets.h"

#include <time.h>

#include <algorithm>

#include "Script.h"
#include "core/StateBlock.h"
#include "platform/FailedCheck.h"
#include "sandbox/Profiles.h"
#include "core/CallDepth.h"

#if defined(LUAHOST_LUAJIT)
#include <luajit.h>
#endif

namespace
{
// Instructions between two runs of the hook: rare enough to cost little, often enough that a
// time budget ends within a few microseconds of its deadline.
const int HOOK_STRIDE = 1000;
// With a time budget an entry starts with runs this close and lets them grow apart while
// instructions are quick. An instruction can be slow: comparing or joining two long strings
// does C work of the memory cap's size. Between two runs the hook lets no more than about
// HOOK_INTERVAL_NS pass, once it has seen how long the instructions take.
const int HOOK_STRIDE_START = 16;
const long long HOOK_INTERVAL_NS = 500000;

enum
{
    EXHAUSTED_NONE = 0,
    EXHAUSTED_INSTRUCTIONS = 1,
    EXHAUSTED_TIME = 2,
};

long long NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool Budgeted(const KStateBlock* pBlock)
{
    return pBlock->Budget.uInstructionLimit || pBlock->Budget.uTimeLimitMs;
}

// Returns the time read, or 0 without a time budget.
long long Charge(KStateBlock* pBlock, long long nInstructions)
{
    if (pBlock->Budget.nExhausted)
        return 0;
    if (pBlock->Budget.uInstructionLimit)
    {
        pBlock->Budget.nInstructionsLeft -= nInstructions;
        if (pBlock->Budget.nInstructionsLeft <= 0)
            pBlock->Budget.nExhausted = EXHAUSTED_INSTRUCTIONS;
    }
    if (!pBlock->Budget.uTimeLimitMs)
        return 0;
    long long nNow = NowNs();
    if (nNow >= pBlock->Budget.nDeadlineNs)
        pBlock->Budget.nExhausted = EXHAUSTED_TIME;
    return nNow;
}

// While Lua holds large blocks, the stride stays short enough that this many bytes of them,
// compared or joined once per instruction, take no more than a few milliseconds.
const long long LARGE_BYTES_PER_STRIDE = 64LL << 20;

// The longest stride the large blocks Lua holds allow.
long long MaxStride(const KStateBlock* pBlock)
{
    if (pBlock->Memory.uLargeBytes <= LARGE_BYTES_PER_STRIDE / HOOK_STRIDE)
        return HOOK_STRIDE;
    long long nMax = LARGE_BYTES_PER_STRIDE / static_cast<long long>(pBlock->Memory.uLargeBytes);
    return nMax > 1 ? nMax : 1;
}

// The stride for the hook's next run: shorter when the last ones took longer than
// HOOK_INTERVAL_NS, longer (up to HOOK_STRIDE, less while large blocks are held) while they
// were quick.
int NextStride(KStateBlock* pBlock, long long nNow)
{
    long long nMax = MaxStride(pBlock);
    long long nElapsed = nNow - pBlock->Budget.nLastHookNs;
    pBlock->Budget.nLastHookNs = nNow;
    long long nStride = pBlock->Budget.nHookStride;
    if (nElapsed > HOOK_INTERVAL_NS)
        nStride = nStride * HOOK_INTERVAL_NS / nElapsed;
    else if (nElapsed < HOOK_INTERVAL_NS / 2)
        nStride *= 2;
    if (nStride > nMax)
        nStride = nMax;
    if (nStride < 1)
        nStride = 1;
    if (pBlock->Budget.uInstructionLimit &&
        nStride > static_cast<long long>(pBlock->Budget.uInstructionLimit))
        nStride = static_cast<long long>(pBlock->Budget.uInstructionLimit);
    return static_cast<int>(nStride);
}

void BudgetHook(lua_State* L, lua_Debug* pDebug);

// From now on this thread raises on every instruction. The message names the budget and the
// script position: nLevel 0 inside the hook, which runs in the frame of the Lua function, 1 in
// a C function that scripts called.
int RaiseExhausted(lua_State* L, const KStateBlock* pBlock, int nLevel)
{
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    luaL_where(L, nLevel);
    lua_pushstring(L, pBlock->Budget.nExhausted == EXHAUSTED_TIME ? "time limit reached"
                                                                  : "instruction limit reached");
    lua_concat(L, 2);
    return lua_error(L);
}

void BudgetHook(lua_State* L, lua_Debug* /*pDebug*/)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock || !pBlock->nEntryDepth || !Budgeted(pBlock))
        return;
    if (!pBlock->Budget.nExhausted)
    {
        int nCount = lua_gethookcount(L);
        long long nNow = Charge(pBlock, nCount);
        if (!pBlock->Budget.nExhausted)
        {
            if (nNow)
                pBlock->Budget.nHookStride = NextStride(pBlock, nNow);
            // A thread left raising by an earlier entry goes back to the stride too.
            if (nCount != pBlock->Budget.nHookStride)
                lua_sethook(L, BudgetHook, LUA_MASKCOUNT, pBlock->Budget.nHookStride);
            return;
        }
    }
    RaiseExhausted(L, pBlock, 0);
}

// nNowNs: the time, when the caller read it already (0: read here when needed).
void InstallHook(lua_State* L, KStateBlock* pBlock, long long nNowNs = 0)
{
    int nStride = HOOK_STRIDE;
    if (pBlock->Budget.uTimeLimitMs)
        nStride = static_cast<int>(std::min<long long>(HOOK_STRIDE_START, MaxStride(pBlock)));
    if (pBlock->Budget.uInstructionLimit &&
        pBlock->Budget.uInstructionLimit < static_cast<unsigned>(nStride))
        nStride = static_cast<int>(pBlock->Budget.uInstructionLimit);
    pBlock->Budget.nHookStride = nStride;
    pBlock->Budget.nLastHookNs = pBlock->Budget.uTimeLimitMs ? (nNowNs ? nNowNs : NowNs()) : 0;
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, nStride);
}

void StartBudget(lua_State* L, KStateBlock* pBlock)
{
    pBlock->Budget.nExhausted = EXHAUSTED_NONE;
    pBlock->Budget.uPendingWork = 0;
    pBlock->Budget.nInstructionsLeft = static_cast<long long>(pBlock->Budget.uInstructionLimit);
    long long nNow = pBlock->Budget.uTimeLimitMs ? NowNs() : 0;
    if (pBlock->Budget.uTimeLimitMs)
        pBlock->Budget.nDeadlineNs =
            nNow + static_cast<long long>(pBlock->Budget.uTimeLimitMs) * 1000000LL;
    // Set again on every entry: it starts the count afresh, and puts the hook back where the
    // host or a script with the debug library replaced it.
    InstallHook(L, pBlock, nNow);
}

// How long past its deadline an entry may go on collecting what its script left.
const long long COLLECT_SLACK_NS = 2000000;

int CollectGarbage(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// A full collection in steps (the cycle under way, then a whole one, as LUA_GCCOLLECT does)
// that stops at nStopNs; bDone tells whether it got through.
struct KSteppedCollection
{
    long long nStopNs;
    int bDone;
};

// One step of the collector cannot be cut: it traverses a whole table, or runs the atomic
// phase over everything marked again. The clock is read after every step, and a step starts
// only while the longest one seen so far still fits before the stop, so that a loaded machine
// or a heap of a few large tables does not carry the collection far past it.
int CollectUntil(lua_State* L)
{
    KSteppedCollection* pCollection = static_cast<KSteppedCollection*>(lua_touserdata(L, 1));
    long long nNow = NowNs();
    long long nLongest = 0;
    for (int nCycles = 0; nCycles < 2;)
    {
        if (nNow + nLongest >= pCollection->nStopNs)
            return 0;
        nCycles += lua_gc(L, LUA_GCSTEP, 0);
        long long nThen = nNow;
        nNow = NowNs();
        nLongest = std::max(nLongest, nNow - nThen);
    }
    pCollection->bDone = 1;
    return 0;
}

// A script that hit the cap leaves its garbage behind, and Lua 5.1 collects only when its own
// threshold is passed: that may lie above the cap, and every later call would then fail too.
// The collection is the library's own work and needs a little memory (the protected call, the
// string table's smaller block): the cap is lifted while it runs. With nStopNs, the collection
// stops then, and the next entry finishes it (a time limit is the time of the host's call).
void CollectAfterCapHit(lua_State* L, KStateBlock* pBlock, long long nStopNs = 0)
{
    size_t uCap = pBlock->Memory.uMemoryCap;
    size_t uPeak = pBlock->Memory.uMemoryPeak;
    pBlock->Memory.uMemoryCap = 0;
    KSteppedCollection collection = {nStopNs, 0};
    if (lua_cpcall(L, nStopNs ? CollectUntil : CollectGarbage, &collection) != 0)
        lua_pop(L, 1);
    pBlock->Budget.bCollectPending = nStopNs && !collection.bDone;
    pBlock->Memory.uMemoryCap = uCap;
    pBlock->Memory.bMemoryCapHit = 0;
    pBlock->Memory.uMemoryUsed = LuaMemoryCount(L);
    // The peak tells what scripts held: the few bytes the collection borrowed do not count.
    pBlock->Memory.uMemoryPeak =
        uPeak > pBlock->Memory.uMemoryUsed ? uPeak : pBlock->Memory.uMemoryUsed;
}

// The message handler BudgetedXpcall installs: the script's handler, upvalue 1, unless a budget
// ran out.
int GuardedHandler(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (pBlock && pBlock->Budget.nExhausted)
        return lua_settop(L, 1), 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// Replaces the base library's xpcall, a raw read and store: a metatable on the globals must not
// see them; and the standard functions whose work scripts control by ones that charge it.
int InstallBudgetedFunctions(lua_State* L)
{
    luahost::charge_library_work(L);
    lua_pushliteral(L, "xpcall");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_iscfunction(L, -1))
        return 0;
    lua_pushliteral(L, "xpcall");
    lua_pushcfunction(L, BudgetedXpcall);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}
} // namespace

void LookAtDeadline(KStateBlock* pBlock)
{
    pBlock->Memory.uGrowthSinceLook = 0;
    if (!pBlock->nEntryDepth || pBlock->Budget.nExhausted || !pBlock->pMain ||
        !pBlock->Budget.uTimeLimitMs)
        return;
    // Setting the hook only writes the state's fields (a signal handler may do it): the hook
    // then finds the deadline passed and raises, where raising is safe. On PUC Lua a coroutine
    // running now has a hook of its own, which meets the deadline at its own stride.
    if (NowNs() >= pBlock->Budget.nDeadlineNs)
        lua_sethook(pBlock->pMain, BudgetHook, LUA_MASKCOUNT, 1);
}

void ShortenStrideForLargeBlocks(KStateBlock* pBlock)
{
    if (!pBlock->nEntryDepth || pBlock->Budget.nExhausted || !pBlock->pMain)
        return;
    long long nMax = MaxStride(pBlock);
    if (nMax >= pBlock->Budget.nHookStride)
        return;
    pBlock->Budget.nHookStride = static_cast<int>(nMax);
    lua_sethook(pBlock->pMain, BudgetHook, LUA_MASKCOUNT, pBlock->Budget.nHookStride);
}

void CollectPendingGarbage(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock || !pBlock->Budget.bCollectPending || pBlock->nEntryDepth)
        return;
    // Under a time limit a host call must end soon after it: before a compile, which no budget
    // bounds, the collection goes on for as long as it may go on past a deadline; the entry
    // that runs the chunk finishes it.
    CollectAfterCapHit(L, pBlock, pBlock->Budget.uTimeLimitMs ? NowNs() + COLLECT_SLACK_NS : 0);
}

void StartHostEntry(lua_State* L, KStateBlock* pBlock)
{
    StartBudget(L, pBlock);
    // What the last entry left uncollected at its time limit is collected before this entry's
    // script runs, within this entry's time: what it takes, the script does not get.
    if (pBlock->Budget.bCollectPending)
        CollectAfterCapHit(L, pBlock, pBlock->Budget.uTimeLimitMs ? pBlock->Budget.nDeadlineNs : 0);
}

void FinishHostEntry(lua_State* L, KStateBlock* pBlock)
{
    // A script its budget stopped may have left its garbage just below the cap: collected too,
    // so that the next call does not fail for memory the script no longer holds.
    if (pBlock->Memory.bMemoryCapHit || (pBlock->Budget.nExhausted && pBlock->Memory.uMemoryCap))
        CollectAfterCapHit(
            L, pBlock,
            pBlock->Budget.uTimeLimitMs ? pBlock->Budget.nDeadlineNs + COLLECT_SLACK_NS : 0);
    if (pBlock->Budget.nExhausted)
    {
        pBlock->Budget.nExhausted = EXHAUSTED_NONE;
        InstallHook(L, pBlock);
    }
}

void BudgetThread(lua_State* pThread, KStateBlock* pBlock)
{
    if (pBlock && Budgeted(pBlock))
        lua_sethook(pThread, BudgetHook, LUA_MASKCOUNT,
                    pBlock->Budget.nHookStride ? pBlock->Budget.nHookStride : HOOK_STRIDE);
}

void ChargeScriptWork(lua_State* L, int nSteps)
{
    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock || !pBlock->nEntryDepth || !Budgeted(pBlock))
        return;
    Charge(pBlock, nSteps);
    if (pBlock->Budget.nExhausted)
        RaiseExhausted(L, pBlock, 1);
}

int BudgetedXpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushcclosure(L, GuardedHandler, 1);
    lua_insert(L, 1);
    // A protected call from C: on LuaJIT each one nests C frames, which no limit of Lua's
    // counts.
    LUAHOST_ENTER_NATIVE(L);
    int nStatus = lua_pcall(L, 0, LUA_MULTRET, 1);
    LUAHOST_LEAVE_NATIVE(L);
    lua_pushboolean(L, nStatus == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

int XLuaScript::SetLimits(const KLuaLimits& limits)
{
    lua_State* L = m_pLuaState;
    if (!L)
        return LUAHOST_FAILED_CHECK(m_pLuaState), 0;
    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock)
        return 0;
    if (pBlock->Budget.bCollectPending)
        CollectAfterCapHit(L, pBlock);
    pBlock->Memory.uMemoryUsed = LuaMemoryCount(L);
    pBlock->Memory.uMemoryCap = limits.uMemoryBytes;
    pBlock->Budget.uInstructionLimit = limits.uInstructions;
    pBlock->Budget.uTimeLimitMs = limits.uMilliseconds;
    pBlock->Budget.pfnStartEntry = Budgeted(pBlock) ? StartHostEntry : NULL;
    pBlock->Budget.pfnFinishEntry = FinishHostEntry;
    pBlock->Budget.pfnLookAtDeadline = LookAtDeadline;
    pBlock->Budget.pfnShortenStride = ShortenStrideForLargeBlocks;
    if (!Budgeted(pBlock))
    {
        if (lua_gethook(L) == BudgetHook)
            lua_sethook(L, NULL, 0, 0);
        return 1;
    }
    InstallHook(L, pBlock);
#if defined(LUAHOST_LUAJIT)
    // Compiled code runs no count hook: a budgeted state runs on the interpreter.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
#endif
    // Without these stores the budget still holds; only a script's xpcall handler could then
    // run unbounded after the budget ran out, and a standard function's work go uncharged.
    if (lua_cpcall(L, InstallBudgetedFunctions, NULL) != 0)
        lua_pop(L, 1);
    return 1;
}
