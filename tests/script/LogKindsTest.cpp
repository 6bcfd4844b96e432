// Every kind of line the library writes, with its level and owner, in one table; and a handler
// that keeps failures only sees every script failure and no probe.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Script.h"
#include "group/GroupFixture.h"
#include "support/BoundClasses.h"

namespace
{
using luahost::log_kind;

// Drives one script object and one group into situations that write a log line, then checks the
// captured line's kind, level, opening text and owner. The fixture gives the script an npc object
// and a Math table, and tags script and group with different user pointers, so a line can be
// traced to the object it came from. The table-driven test runs its rows in order on the same two
// states, so a row lifts the limits it sets, and later rows see the files earlier ones wrote. Two
// further tests cover the closing line of a failed load and the handover from a log handler to a
// plain sink.
int LuaAdd(XLuaScript* pScript)
{
    int nA = 0, nB = 0;
    pScript->ReadList(1, "dd", &nA, &nB);
    return pScript->PushList("d", nA + nB);
}
// The "dd" is tested before LuaAdd runs and is quoted in the refusal: Math.Add(1, 'two') is
// reported as Add(dd).
KSCRIPT_FUNCTION s_MathFuncs[] = {{"Add", &LuaAdd, "d", "dd", NULL, NULL}};

// Public, for the cases' lambdas.
class LogKinds : public GroupFixture
{
public:
    using GroupFixture::m_Group;
    using GroupFixture::Write;

    LogKinds() : m_Script(1), L(m_Script.GetLuaState())
    {
        KNpc::Register(L);
        m_Script.RegisterTableFunctions("Math", s_MathFuncs, 1);
        // PushToLua leaves the object on the stack and lua_setglobal pops it, so the stack is
        // empty again, as TearDown demands.
        m_Npc.PushToLua(L);
        lua_setglobal(L, "npc");
        // Distinct tags let the table test tell whose user pointer a line carries; only their
        // addresses are compared, never the values 1 and 2.
        luahost::set_log_user(m_Script, &m_nScriptTag);
        luahost::set_log_user(m_Group, &m_nGroupTag);
        // The summary row expects "1 scripts loaded", so this has to be the one script in the
        // directory until that row has run.
        Write("scripts/ok.lua", "Log('hello', 1)\n");
    }
    void TearDown() override
    {
        // Whatever a test made fail, be it an error, a budget stop or a refused load, neither
        // state may keep a value on its stack.
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_EQ(lua_gettop(State()), 0);
    }

    // A runaway with a budget, on the script or the group's state.
    static void RunawayIn(XLuaScript& script)
    {
        // The three limits are instructions, milliseconds and bytes of memory, with 0 for no
        // limit; here only the instruction budget can end the endless loop.
        script.SetLimits({100000, 0, 0});
        script.DoBuffer("while true do end", "host");
        script.SetLimits({0, 0, 0});
    }

    // Declared before m_Script and so destroyed after it: the object outlives the script whose
    // global npc was made from it.
    KNpc m_Npc;
    XLuaScript m_Script;
    // Has to stay below m_Script: members are initialised in order of declaration, and L is read
    // from the finished script object.
    lua_State* L;
    int m_nScriptTag = 1;
    int m_nGroupTag = 2;
};

// Selects the script, group and user pointers a line must carry. A group's line names the group
// and also the group's own script object, but carries the group's user pointer, not one of the
// script's.
enum KE_OWNER
{
    OWNER_NONE,
    OWNER_SCRIPT,
    OWNER_GROUP,
};

// Is a failure: a handler that keeps only these kinds shows every script failure.
bool IsFailure(log_kind eKind)
{
    // Reports of missing members or functions, failed host checks, path warnings, summaries and
    // the host's own lines are left out, so a filter built on this stays silent for them.
    return eKind == log_kind::runtime_error || eKind == log_kind::compile_error ||
           eKind == log_kind::budget_stop || eKind == log_kind::memory_cap_stop ||
           eKind == log_kind::refused_argument;
}

// One row: an action, and the line it must cause. The text is compared as a prefix because
// tracebacks, source line numbers or the rest of a message may follow it.
struct KindCase
{
    const char* pszWhat;
    std::function<void(LogKinds&)> fnRun;
    log_kind eKind;
    int nLevel;
    const char* pszText; // the line begins with it
    KE_OWNER eOwner;
    // Judged over all lines the action writes, not just the matching one: a row with false fails
    // as soon as a single failure line turns up beside the expected one.
    bool bFailure; // a script failure (true) or a probe, a note, a host mistake (false)
};

TEST_F(LogKinds, EveryKindHasItsLevelAndOwner)
{
    // The order of rows matters. The summary row counts the files in scripts, so the rows that
    // write run.lua, syntax.lua and spin.lua have to come after it. Levels also depend on the path
    // taken: a runtime error has level 3 through DoBuffer but 0 through a group's LoadScript.
    const KindCase aCases[] = {
        {"probe of a missing member",
         [](LogKinds& t) { t.m_Script.DoBuffer("if npc.fly_speed then end", "host"); },
         log_kind::script_report, 0, "[LUNA]<KNpc>:fly_speed Error key not found!", OWNER_SCRIPT,
         false},
        {"missing function", [](LogKinds& t) { t.m_Script.CallGlobalFunction("Nope", 0, ""); },
         log_kind::script_report, 0, "[script]GlobalFunction \"Nope\" not found!", OWNER_SCRIPT,
         false},
        {"runtime error", [](LogKinds& t) { t.m_Script.DoBuffer("error('boom')", "host"); },
         log_kind::runtime_error, 3, "[string \"host\"]:1: boom\nstack traceback:", OWNER_SCRIPT,
         true},
        {"compile error", [](LogKinds& t) { t.m_Script.DoBuffer("x = = 1", "host"); },
         log_kind::compile_error, 3, "[string \"host\"]:1: unexpected symbol", OWNER_SCRIPT, true},
        {"missing file", [](LogKinds& t) { t.m_Script.DoFile("nowhere.lua"); },
         log_kind::compile_error, 0, "Failed to open file: nowhere.lua", OWNER_SCRIPT, true},
        {"budget stop", [](LogKinds& t) { RunawayIn(t.m_Script); }, log_kind::budget_stop, 3,
         "[string \"host\"]:1: instruction limit reached", OWNER_SCRIPT, true},
        {"memory-cap stop",
         [](LogKinds& t)
         {
             // 4 << 20 is 4,194,304 bytes. The cap is lifted again below, or the later rows on
             // this script would run under it.
             t.m_Script.SetLimits({0, 0, 4 << 20});
             t.m_Script.DoBuffer("local t = {} while true do t[#t + 1] = {} end", "host");
             t.m_Script.SetLimits({0, 0, 0});
         },
         log_kind::memory_cap_stop, 3, "not enough memory", OWNER_SCRIPT, true},
        {"refused argument", [](LogKinds& t) { t.m_Script.DoBuffer("Math.Add(1, 'two')", "host"); },
         log_kind::refused_argument, 0, "[script] error param when call function Add(dd)",
         OWNER_SCRIPT, true},
        {"the failed check of a refused argument",
         [](LogKinds& t) { t.m_Script.DoBuffer("Math.Add(1, 'two')", "host"); },
         log_kind::refused_argument, 3, "ZQLOG_FAILED_JUMP(false) at Script.cpp:", OWNER_NONE,
         true},
        {"refused member value", [](LogKinds& t) { t.m_Script.DoBuffer("npc.name = {}", "host"); },
         log_kind::refused_argument, 0, "[LUNA]<KNpc>:name Error value refused: table!",
         OWNER_SCRIPT, true},
        {"failed host check",
         [](LogKinds&)
         {
             // Built without a state, so DoBuffer stops at its m_pLuaState check, and the line
             // names no script, group or user.
             XLuaScript none;
             none.DoBuffer("x = 1", "host");
         },
         log_kind::failed_check, 3, "ZQLOG_FAILED_JUMP(m_pLuaState) at Script.cpp:", OWNER_NONE,
         false},
        {"path warning", [](LogKinds& t) { t.m_Group.LoadScriptInDirectory("scripts/", 1, 0); },
         log_kind::path_warning, 1, "Bad path name : scripts/", OWNER_GROUP, false},
        {"summary", [](LogKinds& t) { t.m_Group.LoadScriptInDirectory("scripts", 0, 1); },
         log_kind::summary, 2, "1 scripts loaded in path 'scripts'!", OWNER_GROUP, false},
        {"script Log", [](LogKinds& t) { t.m_Group.LoadScript("scripts/ok.lua"); },
         log_kind::script_log, 3, "hello\t1", OWNER_GROUP, false},
        {"group runtime error",
         [](LogKinds& t)
         {
             t.Write("scripts/run.lua", "error('boom')\n");
             t.m_Group.LoadScript("scripts/run.lua");
         },
         log_kind::runtime_error, 0, "[Lua] lua_pcall error: [string \"scripts/run.lua\"]:1: boom",
         OWNER_GROUP, true},
        {"group compile error",
         [](LogKinds& t)
         {
             t.Write("scripts/syntax.lua", "x = = 1\n");
             t.m_Group.LoadScript("scripts/syntax.lua");
         },
         log_kind::compile_error, 0, "[Lua] luaL_loadbuffer error:", OWNER_GROUP, true},
        {"group budget stop",
         [](LogKinds& t)
         {
             t.Write("scripts/spin.lua", "while true do end\n");
             // The budget goes on the group's own script object, since that is the state
             // LoadScript runs the file in.
             t.m_Group.GetScript()->SetLimits({100000, 0, 0});
             t.m_Group.LoadScript("scripts/spin.lua");
             t.m_Group.GetScript()->SetLimits({0, 0, 0});
         },
         log_kind::budget_stop, 0,
         "[Lua] lua_pcall error: [string \"scripts/spin.lua\"]:1: "
         "instruction limit reached",
         OWNER_GROUP, true},
        {"the host's own line", [](LogKinds&) { Log(LogType::Info, "%s", "mine"); },
         log_kind::host_line, 2, "mine", OWNER_NONE, false},
    };
    for (const KindCase& c : aCases)
    {
        // Drops the lines of the previous row, which could otherwise satisfy this row's search or
        // spoil its failure check.
        m_Log.Clear();
        c.fnRun(*this);
        // The search doesn't stop at the first hit, so the last line with the right kind and
        // prefix is the one examined.
        const LogCapture::Line* pLine = NULL;
        for (const LogCapture::Line& line : m_Log.Lines())
            if (line.eKind == c.eKind && line.strText.rfind(c.pszText, 0) == 0)
                pLine = &line;
        // Fatal, unlike the checks below, because they dereference pLine.
        ASSERT_TRUE(pLine) << c.pszWhat << "\n" << m_Log.Dump();
        EXPECT_EQ(pLine->nLevel, c.nLevel) << c.pszWhat;
        XLuaScript* pScript = c.eOwner == OWNER_SCRIPT  ? &m_Script
                              : c.eOwner == OWNER_GROUP ? m_Group.GetScript()
                                                        : NULL;
        EXPECT_EQ(pLine->pScript, pScript) << c.pszWhat;
        EXPECT_EQ(pLine->pGroup, c.eOwner == OWNER_GROUP ? &m_Group : NULL) << c.pszWhat;
        void* pvUser = c.eOwner == OWNER_SCRIPT  ? &m_nScriptTag
                       : c.eOwner == OWNER_GROUP ? &m_nGroupTag
                                                 : NULL;
        EXPECT_EQ(pLine->pvUser, pvUser) << c.pszWhat;

        // Kept by a handler that drops all but failures: every failure, and nothing else.
        bool bKept = false;
        // Plays the part of a filtering handler: one failure line among those captured is enough
        // to set bKept.
        for (const LogCapture::Line& line : m_Log.Lines())
            bKept = bKept || IsFailure(line.eKind);
        EXPECT_EQ(bKept, c.bFailure) << c.pszWhat << "\n" << m_Log.Dump();
    }
}

// A group's load failure closes with "LoadScript '<path>' failed!" of the same kind as its cause.
TEST_F(LogKinds, TheClosingLineOfALoadHasTheKindOfItsCause)
{
    // Three causes: run.lua compiles and then raises, syntax.lua doesn't compile, and missing.lua
    // is never written, which counts as a compile error as well.
    Write("scripts/run.lua", "error('boom')\n");
    Write("scripts/syntax.lua", "x = = 1\n");
    EXPECT_EQ(m_Group.LoadScript("scripts/run.lua"), 0);
    EXPECT_EQ(m_Group.LoadScript("scripts/syntax.lua"), 0);
    EXPECT_EQ(m_Group.LoadScript("scripts/missing.lua"), 0);
    // Gathers only the closing lines, in the order written, so the comparison also fails on an
    // extra, absent or misplaced one.
    std::vector<std::pair<log_kind, std::string>> vecClosing;
    for (const LogCapture::Line& line : m_Log.Lines())
        if (line.strText.rfind("LoadScript '", 0) == 0)
            vecClosing.push_back({line.eKind, line.strText});
    const std::vector<std::pair<log_kind, std::string>> vecExpected = {
        {log_kind::runtime_error, "LoadScript 'scripts/run.lua' failed!"},
        {log_kind::compile_error, "LoadScript 'scripts/syntax.lua' failed!"},
        {log_kind::compile_error, "LoadScript 'scripts/missing.lua' failed!"},
    };
    EXPECT_EQ(vecClosing, vecExpected) << m_Log.Dump();
}

// Lines reach a handler with the user pointer it was set with; SetLogSink takes over again.
TEST(LogHandler, ReplacesAndIsReplacedByTheSink)
{
    struct KSeen
    {
        std::vector<std::string> vecKinds;
    } seen;
    // The lambda captures nothing, as a plain function pointer requires; seen reaches it through
    // pvUser instead.
    luahost::set_log_handler(
        [](const luahost::log_line& line, void* pvUser)
        {
            // Keeps the text up to the first newline, which cuts off a traceback. Without a
            // newline find gives npos and substr keeps the whole text.
            std::string strText = line.text;
            static_cast<KSeen*>(pvUser)->vecKinds.push_back(
                luahost::log_kind_name(line.kind) + (":" + strText.substr(0, strText.find('\n'))));
        },
        &seen);
    XLuaScript script(1);
    // Level 0 tells Lua's error to add no position, so the line starts with plain x and is
    // recorded as "runtime_error:x".
    script.DoBuffer("error('x', 0)", "h");
    Log(LogType::Warning, "w");
    std::string strPlain;
    // From here on the handler gets nothing more, which is why vecExpected ends with the warning.
    // The sink is handed a level and a text, so the error below arrives as 3 and "e", giving "3e".
    SetLogSink([](int nLevel, const char* pszText, void* pvUser)
               { *static_cast<std::string*>(pvUser) += std::to_string(nLevel) + pszText; },
               &strPlain);
    Log(LogType::Error, "e");
    // Detaches the sink before strPlain, a local it writes to, goes out of scope.
    SetLogSink(NULL, NULL);
    const std::vector<std::string> vecExpected = {"runtime_error:x", "host_line:w"};
    EXPECT_EQ(seen.vecKinds, vecExpected);
    EXPECT_EQ(strPlain, "3e");
    // A value outside the enum yields an empty string, not null, so callers can append the name
    // without a test.
    EXPECT_STREQ(luahost::log_kind_name(static_cast<log_kind>(99)), "");
}

// The old level names still compile, with a deprecation warning, and mean the same levels.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(LogType::ScriptError == LogType::Report && LogType::Debug == LogType::Error &&
                  LOG_SCRIPT_ERROR == 0,
              "the old names keep their levels");
#pragma GCC diagnostic pop
} // namespace
