// The main operations with memory running out at every allocation they make: the allocator
// grants N requests and refuses the next one (or every one after it), for N = 0, 1, 2, ...
// until the operation runs without a refusal. Every run must end in a success or in a failure
// result with a log line; never in a crash (a panic aborts the program), a leak (LeakSanitizer
// checks at exit) or a wrong stack height; and a state that saw a failure must still work.
//
// Operations marked 'm' in Script.h raise out of memory as the Lua API does: the host runs them
// inside a protected call, and so do these tests (bProtect). Every other operation runs bare.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "Script.h"
#include "faults/NewFaults.h"
#include "faults/TestAllocator.h"
#include "support/Backend.h"
#include "support/BoundClasses.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const long MAX_BUDGET = 20000;

// Counts log lines; the texts are not needed, and the sink allocates nothing under test.
std::atomic<int> g_nLogLines(0);
int g_nFailedChecks = 0;
char g_szLastLine[256];

void CountingSink(int nLevel, const char* pszText, void*)
{
    g_nLogLines++;
    if (nLevel == 3 && strncmp(pszText, "ZQLOG_FAILED_JUMP(", 18) == 0)
        g_nFailedChecks++;
    snprintf(g_szLastLine, sizeof(g_szLastLine), "%d: %s", nLevel, pszText);
}

// ---- the operations ------------------------------------------------------------------------

struct KEnv
{
    XLuaGroup* pGroup;
    XLuaScript* pScript;
    lua_State* L;
    KProbe* pProbe;
    unsigned char abyBuf[256];
    int nLen;
};

int NativeAdd(XLuaScript* pScript)
{
    int a = 0;
    int b = 0;
    pScript->ReadList(1, "dd", &a, &b);
    lua_pushinteger(pScript->GetLuaState(), a + b);
    return 1;
}

// Allocates inside the script's protected call: a new string.
int NativeJoin(XLuaScript* pScript)
{
    const char* pszA = NULL;
    const char* pszB = NULL;
    pScript->ReadList(1, "ss", &pszA, &pszB);
    pScript->PushStringF("%s%s", pszA, pszB);
    return 1;
}

const KSCRIPT_FUNCTION s_aNatives[] = {
    {"Add", &NativeAdd, NULL, "dd", NULL, NULL},
    {"Join", &NativeJoin, NULL, "ss", NULL, NULL},
};

const char* const PRELUDE =
    "function F(a, s, t) return a + #s + t[1] + t[2] + Native.Add(10, 20) end\n"
    "Api = { prefix = 'pre:' }\n"
    "function Api.G(self, s) return self.prefix .. Native.Join(s, '!') end\n"
    "v = { 1, 'two', { 3, x = 4 }, k = true, [10] = 2.5 }\n";

void SetUpNone(KEnv&) {}

void SetUpCalls(KEnv& env)
{
    env.pScript->RegisterTableFunctions("Native", s_aNatives, 2);
    env.pScript->DoBuffer(PRELUDE, "prelude");
}

void SetUpBinding(KEnv& env)
{
    SetUpCalls(env);
    KProbe::Register(env.L);
    env.pProbe->PushToLua(env.L);
    lua_setglobal(env.L, "obj");
}

// DoCall finds its function and arguments on the stack.
void SetUpDoCall(KEnv& env)
{
    SetUpCalls(env);
    lua_getglobal(env.L, "F");
    lua_pushinteger(env.L, 1);
    lua_pushstring(env.L, "ab");
    luaL_dostring(env.L, "return { 5, 6 }");
}

// A protected run has a stack of its own: the operation reads the value there.
int OpSaveValue(KEnv& env)
{
    env.pScript->GetGlobal("v");
    env.nLen = env.pScript->SaveValue2Buffer(env.abyBuf, sizeof(env.abyBuf), -1);
    env.pScript->PopStack(1);
    return env.nLen > 0;
}

void SetUpEncoded(KEnv& env)
{
    SetUpCalls(env);
    OpSaveValue(env);
}

void SetUpReadList(KEnv& env)
{
    luaL_dostring(env.L, "return 7, 'seven', { 1, 2 }");
}

void PushCallAgain(KEnv& env)
{
    lua_getglobal(env.L, "F");
    lua_pushinteger(env.L, 1);
    lua_pushstring(env.L, "ab");
    luaL_dostring(env.L, "return { 5, 6 }");
}

// A file whose run failed counts as loaded: a pass loads it again only once it is freed.
void FreeQueuedScripts(KEnv& env)
{
    env.pGroup->FreeScript("scripts/a.lua");
    env.pGroup->FreeScript("scripts/c.lua");
}

int OpLoadBuffer(KEnv& env)
{
    return env.pScript->LoadBuffer("local t = {} for i = 1, 10 do t[i] = i end return t", "chunk");
}

int OpDoBuffer(KEnv& env)
{
    return env.pScript->DoBuffer("t = {} for i = 1, 20 do t[i] = 'x' .. i end", "chunk");
}

int OpDoFile(KEnv& env)
{
    return env.pScript->DoFile("file.lua");
}

int OpDoCall(KEnv& env)
{
    return env.pScript->DoCall(1, 3);
}

int OpCallGlobal(KEnv& env)
{
    return env.pScript->CallGlobalFunction("F", 1, "ds{dd}", 1, "abc", 2, 3);
}

int OpCallTable(KEnv& env)
{
    return env.pScript->CallTableFunction("Api", "G", 1, "s", "xyz");
}

int OpCheckedNatives(KEnv& env)
{
    return env.pScript->DoBuffer("r = Native.Join('a', Native.Join('b', 'c')) .. Native.Add(1, 2)",
                                 "natives");
}

int OpRegisterNatives(KEnv& env)
{
    return env.pScript->RegisterTableFunctions("Native", s_aNatives, 2);
}

int OpRegisterClass(KEnv& env)
{
    return KProbe::Register(env.L);
}

int OpPushObj(KEnv& env)
{
    return env.pScript->PushObj(env.pProbe);
}

int OpPushCopy(KEnv& env)
{
    return env.pProbe->PushCopyToLua(env.L);
}

int OpPushList(KEnv& env)
{
    return env.pScript->PushList("dso{n{s}}", 1, "two", env.pProbe, 3.5, "four") == 4;
}

int OpMembers(KEnv& env)
{
    return env.pScript->DoBuffer("obj.int = 5 obj.name = 'n' x = obj.int d = obj.dword "
                                 "info = KProbe.GetDataInfo('int') s = tostring(obj)",
                                 "members");
}

int OpMethods(KEnv& env)
{
    return env.pScript->DoBuffer("local f = obj.Add s = f(obj, 3) + obj:Get()", "methods");
}

int OpCoroutineMethod(KEnv& env)
{
    return env.pScript->DoBuffer(
        "local co = coroutine.create(function(n) return obj:Add(n) end) "
        "local ok, v = coroutine.resume(co, 2) if not ok then error(v) end "
        "sum = v",
        "coroutine");
}

int OpLoadValue(KEnv& env)
{
    if (!env.pScript->LoadBuffer2Value(env.abyBuf, env.nLen))
        return 0;
    lua_setglobal(env.L, "w");
    return 1;
}

int OpReadList(KEnv& env)
{
    int n = 0;
    const char* psz = NULL;
    int a = 0;
    int b = 0;
    return env.pScript->ReadList(1, "ds{dd}", &n, &psz, &a, &b) == 3 &&
           env.pScript->CheckList(-3, "ds?") && n == 7 && b == 2;
}

int OpReport(KEnv& env)
{
    return XLuaScript::OutPutErrMsgF(env.L, "[script] report %s %d", "text", 5);
}

int OpCollect(KEnv& env)
{
    env.pScript->ReleaseAllFreeMemory();
    return 1;
}

int OpLoadScript(KEnv& env)
{
    return env.pGroup->LoadScript("scripts/a.lua");
}

// A loaded file runs again in its environment, after a copy of it is made.
void SetUpLoaded(KEnv& env)
{
    SetUpCalls(env);
    env.pGroup->LoadScript("scripts/a.lua");
}

// The plain table call: the function alone, no table as self.
int OpCallTableDot(KEnv& env)
{
    return env.pScript->CallTableFunctionDot("Native", "Join", 1, "ss", "a", "b");
}

int OpMeasure(KEnv& env)
{
    env.pScript->GetGlobal("v");
    luahost::serialised_size_result size = luahost::serialised_size(*env.pScript, -1);
    env.pScript->PopStack(1);
    return size.bytes > 0 && size.buffer >= size.bytes;
}

int OpLoadDirectory(KEnv& env)
{
    return env.pGroup->LoadScriptInDirectory("scripts/", 0, 1);
}

int OpLoadScriptTable(KEnv& env)
{
    int bQueued = env.pGroup->SetLoadScript("scripts/c.lua");
    bQueued = env.pGroup->SetLoadScript("scripts/a.lua") && bQueued;
    env.pGroup->LoadScriptTable();
    return bQueued;
}

struct KCase
{
    const char* pszName;
    void (*pfnSetUp)(KEnv& env);
    int (*pfnOp)(KEnv& env);
    int bProtect;                      // marked 'm' or 'e': the host runs it protected
    int nPushed;                       // stack change on success
    int nFailPushed;                   // stack change on a failure result
    const char* pszCheck;              // Lua expression true after a success, or NULL
    int bCxx;                          // also run with C++ allocations failing
    void (*pfnBeforeRetry)(KEnv& env); // makes the operation repeatable, or NULL
};

const KCase s_aCases[] = {
    {"LoadBuffer", SetUpNone, OpLoadBuffer, 0, 1, 0, NULL, 0, NULL},
    {"DoBuffer", SetUpNone, OpDoBuffer, 0, 0, 0, "t[20] == 'x20'", 0, NULL},
    {"DoFile", SetUpNone, OpDoFile, 0, 0, 0, "fileval == 'abc42'", 0, NULL},
    {"DoCall", SetUpDoCall, OpDoCall, 0, -3, -4, NULL, 0, PushCallAgain},
    {"CallGlobalFunction", SetUpCalls, OpCallGlobal, 1, 1, 0, NULL, 0, NULL},
    {"CallTableFunction", SetUpCalls, OpCallTable, 1, 1, 0, NULL, 0, NULL},
    {"CallTableFunctionDot", SetUpCalls, OpCallTableDot, 1, 1, 0, NULL, 0, NULL},
    {"CheckedNatives", SetUpCalls, OpCheckedNatives, 0, 0, 0, "r == 'abc3'", 0, NULL},
    {"RegisterTableFunctions", SetUpNone, OpRegisterNatives, 1, 0, 0, "Native.Add ~= nil", 0, NULL},
    {"RegisterClass", SetUpNone, OpRegisterClass, 0, 0, 0, "KProbe.GetDataInfo ~= nil", 0, NULL},
    {"PushObj", SetUpBinding, OpPushObj, 1, 1, 1, NULL, 0, NULL},
    {"PushCopyToLua", SetUpBinding, OpPushCopy, 1, 1, 0, NULL, 0, NULL},
    {"PushList", SetUpBinding, OpPushList, 1, 4, 0, NULL, 0, NULL},
    {"MemberAccess", SetUpBinding, OpMembers, 0, 0, 0, "x == 5 and info.Type == 'Integer'", 0,
     NULL},
    {"Methods", SetUpBinding, OpMethods, 0, 0, 0, "s == 2 * obj.int", 0, NULL},
    {"CoroutineMethod", SetUpBinding, OpCoroutineMethod, 0, 0, 0, "sum == obj.int", 0, NULL},
    {"SaveValue2Buffer", SetUpCalls, OpSaveValue, 1, 0, 0, NULL, 0, NULL},
    {"serialised_size", SetUpCalls, OpMeasure, 1, 0, 0, NULL, 0, NULL},
    {"LoadBuffer2Value", SetUpEncoded, OpLoadValue, 1, 0, 0, "w[3].x == 4 and w[10] == 2.5 and w.k",
     0, NULL},
    {"ReadList", SetUpReadList, OpReadList, 0, 0, 0, NULL, 0, NULL},
    {"OutPutErrMsgF", SetUpNone, OpReport, 0, 0, 0, NULL, 0, NULL},
    {"ReleaseAllFreeMemory", SetUpCalls, OpCollect, 0, 0, 0, "F ~= nil", 0, NULL},
    {"LoadScript", SetUpCalls, OpLoadScript, 0, 0, 0, "a_count ~= nil", 0, NULL},
    {"LoadScriptAgain", SetUpLoaded, OpLoadScript, 0, 0, 0, "a_count >= 2", 0, NULL},
    {"LoadScriptInDirectory", SetUpCalls, OpLoadDirectory, 0, 0, 0,
     "b_value == 'from a' and c_sum == 5", 1, NULL},
    {"LoadScriptTable", SetUpCalls, OpLoadScriptTable, 0, 0, 0, "a_count ~= nil and c_sum == 5", 1,
     FreeQueuedScripts},
};

// ---- running one operation at one budget --------------------------------------------------

enum KFaultKind
{
    FAULT_LUA,
    FAULT_CXX,
};

struct KParam
{
    int nCase;
    KFaultKind eKind;
    int bPersistent;
};

void Arm(KFaultKind eKind, long nAllowed, int bPersistent)
{
    if (eKind == FAULT_LUA)
        LuaTestFailAllocations(nAllowed, bPersistent);
    else
        FailNewAfter(nAllowed, bPersistent);
}

long Disarm(KFaultKind eKind)
{
    long nRefused = eKind == FAULT_LUA ? LuaTestRefusedAllocations() : RefusedNews();
    LuaTestFailAllocations(-1, 0);
    FailNewAfter(-1, 0);
    return nRefused;
}

// The protected run: index 1 is this record, so heights are taken around the operation.
struct KProtectedRun
{
    const KCase* pCase;
    KEnv* pEnv;
    int nRet;
    int nGrowth;
};

int RunProtectedBody(lua_State* L)
{
    KProtectedRun* pRun = static_cast<KProtectedRun*>(lua_touserdata(L, 1));
    int nTop = lua_gettop(L);
    pRun->nRet = pRun->pCase->pfnOp(*pRun->pEnv);
    pRun->nGrowth = lua_gettop(L) - nTop;
    return 0;
}

// Runs the operation once; returns its result, or -1 when (protected) it raised. nGrowth gets the
// stack change.
int RunOp(const KCase& c, KEnv& env, int& nGrowth)
{
    if (!c.bProtect)
    {
        int nTop = lua_gettop(env.L);
        int nRet = c.pfnOp(env);
        nGrowth = lua_gettop(env.L) - nTop;
        return nRet;
    }
    KProtectedRun run = {&c, &env, 0, 0};
    int nTop = lua_gettop(env.L);
    int nStatus = lua_cpcall(env.L, RunProtectedBody, &run);
    if (nStatus != 0)
    {
        // Only memory may run out here: anything else is a fault of the library's.
        EXPECT_EQ(nStatus, LUA_ERRMEM) << lua_tostring(env.L, -1);
        lua_pop(env.L, 1);
        nGrowth = lua_gettop(env.L) - nTop;
        return -1;
    }
    nGrowth = run.nGrowth;
    return run.nRet;
}

bool Holds(lua_State* L, const char* pszCheck)
{
    std::string strCode = std::string("return ") + pszCheck;
    return RunLua(L, strCode.c_str()) == "true";
}

class FaultInjection : public ::testing::TestWithParam<KParam>
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new TempDir();
        s_pDir->Write("file.lua", "fileval = 'abc' .. 42");
        s_pDir->Write("scripts/a.lua", "value = 'from a'\n_G.a_count = (a_count or 0) + 1\n");
        s_pDir->Write("scripts/b.lua", "local a = Import('scripts/a.lua')\n"
                                       "_G.b_value = a and a.value\n"
                                       "Require('scripts/c.lua')\n");
        s_pDir->Write("scripts/c.lua", "_G.c_sum = Native.Add(2, 3)\n");
        s_pDir->Write("scripts/readme.txt", "not a script");
    }
    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = NULL;
    }

    void SetUp() override
    {
        m_pszOldDir = getcwd(NULL, 0);
        ASSERT_EQ(chdir(s_pDir->Path().c_str()), 0);
        SetLogSink(CountingSink, NULL);
    }
    void TearDown() override
    {
        SetLogSink(NULL, NULL);
        EXPECT_EQ(chdir(m_pszOldDir), 0);
        free(m_pszOldDir);
    }

    // One budget: a fresh group, the set-up, the operation with nAllowed requests granted, then
    // the checks. Returns whether a request was refused.
    bool RunAtBudget(const KCase& c, const KParam& param, long nAllowed)
    {
        XLuaGroup group;
        KProbe probe;
        KEnv env = {&group, group.GetScript(), group.GetScript()->GetLuaState(), &probe, {}, 0};
        c.pfnSetUp(env);
        int nTop = lua_gettop(env.L);
        g_nLogLines = 0;

        int nGrowth = 0;
        Arm(param.eKind, nAllowed, param.bPersistent);
        int nRet = RunOp(c, env, nGrowth);
        long nRefused = Disarm(param.eKind);

        std::string strWhere = std::string(c.pszName) + " at budget " + std::to_string(nAllowed);
        if (nRet == 1)
            EXPECT_EQ(nGrowth, c.nPushed) << strWhere;
        else if (nRet == 0)
            EXPECT_EQ(nGrowth, c.nFailPushed) << strWhere;
        else
            EXPECT_EQ(nGrowth, 0) << strWhere << ": the raise left values";
        lua_settop(env.L, nTop);
        int nLogLines = g_nLogLines;
        if (nRet == 1 && (!c.pszCheck || Holds(env.L, c.pszCheck)))
            return nRefused > 0;

        // A failure: reported (a protected run's raise is the report), caused by the refusal, and
        // the state still works: the operation succeeds once memory is back.
        if (nRet != -1)
        {
            EXPECT_GT(nLogLines, 0) << strWhere << ": a failure without a log line";
        }
        EXPECT_GT(nRefused, 0) << strWhere << ": failed with memory to spare, " << g_szLastLine;
        if (c.pfnBeforeRetry)
            c.pfnBeforeRetry(env);
        nTop = lua_gettop(env.L);
        EXPECT_EQ(RunOp(c, env, nGrowth), 1) << strWhere << ": retry failed, " << g_szLastLine;
        lua_settop(env.L, nTop);
        if (c.pszCheck)
        {
            EXPECT_TRUE(Holds(env.L, c.pszCheck)) << strWhere << ": " << c.pszCheck;
        }
        return nRefused > 0;
    }

    static TempDir* s_pDir;
    char* m_pszOldDir = NULL;
};

TempDir* FaultInjection::s_pDir = NULL;

TEST_P(FaultInjection, EveryAllocationMayFail)
{
    const KParam& param = GetParam();
    const KCase& c = s_aCases[param.nCase];
    long n = 0;
    for (; n < MAX_BUDGET; n++)
        if (!RunAtBudget(c, param, n) || HasFailure())
            break;
    EXPECT_LT(n, MAX_BUDGET) << c.pszName << " never ran to its end";
}

std::vector<KParam> AllParams()
{
    std::vector<KParam> vecParams;
    for (int i = 0; i < static_cast<int>(sizeof(s_aCases) / sizeof(s_aCases[0])); i++)
        for (int bPersistent = 0; bPersistent <= 1; bPersistent++)
        {
            vecParams.push_back({i, FAULT_LUA, bPersistent});
            if (s_aCases[i].bCxx)
                vecParams.push_back({i, FAULT_CXX, bPersistent});
        }
    return vecParams;
}

std::string ParamName(const ::testing::TestParamInfo<KParam>& info)
{
    return std::string(s_aCases[info.param.nCase].pszName) +
           (info.param.eKind == FAULT_LUA ? "_Lua" : "_Cxx") +
           (info.param.bPersistent ? "_Persistent" : "_Once");
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjection, ::testing::ValuesIn(AllParams()), ParamName);

// ---- opening states ------------------------------------------------------------------------

// Counts the requests that grow memory in *pvBudget[0] and refuses the one numbered pvBudget[1]
// (none when negative), as the test allocator counts and refuses them.
void* CountGrowths(void* pvBudget, void* pvBlock, size_t uOldSize, size_t uNewSize)
{
    long* pnBudget = static_cast<long*>(pvBudget);
    if (uNewSize == 0)
    {
        free(pvBlock);
        return NULL;
    }
    if (uNewSize > uOldSize && pnBudget[0]++ == pnBudget[1])
        return NULL;
    return realloc(pvBlock, uNewSize);
}

// Debian's LuaJIT 2.1 snapshot crashes inside lua_newstate when some of the allocations
// lua_newstate makes itself fail (it closes the half-made state; fixed upstream). True for the
// budgets that refuse one of those: each is tried once in a child process. PUC Lua fails them
// all cleanly, and the state tests try every budget.
bool CrashesInNewState(long nBudget)
{
    static std::vector<bool> s_vecCrashes;
    if (!IS_LUAJIT)
        return false;
    if (s_vecCrashes.empty())
    {
        long anCount[2] = {0, -1};
        lua_close(lua_newstate(CountGrowths, anCount));
        for (long n = 0; n < anCount[0]; n++)
        {
            pid_t pid = fork();
            if (pid == 0)
            {
                int nNull = open("/dev/null", O_WRONLY); // the crash report is expected
                dup2(nNull, STDERR_FILENO);
                long anBudget[2] = {0, n};
                lua_newstate(CountGrowths, anBudget); // a state it made is left to the exit
                _exit(0);
            }
            int nStatus = 0;
            waitpid(pid, &nStatus, 0);
            s_vecCrashes.push_back(!WIFEXITED(nStatus));
            if (!WIFEXITED(nStatus))
                fprintf(stderr,
                        "LuaJIT: budget %ld skipped: Debian's LuaJIT crashes in lua_newstate when "
                        "that allocation fails\n",
                        n);
        }
    }
    return nBudget < static_cast<long>(s_vecCrashes.size()) && s_vecCrashes[nBudget];
}

class StateFaults : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { SetLogSink(CountingSink, NULL); }
    void TearDown() override { SetLogSink(NULL, NULL); }
};

// Init fails cleanly at every allocation: no state is left, a failed check is logged, and the
// next Init gives a complete state.
TEST_P(StateFaults, Init)
{
    for (long n = 0; n < MAX_BUDGET; n++)
    {
        if (CrashesInNewState(n))
            continue;
        XLuaScript script;
        g_nFailedChecks = 0;
        LuaTestFailAllocations(n, GetParam());
        int nRet = script.Init();
        long nRefused = Disarm(FAULT_LUA);
        if (nRet == 0)
        {
            EXPECT_EQ(script.GetLuaState(), nullptr) << n;
            EXPECT_EQ(g_nFailedChecks, 1) << n;
            ASSERT_EQ(script.Init(), 1) << n;
        }
        lua_State* L = script.GetLuaState();
        ASSERT_NE(L, nullptr) << n;
        EXPECT_EQ(XLuaScript::GetThis(L), &script) << n;
        EXPECT_EQ(RunLua(L, "return string.rep('a', 3) .. #debug.traceback()") != "", true);
        EXPECT_EQ(script.DoBuffer("error('x')", "handler"), 0) << n; // the kept handler works
        EXPECT_EQ(lua_gettop(L), 0) << n;
        // Closing a state whose io library was cut short must leave the standard streams open.
        ASSERT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << n;
        ASSERT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << n;
        ASSERT_NE(fcntl(STDERR_FILENO, F_GETFD), -1) << n;
        if (nRefused == 0)
            return;
    }
    FAIL() << "Init never ran to its end";
}

// The same for the safe profile: a state that opened has every removal made.
TEST_P(StateFaults, InitSafeProfile)
{
    for (long n = 0; n < MAX_BUDGET; n++)
    {
        if (CrashesInNewState(n))
            continue;
        XLuaScript script;
        g_nFailedChecks = 0;
        LuaTestFailAllocations(n, GetParam());
        int nRet = script.Init(KD_LUA_PROFILE_SAFE);
        long nRefused = Disarm(FAULT_LUA);
        if (nRet == 0)
        {
            EXPECT_EQ(script.GetLuaState(), nullptr) << n;
            EXPECT_EQ(g_nFailedChecks, 1) << n;
            ASSERT_EQ(script.Init(KD_LUA_PROFILE_SAFE), 1) << n;
        }
        lua_State* L = script.GetLuaState();
        ASSERT_NE(L, nullptr) << n;
        EXPECT_EQ(RunLua(L, "return io == nil and debug == nil and os.exit == nil and "
                            "dofile == nil and string.dump == nil and package.loadlib == nil"),
                  "true")
            << n;
        EXPECT_EQ(script.DoBuffer("error('x')", "handler"), 0) << n;
        EXPECT_EQ(lua_gettop(L), 0) << n;
        if (nRefused == 0)
            return;
    }
    FAIL() << "Init never ran to its end";
}

// The cap sits above the test allocator: both refuse, and the state recovers from either.
TEST_P(StateFaults, MemoryCapOverTheTestAllocator)
{
    XLuaScript script(1);
    ASSERT_EQ(script.SetLimits({0, 0, 2 << 20}), 1);
    EXPECT_EQ(script.DoBuffer("local t = {} while true do t[#t + 1] = {} end", "bomb"), 0);
    EXPECT_LE(script.GetMemoryPeak(), static_cast<size_t>(2 << 20));
    LuaTestFailAllocations(10, GetParam());
    script.DoBuffer("local t = {} for i = 1, 100 do t[i] = {} end", "refused");
    Disarm(FAULT_LUA);
    EXPECT_EQ(script.DoBuffer("local t = {} for i = 1, 10000 do t[i] = {} end", "after"), 1);
    EXPECT_EQ(script.GetMemoryUse(),
              static_cast<size_t>(lua_gc(script.GetLuaState(), LUA_GCCOUNT, 0)) * 1024 +
                  lua_gc(script.GetLuaState(), LUA_GCCOUNTB, 0));
}

TEST_P(StateFaults, GroupSetup)
{
    for (long n = 0; n < MAX_BUDGET; n++)
    {
        if (CrashesInNewState(n))
            continue;
        g_nFailedChecks = 0;
        LuaTestFailAllocations(n, GetParam());
        XLuaGroup group;
        long nRefused = Disarm(FAULT_LUA);
        if (!group.GetScript()->GetLuaState())
        {
            EXPECT_EQ(g_nFailedChecks, 1) << n;
            ASSERT_EQ(group.Setup(), 1) << n;
        }
        lua_State* L = group.GetScript()->GetLuaState();
        ASSERT_NE(L, nullptr) << n;
        EXPECT_EQ(XLuaGroup::GetThis(L), &group) << n;
        EXPECT_EQ(RunLua(L, "return type(Require) .. type(Import) .. type(Log)"),
                  "'functionfunctionfunction'")
            << n;
        if (nRefused == 0)
            return;
    }
    FAIL() << "Setup never ran to its end";
}

INSTANTIATE_TEST_SUITE_P(Faults, StateFaults, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(info.param ? "Persistent" : "Once"); });
} // namespace
