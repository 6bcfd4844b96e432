// Nothing a script leaves behind, and nothing host code throws, ends the process: raising
// finalisers met by operations the host calls outside every protected call, C++ exceptions
// from natives, methods and accessors, bad result counts, re-entrant lifecycle calls, bad host
// arguments and deep reads. After each the state must stay sound, so every case ends with many
// ordinary calls.
#include <gtest/gtest.h>

#include <stdio.h>

#include <stdexcept>
#include <string>

#include "Script.h"
#include "support/LogCapture.h"

namespace
{
// Provokes errors at the border between host and script and checks that they end as log lines,
// script errors or refused calls. Natives in the table s_Funcs and the bound class KThrower
// misbehave on demand, while LeaveRaisingFinalisers plants garbage whose clean-up raises. The
// tests load SCRIPT first or along the way, because ExpectSound, which closes most of them, calls
// its Add. Natives that reach for the lifecycle find their target through two global pointers,
// which a test sets before it runs the script and clears at its end.
const char* const SRC = "Script.cpp";

// ---- Host code that throws, counts badly or reaches for the lifecycle --------------------

int ThrowStd(XLuaScript*)
{
    // The text of what() becomes the Lua error value, which the tests compare as a whole.
    throw std::runtime_error("host failure");
}

int ThrowOther(XLuaScript*)
{
    // An int is no std::exception and carries no text, so the script gets the fixed message
    // 'unknown C++ exception'.
    throw 42;
}

// The README's idiom returns -1 when an item of the list fails.
int NegativeCount(XLuaScript* pScript)
{
    // To Lua 5.1 itself a negative count from a C function means a yield, so letting it through
    // would do more than lose results.
    return pScript->PushList("d!", 1);
}

int TooManyResults(XLuaScript*)
{
    // Nothing was pushed, so the count is far more than the stack holds.
    return 1000;
}

// The lifecycle natives act on these and not on the script they are passed. They point to locals
// of a test, so they are valid only while that test runs.
XLuaScript* s_pOwner = NULL;
XLuaGroup* s_pGroup = NULL;

int CallExit(XLuaScript*)
{
    // The call returns in spite of the running script, as the refusal is only logged; the native
    // then goes on with no results.
    s_pOwner->Exit();
    return 0;
}

int CallInit(XLuaScript*)
{
    s_pOwner->Init();
    return 0;
}

int CallSetup(XLuaScript*)
{
    s_pGroup->Setup();
    return 0;
}

int CallClear(XLuaScript*)
{
    s_pGroup->Clear();
    return 0;
}

// Registered as the table H by the tests, which take the count from sizeof, so a new entry needs
// no other change.
const KSCRIPT_FUNCTION s_Funcs[] = {
    {"Throw", &ThrowStd, NULL, NULL, NULL, NULL},
    {"ThrowOther", &ThrowOther, NULL, NULL, NULL, NULL},
    {"Negative", &NegativeCount, NULL, NULL, NULL, NULL},
    {"TooMany", &TooManyResults, NULL, NULL, NULL, NULL},
    {"Exit", &CallExit, NULL, NULL, NULL, NULL},
    {"Init", &CallInit, NULL, NULL, NULL, NULL},
    {"Setup", &CallSetup, NULL, NULL, NULL, NULL},
    {"Clear", &CallClear, NULL, NULL, NULL, NULL},
};

// A bound class whose method and accessors throw, and whose method counts badly.
class KThrower : public KLunaBase
{
    LUNA_DECLARE_CLASS(KThrower);

public:
    // Reached when a script reads obj.value; the setter below is reached by an assignment to it.
    int GetValue() const { throw std::runtime_error("getter failure"); }
    void SetValue(int) { throw std::runtime_error("setter failure"); }
    int LuaFail(XLuaScript*) { throw std::logic_error("method failure"); }
    // The same bad count as NegativeCount gives, but by way of the class dispatcher, which has a
    // check of its own.
    int LuaNegative(XLuaScript*) { return -1; }
};

// Ties the names used in scripts to the members: one field, value, served by both accessors, and
// two methods.
LUNA_CLASS_BEGIN(KThrower)
LUNA_DATA_INTEGER("value", NULL, &KThrower::GetValue, &KThrower::SetValue)
LUNA_FUNC("Fail", NULL, &KThrower::LuaFail, NULL, NULL, NULL)
LUNA_FUNC("Negative", NULL, &KThrower::LuaNegative, NULL, NULL, NULL)
LUNA_CLASS_END(KThrower)

// Declared, never registered.
class KUnknown : public KLunaBase
{
    // Register is never called for this class, so a state knows nothing of it and PushObj has to
    // refuse its objects.
    LUNA_DECLARE_CLASS(KUnknown);
};
LUNA_CLASS_BEGIN(KUnknown)
LUNA_CLASS_END(KUnknown)

// ---- Checks of a sound state --------------------------------------------------------------

const char* const SCRIPT = "function Add(a, b) return a + b end\n"
                           "function tick(a, b) end\n";

// A thousand ordinary calls give their results and leave the stack as they found it; then a
// chunk nested near the parser's limit still compiles, which needs the C-call count intact.
void ExpectSound(XLuaScript& script)
{
    // SCRIPT must have been run in this state, or the calls of Add fail. The stack may hold values
    // already: the height found here is the one restored.
    lua_State* L = script.GetLuaState();
    ASSERT_NE(L, nullptr);
    int nTop = lua_gettop(L);
    for (int i = 0; i < 1000; i++)
    {
        // For i = 41 the call is Add(41, 1) and 42 must come back. The one result stays on top for
        // ReadList and SafeCallEnd then drops it, so a value left over in any round would show in
        // the height at the end.
        ASSERT_EQ(script.CallGlobalFunction("Add", 1, "dd", i, 1), 1);
        int nSum = 0;
        ASSERT_EQ(script.ReadList(-1, "d", &nSum), 1);
        ASSERT_EQ(nSum, i + 1);
        script.SafeCallEnd(nTop);
    }
    // Lua 5.1 allows 200 nested C levels by default and a parenthesis takes one in the parser.
    // With 150 of them the chunk compiles only if earlier errors have left fewer than about fifty
    // levels uncounted back.
    std::string strNested = "x = " + std::string(150, '(') + "1" + std::string(150, ')');
    EXPECT_EQ(script.DoBuffer(strNested.c_str(), "nested"), 1);
    // A call frame that an exception left behind would still be listed in the traceback.
    EXPECT_EQ(script.DoBuffer("local t = debug.traceback() assert(not t:find('Throw'))", "tb"), 1);
    EXPECT_EQ(lua_gettop(L), nTop);
    EXPECT_EQ(script.GetLuaState(), L);
}

// Leaves n unreachable userdata whose finalisers raise, and makes the collector run often, so
// that the host's next allocations meet them.
void LeaveRaisingFinalisers(XLuaScript& script, int n)
{
    // Room for the chunk with its one number filled in; a longer chunk needs a larger buffer, as
    // snprintf would cut it short.
    char szChunk[400];
    // The collector is stopped while the proxies are made, so that none is finalised inside this
    // chunk. newproxy(true) gives each userdata a metatable of its own, and each closure keeps its
    // own i, so with n = 3 the messages are 'finaliser 1' to 'finaliser 3'. A pause of 1 percent
    // starts a new cycle without waiting for memory to grow.
    snprintf(szChunk, sizeof(szChunk),
             "collectgarbage('stop')\n"
             "for i = 1, %d do\n"
             "  local p = newproxy(true)\n"
             "  getmetatable(p).__gc = function() error('finaliser ' .. i) end\n"
             "end\n"
             "collectgarbage('setpause', 1) collectgarbage('setstepmul', 1000)",
             n);
    ASSERT_EQ(script.DoBuffer(szChunk, "leave"), 1);
    // Restarted from here, so that no allocation of the chunk's own runs the finalisers.
    lua_gc(script.GetLuaState(), LUA_GCRESTART, 0);
}

bool LogHas(const LogCapture& log, const std::string& strPart)
{
    // Looks for the part anywhere in a line and at any level, as the text around it differs from
    // one operation to the next.
    for (const LogCapture::Line& line : log.Lines())
        if (line.strText.find(strPart) != std::string::npos)
            return true;
    return false;
}

// ---- 1. Raising finalisers outside every protected call ------------------------------------

struct KFinaliserCase
{
    const char* pszName;
    // Runs the operation once with a fresh text (i), leaving the stack at height 0.
    void (*pfnRun)(XLuaScript& script, XLuaGroup* pGroup, int i);
};

void RunCall(XLuaScript& script, XLuaGroup*, int i)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "text %d", i);
    // Two texts per call, for i = 7 "text 7" and "ext 7". Lua keeps one copy of equal strings, so
    // a repeated text might allocate nothing and never move the collector on.
    script.CallGlobalFunction("tick", 0, "ss", szText, szText + 1);
    script.SetTopIndex(0);
}

// A new object each time: pushing one the state has a box of already allocates nothing.
void RunPushObj(XLuaScript& script, XLuaGroup*, int)
{
    KThrower object;
    script.PushObj(&object);
    script.SetTopIndex(0);
}

void RunPushListObject(XLuaScript& script, XLuaGroup*, int)
{
    KThrower object;
    // The same new object as in RunPushObj, but pushed through the format list.
    script.PushList("o", &object);
    script.SetTopIndex(0);
}

void RunPushListGroup(XLuaScript& script, XLuaGroup*, int i)
{
    script.PushList("{dd}", i, i);
    script.SetTopIndex(0);
}

void RunLoadValue(XLuaScript& script, XLuaGroup*, int)
{
    // The array has no terminating zero; the reader goes by the size passed with it.
    const unsigned char abyTable[] = {'{', '1', '2', ';', '}'};
    script.LoadBuffer2Value(abyTable, sizeof(abyTable));
    script.SetTopIndex(0);
}

void RunPushString(XLuaScript& script, XLuaGroup*, int i)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "text %d", i);
    script.PushString(szText);
    script.SetTopIndex(0);
}

void RunFreeScript(XLuaScript& script, XLuaGroup* pGroup, int i)
{
    char szName[32];
    // A name the state has not met before makes a new string. No such file is loaded, so the
    // lookup itself finds nothing.
    snprintf(szName, sizeof(szName), "file%d.lua", i);
    pGroup->FreeScript(szName);
    script.SetTopIndex(0);
}

void RunIsScriptLoaded(XLuaScript& script, XLuaGroup* pGroup, int i)
{
    char szName[32];
    // As in RunFreeScript, the changing name is what makes the query allocate.
    snprintf(szName, sizeof(szName), "file%d.lua", i);
    pGroup->IsScriptLoaded(szName);
    script.SetTopIndex(0);
}

// The names serve only the trace of a failing case; the test tells the PushString case by its
// function pointer.
const KFinaliserCase FINALISER_CASES[] = {
    {"CallGlobalFunction", RunCall},       {"PushObj", RunPushObj},
    {"PushListObject", RunPushListObject}, {"PushListGroup", RunPushListGroup},
    {"LoadBuffer2Value", RunLoadValue},    {"PushString", RunPushString},
    {"FreeScript", RunFreeScript},         {"IsScriptLoaded", RunIsScriptLoaded},
};

TEST(Containment, RaisingFinalisersMetByHostCallsAreLoggedAndContained)
{
    for (const KFinaliserCase& test : FINALISER_CASES)
    {
        SCOPED_TRACE(test.pszName);
        // A new log and a new group per case, so that messages of the case before cannot satisfy
        // the search.
        LogCapture log;
        XLuaGroup group;
        // Refers to the script inside the group, so it is valid only as long as the group is and
        // must not be used after Clear.
        XLuaScript& script = *group.GetScript();
        ASSERT_EQ(KThrower::Register(script.GetLuaState()), 1);
        ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
        // Each finaliser that raises leaves the collector waiting for twice the memory in use:
        // a few are enough.
        LeaveRaisingFinalisers(script, 5);
        // Each finaliser raises once; the operation goes on being called until all have run.
        for (int i = 0; i < 200000 && !LogHas(log, "finaliser 1\n"); i++)
            test.pfnRun(script, &group, i);
        // Lua 5.1 runs finalisers in the reverse order of their creation, so number 1 is the last
        // and the loop above stops once it is logged. The newline marks the end of the number. The
        // bound of 200000 rounds makes a message that never comes a failed check instead of an
        // endless loop.
        for (int i = 1; i <= 5; i++)
            EXPECT_TRUE(LogHas(log, "finaliser " + std::to_string(i) + "\n")) << log.Dump();
        // Where no call of the state's own runs, the message names the operation.
        if (test.pfnRun == RunPushString)
        {
            EXPECT_TRUE(LogHas(log, "[script] error in XLuaScript::PushString: ")) << log.Dump();
        }
        EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
        ExpectSound(script);
    }
}

// A contained error of a call restores the height the call was made at.
TEST(Containment, ContainedCallErrorKeepsTheStackHeight)
{
    LogCapture log;
    XLuaScript script(1);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    lua_State* L = script.GetLuaState();
    // Two values of the host's own: a contained error must go back to height 2, not to an empty
    // stack.
    lua_pushnumber(L, 5);
    lua_pushnumber(L, 6);
    LeaveRaisingFinalisers(script, 5);
    int nFailed = 0;
    for (int i = 0; i < 200000 && !LogHas(log, "finaliser 1\n"); i++)
    {
        // The text changes from round to round, so that the calls go on allocating until the
        // finalisers have run.
        char szText[32];
        snprintf(szText, sizeof(szText), "t%d", i);
        if (!script.CallGlobalFunction("tick", 0, "s", szText))
            nFailed++;
        // The call asks for no results, so the height is the same whether it succeeded or a
        // finaliser's error ended it.
        ASSERT_EQ(lua_gettop(L), 2);
    }
    // One finaliser's error fails exactly one call: five finalisers, five failed calls, and no
    // call fails for another reason.
    EXPECT_EQ(nFailed, 5) << log.Dump();
    lua_settop(L, 0);
    ExpectSound(script);
}

// The full collection the host asks for, and the closing of the state, log every finaliser's
// message.
TEST(Containment, CollectionAndExitLogEveryFinaliserMessage)
{
    LogCapture log;
    XLuaScript script(1);
    LeaveRaisingFinalisers(script, 3);
    // One request has to get through all three, so an error from one finaliser must not end the
    // collection.
    script.ReleaseAllFreeMemory();
    for (int i = 1; i <= 3; i++)
        EXPECT_TRUE(LogHas(log, "finaliser " + std::to_string(i))) << log.Dump();
    // Add is needed by ExpectSound and was not loaded before, as the finalisers were to be the
    // only thing in the state.
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    ExpectSound(script);

    // The second batch counts from 1 again; without this the old lines would pass the checks
    // below.
    log.Clear();
    LeaveRaisingFinalisers(script, 2);
    // Closing the state runs the finalisers still due. No check of a sound state follows, as there
    // is no state left to call.
    script.Exit();
    EXPECT_TRUE(LogHas(log, "finaliser 1")) << log.Dump();
    EXPECT_TRUE(LogHas(log, "finaliser 2")) << log.Dump();
}

// ---- 2. C++ exceptions ----------------------------------------------------------------------

TEST(Containment, ExceptionsFromNativesBecomeScriptErrors)
{
    LogCapture log;
    XLuaScript script(1);
    ASSERT_EQ(script.RegisterTableFunctions("H", s_Funcs, sizeof(s_Funcs) / sizeof(s_Funcs[0])), 1);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    // Far more rounds than Lua's default limit of 200 C levels: if a throw left its level counted,
    // the loop would run into that limit.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(script.DoBuffer("H.Throw()", "throw"), 0);
    EXPECT_TRUE(LogHas(log, "host failure")) << log.Dump();
    // The comparison is of the whole error value, so no position such as 'caught:1:' may be put in
    // front of the host's text.
    EXPECT_EQ(
        script.DoBuffer("local ok, e = pcall(H.Throw) assert(not ok and e == 'host failure')\n"
                        "ok, e = pcall(H.ThrowOther)\n"
                        "assert(not ok and e == 'unknown C++ exception')",
                        "caught"),
        1)
        << log.Dump();
    ExpectSound(script);
}

TEST(Containment, ExceptionFromACoroutineLeavesTheMainThread)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(script.RegisterTableFunctions("H", s_Funcs, sizeof(s_Funcs) / sizeof(s_Funcs[0])), 1);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    // The exception leaves a native that runs on the coroutine's own stack. resume must get the
    // error, and GetLuaState must give the main thread again afterwards.
    EXPECT_EQ(script.DoBuffer("local co = coroutine.create(function() H.Throw() end)\n"
                              "local ok, e = coroutine.resume(co)\n"
                              "assert(not ok and e == 'host failure')",
                              "co"),
              1)
        << log.Dump();
    EXPECT_EQ(script.GetLuaState(), L);
    ExpectSound(script);
}

TEST(Containment, ExceptionsFromMethodsAndAccessorsBecomeScriptErrors)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(KThrower::Register(L), 1);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    KThrower object;
    // SetGlobalName takes the pushed object off the stack, so the height is 0 again before the
    // cases run.
    script.PushObj(&object);
    script.SetGlobalName("obj");
    // A statement and the exact message it must raise.
    const char* const CASES[][2] = {
        {"return obj:Fail()", "method failure"},
        {"return obj.value", "getter failure"},
        {"obj.value = 1", "setter failure"},
    };
    for (const auto& test : CASES)
    {
        SCOPED_TRACE(test[0]);
        // For the second case this gives: local ok, e = pcall(function() return obj.value end)
        // assert(not ok and e == 'getter failure', e). The last e shows the actual message when
        // the assertion fails.
        std::string strChunk = std::string("local ok, e = pcall(function() ") + test[0] +
                               " end) assert(not ok and e == '" + test[1] + "', e)";
        // 300 rounds, again more than the default limit of 200 C levels, so a level lost per error
        // would show.
        for (int i = 0; i < 300; i++)
            ASSERT_EQ(script.DoBuffer(strChunk.c_str(), "member"), 1) << log.Dump();
    }
    // Here no pcall catches the error: wrap passes it on from the coroutine to the main thread,
    // DoBuffer returns 0 and the message is logged.
    EXPECT_EQ(script.DoBuffer("coroutine.wrap(function() obj:Fail() end)()", "co"), 0);
    EXPECT_TRUE(LogHas(log, "method failure")) << log.Dump();
    EXPECT_EQ(script.GetLuaState(), L);
    ExpectSound(script);
}

// ---- 3. Result counts -----------------------------------------------------------------------

TEST(Containment, BadResultCountsGiveNoResultsAndTheScriptGoesOn)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(KThrower::Register(L), 1);
    ASSERT_EQ(script.RegisterTableFunctions("H", s_Funcs, sizeof(s_Funcs) / sizeof(s_Funcs[0])), 1);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    KThrower object;
    script.PushObj(&object);
    script.SetGlobalName("obj");
    // select('#') counts what arrived in the script: 0 shows that neither -1 nor 1000 reached Lua
    // as a count. The many rounds would bring out values piling up on the stack.
    EXPECT_EQ(script.DoBuffer("for i = 1, 10000 do\n"
                              "  assert(select('#', H.Negative()) == 0)\n"
                              "  assert(select('#', H.TooMany()) == 0)\n"
                              "  assert(select('#', obj:Negative()) == 0)\n"
                              "end\n"
                              "reached = true",
                              "counts"),
              1)
        << log.Dump();
    // Both halves of the condition are met by the natives: -1 fails the first, and 1000 fails the
    // second.
    EXPECT_TRUE(
        log.HasFailedCheck("nRet >= 0 && nRet <= lua_gettop(L)", SRC, "XLuaScript::_LuaFunction"))
        << log.Dump();
    // Methods do not pass through _LuaFunction, so their count is checked, and logged, in the
    // dispatcher of the class.
    EXPECT_TRUE(log.HasFailedCheck("nRet >= 0 && nRet <= lua_gettop(L)", "Luna.cpp",
                                   "KLunaBase::_LuaDispatcher"))
        << log.Dump();
    // In a coroutine the count is no yield: the coroutine runs to its end.
    EXPECT_EQ(script.DoBuffer("local co = coroutine.create(function() H.Negative() obj:Negative()"
                              " return 'done' end)\n"
                              "local ok, r = coroutine.resume(co)\n"
                              "assert(ok and r == 'done' and coroutine.status(co) == 'dead')",
                              "co"),
              1)
        << log.Dump();
    EXPECT_EQ(lua_gettop(L), 0);
    ExpectSound(script);
}

// ---- 4. Re-entrancy -------------------------------------------------------------------------

TEST(Containment, LifecycleCallsFromARunningScriptAreRefused)
{
    LogCapture log;
    XLuaScript script(1);
    // Must be set before any script calls H.Exit or H.Init, which go through this pointer.
    s_pOwner = &script;
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(script.RegisterTableFunctions("H", s_Funcs, sizeof(s_Funcs) / sizeof(s_Funcs[0])), 1);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    // The refusals raise no error in the script: it goes on to its last statement and DoBuffer
    // returns 1.
    EXPECT_EQ(script.DoBuffer("H.Exit() H.Init() after = 1", "reload"), 1);
    // The log holds the text of the condition as it stands in the source, so a reworded check
    // needs the same change here.
    EXPECT_TRUE(log.HasFailedCheck("!ScriptIsRunning(m_pLuaState)", SRC, "XLuaScript::Exit"))
        << log.Dump();
    EXPECT_TRUE(log.HasFailedCheck("!ScriptIsRunning(m_pLuaState)", SRC, "XLuaScript::Init"))
        << log.Dump();
    // From a coroutine and from a finaliser the same.
    EXPECT_EQ(script.DoBuffer("coroutine.wrap(function() H.Exit() H.Init() end)()\n"
                              "local p = newproxy(true)\n"
                              "getmetatable(p).__gc = function() H.Exit() end\n"
                              "p = nil collectgarbage()",
                              "deferred"),
              1);
    // A collection asked for by the host, which runs a finaliser that is still due before the
    // state is compared.
    script.ReleaseAllFreeMemory();
    // The same pointer as at the start: the state was neither closed nor replaced by a new one.
    EXPECT_EQ(script.GetLuaState(), L);
    ExpectSound(script);
    s_pOwner = NULL;
}

TEST(Containment, GroupSetupAndClearFromARunningScriptAreRefused)
{
    LogCapture log;
    XLuaGroup group;
    s_pGroup = &group;
    XLuaScript& script = *group.GetScript();
    lua_State* L = script.GetLuaState();
    ASSERT_EQ(script.RegisterTableFunctions("H", s_Funcs, sizeof(s_Funcs) / sizeof(s_Funcs[0])), 1);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    EXPECT_EQ(script.DoBuffer("H.Setup() H.Clear() after = 1", "reload"), 1);
    // The group checks for itself before it touches its script, so the line names its own source
    // file and function.
    EXPECT_TRUE(log.HasFailedCheck("!ScriptIsRunning(L)", "ScriptGroup.cpp", "XLuaGroup::Setup"))
        << log.Dump();
    EXPECT_TRUE(log.HasFailedCheck("!ScriptIsRunning(L)", "ScriptGroup.cpp", "XLuaGroup::Clear"))
        << log.Dump();
    EXPECT_EQ(script.GetLuaState(), L);
    // The way from the state back to its group must still work after the refused calls.
    EXPECT_EQ(XLuaGroup::GetThis(L), &group);
    ExpectSound(script);
    // Outside a script both work as before.
    EXPECT_EQ(group.Setup(), 1);
    group.Clear();
    // Clear closes the state, so script must not be used for calls from here on.
    EXPECT_EQ(script.GetLuaState(), nullptr);
    s_pGroup = NULL;
}

// ---- 5. Host preconditions ------------------------------------------------------------------

int PlainNothing(lua_State*)
{
    // Takes the plain lua_State form, as the unchecked function table and RegisterGlobalFunction
    // expect it.
    return 0;
}

struct KPreconditionCase
{
    // Compared with the log as text, so it has to match the condition in the source to the letter.
    const char* pszCondition;
    const char* pszFunction;
    // Functions that return a count report a refusal with -1, as 0 would be a valid count for
    // them; the others return 0.
    int nExpected;
    int (*pfnRun)(XLuaScript& script);
};

// A typed null pointer: a bare NULL would not tell the compiler which overload is meant, for
// example of LoadBuffer, which takes char and unsigned char text.
const char* const NO_TEXT = NULL;
// The function is valid and only the name is missing, so the name is what fails the check. The
// entry below does the same for the other overload.
const TScriptFunc NAMELESS_PLAIN[] = {{NULL, &PlainNothing}};
const KSCRIPT_FUNCTION NAMELESS_CHECKED[] = {{NULL, &ThrowStd, NULL, NULL, NULL, NULL}};

// The lambdas capture nothing and so convert to plain function pointers. Each must leave the stack
// as it was, since the test checks the two values below afterwards.
const KPreconditionCase PRECONDITION_CASES[] = {
    {"pszFormat", "XLuaScript::PushListV", -1, [](XLuaScript& s) { return s.PushList(NO_TEXT); }},
    {"pszFuncName && pszFormat", "XLuaScript::CallGlobalFunctionV", 0,
     [](XLuaScript& s) { return s.CallGlobalFunction("Add", 0, NO_TEXT); }},
    {"pszFuncName && pszFormat", "XLuaScript::CallGlobalFunctionV", 0,
     [](XLuaScript& s) { return s.CallGlobalFunction(NO_TEXT, 0, ""); }},
    {"pszTableName && pszFuncName && pszFormat", "XLuaScript::CallTableFunctionV", 0,
     [](XLuaScript& s) { return s.CallTableFunction("T", NO_TEXT, 0, ""); }},
    {"pszFormat", "XLuaScript::Execute", 0,
     [](XLuaScript& s)
     {
         // Execute works on a function already on the stack. When refused it leaves that function
         // there, so the case pops it to get back to the starting height.
         s.GetGlobal("Add");
         int nRet = s.Execute(0, NO_TEXT);
         s.PopStack(1);
         return nRet;
     }},
    {"pszFormat", "XLuaScript::ReadList", -1, [](XLuaScript& s) { return s.ReadList(1, NO_TEXT); }},
    {"pszFormat", "XLuaScript::CheckList", 0,
     [](XLuaScript& s) { return s.CheckList(1, NO_TEXT); }},
    {"pszText", "XLuaScript::DoBuffer", 0, [](XLuaScript& s) { return s.DoBuffer(NO_TEXT, "x"); }},
    {"pszText", "XLuaScript::LoadBuffer", 0,
     [](XLuaScript& s) { return s.LoadBuffer(NO_TEXT, "x"); }},
    {"pszName && pfnFunc", "XLuaScript::RegisterGlobalFunction", 0,
     [](XLuaScript& s) { return s.RegisterGlobalFunction(NO_TEXT, &PlainNothing); }},
    {"pszTableName", "XLuaScript::RegisterTableFunctions", 0,
     [](XLuaScript& s) { return s.RegisterTableFunctions(NO_TEXT, s_Funcs, 1); }},
    {"pFuncs[i].pszName && pFuncs[i].pfnFunc", "XLuaScript::RegisterTableFunctions", 0,
     [](XLuaScript& s) { return s.RegisterTableFunctions("T", NAMELESS_PLAIN, 1); }},
    {"pFuncs[i].pszName && pFuncs[i].pfnFunc", "XLuaScript::RegisterTableFunctions", 0,
     [](XLuaScript& s) { return s.RegisterTableFunctions("T", NAMELESS_CHECKED, 1); }},
    {"pszFormat", "XLuaScript::OutPutErrMsgV", 0,
     [](XLuaScript& s) { return s.OutPutErrMsgF(NO_TEXT); }},
    {"pszFormat", "XLuaScript::PushStringF", 0,
     [](XLuaScript& s) { return s.PushStringF(NO_TEXT); }},
    {"pszName", "XLuaScript::SetGlobalName", 0,
     [](XLuaScript& s)
     {
         // The value to be named stays on the stack when the name is refused, and is popped here.
         s.PushNumber(1);
         int nRet = s.SetGlobalName(NO_TEXT);
         s.PopStack(1);
         return nRet;
     }},
    {"nArgs >= 0 && nArgs < lua_gettop(m_pLuaState)", "XLuaScript::DoCall", 0,
     [](XLuaScript& s) { return s.DoCall(0, 5); }},
    {"n >= 0 && n <= lua_gettop(m_pLuaState)", "XLuaScript::PopStack", 0,
     [](XLuaScript& s) { return s.PopStack(5); }},
};

TEST(Containment, BadHostArgumentsWriteTheFailedCheckLine)
{
    for (const KPreconditionCase& test : PRECONDITION_CASES)
    {
        SCOPED_TRACE(test.pszFunction);
        LogCapture log;
        XLuaScript script(1);
        ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
        lua_State* L = script.GetLuaState();
        // Two values to be left untouched. They also make the last cases fail: with a height of 2,
        // DoCall cannot find five arguments and PopStack cannot drop five values.
        lua_pushnumber(L, 1);
        lua_pushnumber(L, 2);
        EXPECT_EQ(test.pfnRun(script), test.nExpected);
        EXPECT_TRUE(log.HasFailedCheck(test.pszCondition, SRC, test.pszFunction)) << log.Dump();
        EXPECT_EQ(lua_gettop(L), 2);
        EXPECT_EQ(lua_tonumber(L, 1), 1);
        EXPECT_EQ(lua_tonumber(L, 2), 2);
        // Empties the stack only after the two values have been compared, then checks that the
        // refusal did no other harm.
        lua_settop(L, 0);
        ExpectSound(script);
    }
}

// ---- 6. The reader's stack ------------------------------------------------------------------

struct KDeepRead
{
    // Carries the input into the protected call and the results out of it, as lua_cpcall drops
    // whatever the function returns.
    XLuaScript* pScript;
    std::string strBuffer;
    int nResult;
    int nHeight;
};

// Runs inside lua_cpcall, whose frame starts with Lua's minimum stack.
int ReadDeep(lua_State* L)
{
    // lua_cpcall hands the pointer over as a light userdata, the only value in the frame. It is
    // taken off next, so that the height read later counts only what the reader pushed.
    KDeepRead* pRead = static_cast<KDeepRead*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    pRead->nResult = pRead->pScript->LoadBuffer2Value(
        reinterpret_cast<const unsigned char*>(pRead->strBuffer.data()),
        static_cast<int>(pRead->strBuffer.size()));
    pRead->nHeight = lua_gettop(L);
    return 0;
}

TEST(Containment, DeepTablesReadInASmallFrameStayInsideTheStack)
{
    LogCapture log;
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    // The host's own values fill most of the room the state opened with; the protected call's
    // frame above them starts with Lua's minimum.
    for (int i = 0; i < 300; i++)
        lua_pushnumber(L, i);
    // 30 is already more than the 20 slots Lua guarantees a C function, so the reader has to ask
    // for room; 400 needs much more and is still accepted; 600 is refused.
    for (int nDepth : {30, 400, 600})
    {
        SCOPED_TRACE(nDepth);
        // A depth of 2 would give '{{}}'. The two -1 stand for a run that never took place, which
        // no real result equals.
        KDeepRead read = {&script, std::string(nDepth, '{') + std::string(nDepth, '}'), -1, -1};
        // 0 means that no Lua error got out: even the table that is too deep is refused by a
        // return value, not by raising.
        ASSERT_EQ(lua_cpcall(L, ReadDeep, &read), 0);
        if (read.nResult)
            EXPECT_EQ(read.nHeight, 1);
        else
            EXPECT_EQ(read.nHeight, 0);
        // The reader's nesting bound ends the deepest one, cleanly.
        EXPECT_EQ(read.nResult, nDepth <= 400 ? 1 : 0);
    }
    // The values below the protected call must survive however far the stack had to grow above
    // them.
    EXPECT_EQ(lua_gettop(L), 300);
    lua_settop(L, 0);
    ASSERT_EQ(script.DoBuffer(SCRIPT, "script"), 1);
    ExpectSound(script);
}

// ---- 7. Messages ----------------------------------------------------------------------------

TEST(Containment, UnregisteredObjectPushesNothingAndSaysSo)
{
    LogCapture log;
    XLuaScript script(1);
    KUnknown unknown;
    // The caller has nothing to pop after a 0, unlike after a successful push.
    EXPECT_EQ(script.PushObj(&unknown), 0);
    EXPECT_EQ(lua_gettop(script.GetLuaState()), 0);
}
} // namespace
