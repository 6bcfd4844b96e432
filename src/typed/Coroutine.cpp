// Coroutine handles: making the coroutine, each resume as a host entry, and what a failure
// leaves for the host.
#include "LuaTyped.h"

#include "core/HostCall.h"
#include "core/LogLines.h"
#include "platform/FailedCheck.h"
#include "sandbox/Budgets.h"
#include "core/ErrorGuard.h"
#include "core/StateBlock.h"
#include "script/Traceback.h"
#include "core/StateToken.h"
#include "typed/TypedEntry.h"

namespace
{
using luahost::CoroutineStatus;
using LuaTypedDetail::KMismatch;

CoroutineStatus StatusOf(lua_State* pThread)
{
    int nStatus = lua_status(pThread);
    if (nStatus == LUA_YIELD)
        return CoroutineStatus::Suspended;
    if (nStatus != 0)
        return CoroutineStatus::Failed;
    // Frames on a thread that has not yielded: it runs, or resumed another coroutine.
    lua_Debug ar;
    if (lua_getstack(pThread, 0, &ar))
        return CoroutineStatus::Running;
    // Not started yet, its function waiting; a finished one has nothing left.
    return lua_gettop(pThread) > 0 ? CoroutineStatus::Suspended : CoroutineStatus::Finished;
}

// Pushes a new coroutine of the function at nFunction (with nSelf self arguments above it).
//   [-0, +1, m]
void PushNewThread(lua_State* L, int nFunction, int nSelf)
{
    lua_State* pNew = lua_newthread(L);
    for (int i = 0; i <= nSelf; i++)
        lua_pushvalue(L, nFunction + i);
    lua_xmove(L, pNew, 1 + nSelf);
}

// The body of making a coroutine: the function at pszPath or the value pRef holds; the
// coroutine is kept in *pThread, and *ppThread is its thread.
void MakeBody(XLuaScript& sc, KStateBlock* pBlock, const char* pszPath, const XLuaRef* pRef,
              XLuaRef* pThread, lua_State** ppThread)
{
    lua_State* L = sc.GetLuaState();
    int nTop = lua_gettop(L);
    int nSelf = 0;
    if (pRef)
    {
        pRef->Push(L);
    }
    else
    {
        LuaTypedDetail::KCallJob job = {
            {0, 0, NULL, NULL, NULL, NULL}, pszPath, NULL, NULL, pszPath};
        nSelf = PushCallee(sc, pBlock, job, nTop);
        if (nSelf < 0)
            return;
    }
    if (lua_isfunction(L, nTop + 1))
        PushNewThread(L, nTop + 1, nSelf);
    else if (!pRef || lua_type(L, nTop + 1) != LUA_TTHREAD)
        return lua_settop(L, nTop),
               (void)luahost::failed_check_at("lua_isfunction(L, -1) || lua_isthread(L, -1)",
                                              luahost::source_file_name(__FILE__), __LINE__,
                                              "luahost::Coroutine::Coroutine");
    *pThread = XLuaRef(L, -1);
    if (pThread->IsValid())
        *ppThread = lua_tothread(L, -1);
    lua_settop(L, nTop);
}
// A failed coroutine's report, made protected: the traceback needs memory, which a coroutine
// that hit the memory cap may have left none of.
struct KFailure
{
    const XLuaRef* pThread;
    KStateBlock* pBlock;
    const char* pszMessage;
};

// Logs the message with the coroutine's traceback, as a call's failure is logged, and keeps it
// as the last error. Run by lua_cpcall with the failure at 1.
int ReportFailure(lua_State* L)
{
    KFailure* pFailure = static_cast<KFailure*>(lua_touserdata(L, 1));
    lua_pushcfunction(L, LuaThreadTraceback);
    pFailure->pThread->Push(L);
    lua_pushstring(L, pFailure->pszMessage);
    lua_call(L, 2, 1);
    RecordLastError(L, pFailure->pBlock);
    char szNumber[64];
    luahost::log_on(L, luahost::stop_kind(pFailure->pBlock, LUA_ERRRUN), LogType::Error, "%s%s",
                    ErrorValueText(L, szNumber, sizeof(szNumber)), XLuaScript::ms_szOutEnd);
    return 0;
}
} // namespace

namespace luahost
{
namespace detail
{
// The helpers of Coroutine's operations, with access to its handle and error texts.
struct coroutine_access
{
    // Makes the coroutine of the function at pszPath of psc's state, or of the value pRef holds.
    static void make(Coroutine& co, XLuaScript* psc, const char* pszPath, const XLuaRef* pRef);
    // The resume, run guarded.
    static int resume(Coroutine& co, const LuaTypedDetail::KResumeJob& job);
    static int resume_thread(Coroutine& co, lua_State* L, const LuaTypedDetail::KResumeJob& job);
    // Logs the error value on top of L with the coroutine's traceback and keeps both as the
    // coroutine's error and as the last error of pBlock's state.
    static void keep_error(Coroutine& co, lua_State* L, KStateBlock* pBlock);
};
} // namespace detail

using detail::coroutine_access;

Coroutine::Coroutine(XLuaScript& sc, const char* pszPath)
{
    if (pszPath)
        coroutine_access::make(*this, &sc, pszPath, nullptr);
    else
        luahost::failed_check_at("pszPath", luahost::source_file_name(__FILE__), __LINE__,
                                 "luahost::Coroutine::Coroutine");
}

Coroutine::Coroutine(const XLuaRef& ref)
{
    lua_State* pMain = ref.IsValid() ? ref.GetState() : NULL;
    KStateBlock* pBlock = pMain ? StateBlockOf(pMain) : NULL;
    if (pBlock && pBlock->pScript)
        coroutine_access::make(*this, pBlock->pScript, nullptr, &ref);
    else
        luahost::failed_check_at("ref.IsValid()", luahost::source_file_name(__FILE__), __LINE__,
                                 "luahost::Coroutine::Coroutine");
}

Coroutine::Coroutine(Coroutine&& other) noexcept
    : m_Thread(std::move(other.m_Thread)), m_pThread(other.m_pThread),
      m_strError(std::move(other.m_strError)), m_strTraceback(std::move(other.m_strTraceback))
{
    other.m_pThread = nullptr;
}

Coroutine& Coroutine::operator=(Coroutine&& other) noexcept
{
    if (this == &other)
        return *this;
    m_Thread = std::move(other.m_Thread);
    m_pThread = other.m_pThread;
    other.m_pThread = nullptr;
    m_strError = std::move(other.m_strError);
    m_strTraceback = std::move(other.m_strTraceback);
    return *this;
}

void coroutine_access::make(Coroutine& co, XLuaScript* psc, const char* pszPath,
                            const XLuaRef* pRef)
{
    lua_State* L = psc->GetLuaState();
    if (!L)
        return (void)luahost::failed_check_at("m_pLuaState", luahost::source_file_name(__FILE__),
                                              __LINE__, "luahost::Coroutine::Coroutine");
    if (!lua_checkstack(L, 6))
        return (void)luahost::failed_check_at("lua_checkstack(L, 6)",
                                              luahost::source_file_name(__FILE__), __LINE__,
                                              "luahost::Coroutine::Coroutine");
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    LUAHOST_GUARDED(L, pBlock, "luahost::Coroutine::Coroutine", nTop, (void)0,
                    MakeBody(*psc, pBlock, pszPath, pRef, &co.m_Thread, &co.m_pThread));
}

CoroutineStatus Coroutine::GetStatus() const
{
    // The handle keeps the thread alive as long as its state is open.
    return m_Thread.IsValid() && m_pThread ? StatusOf(m_pThread) : CoroutineStatus::Failed;
}

void coroutine_access::keep_error(Coroutine& co, lua_State* L, KStateBlock* pBlock)
{
    char szNumber[64];
    KFailure failure = {&co.m_Thread, pBlock, ErrorValueText(L, szNumber, sizeof(szNumber))};
    if (lua_cpcall(L, ReportFailure, &failure) != 0)
    {
        // No memory for the traceback (a coroutine that hit the memory cap): the message alone.
        lua_pop(L, 1);
        RecordLastError(L, pBlock);
        luahost::log_on(L, luahost::stop_kind(pBlock, LUA_ERRMEM), LogType::Error, "%s%s",
                        failure.pszMessage, XLuaScript::ms_szOutEnd);
    }
    KLuaStateToken* pToken = StateTokenOf(L);
    try
    {
        co.m_strError = pToken ? pToken->strLastError : "";
        co.m_strTraceback = pToken ? pToken->strLastTraceback : "";
    }
    catch (...)
    {
        co.m_strError.clear();
        co.m_strTraceback.clear();
    }
}

int coroutine_access::resume_thread(Coroutine& co, lua_State* L,
                                    const LuaTypedDetail::KResumeJob& job)
{
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    // The thread stays on L's stack for the traceback of a failure.
    co.m_Thread.Push(L);
    lua_State* pThread = co.m_pThread;
    if (!pThread || pThread == L || StatusOf(pThread) != CoroutineStatus::Suspended)
        return lua_settop(L, nTop),
               luahost::failed_check_at("GetStatus() == CoroutineStatus::Suspended",
                                        luahost::source_file_name(__FILE__), __LINE__,
                                        "luahost::Coroutine::Resume"),
               0;
    BudgetThread(pThread, pBlock);
    job.pfnPushArgs(L, job.pvArgs);
    if (!lua_checkstack(pThread, job.nArgs + 1))
        return lua_settop(L, nTop),
               luahost::failed_check_at("lua_checkstack(pThread, nArgs + 1)",
                                        luahost::source_file_name(__FILE__), __LINE__,
                                        "luahost::Coroutine::Resume"),
               0;
    // A coroutine not started yet may hold arguments below the resume's: a method path's self.
    int nPreset = lua_status(pThread) == 0 ? lua_gettop(pThread) - 1 : 0;
    lua_xmove(L, pThread, job.nArgs);
    EnterHostEntry(L, pBlock);
    int nStatus = lua_resume(pThread, nPreset + job.nArgs);
    LeaveHostEntry(L, pBlock);
    if (nStatus != 0 && nStatus != LUA_YIELD)
    {
        lua_xmove(pThread, L, 1);
        keep_error(co, L, pBlock);
        // Let go of the dead coroutine before the entry ends: what its stack held is garbage
        // for the collection that follows a memory-cap hit.
        lua_settop(L, nTop);
        co.m_Thread.Release();
        co.m_pThread = nullptr;
        return 0;
    }
    // The values it yielded or returned come over to L, to be read there; a yield waits with an
    // empty stack for the next resume's values.
    int nValues = lua_gettop(pThread);
    if (!lua_checkstack(L, nValues + job.nResults))
        return lua_settop(pThread, 0), lua_settop(L, nTop),
               luahost::failed_check_at("lua_checkstack(L, nValues + nResults)",
                                        luahost::source_file_name(__FILE__), __LINE__,
                                        "luahost::Coroutine::Resume"),
               0;
    lua_xmove(pThread, L, nValues);
    KMismatch m; // set by the read when a value does not fit
    int nBad = job.pfnReadResults(L, nTop + 2, job.pvOut, &m);
    if (nBad)
        RefuseValue(L, pBlock, "coroutine", nBad, m);
    lua_settop(L, nTop);
    return nBad == 0;
}

int coroutine_access::resume(Coroutine& co, const LuaTypedDetail::KResumeJob& job)
{
    lua_State* pMain = co.m_Thread.IsValid() ? co.m_Thread.GetState() : NULL;
    KStateBlock* pBlock = pMain ? StateBlockOf(pMain) : NULL;
    if (!pBlock || !pBlock->pScript)
        return luahost::failed_check_at("m_Thread.IsValid()", luahost::source_file_name(__FILE__),
                                        __LINE__, "luahost::Coroutine::Resume"),
               0;
    // The thread the owner works on: inside a native, the one that called it.
    lua_State* L = pBlock->pScript->GetLuaState();
    int nSlots = job.nArgs > job.nResults ? job.nArgs : job.nResults;
    if (!lua_checkstack(L, nSlots + 6))
        return luahost::failed_check_at("lua_checkstack(L, nSlots + 6)",
                                        luahost::source_file_name(__FILE__), __LINE__,
                                        "luahost::Coroutine::Resume"),
               0;
    int nTop = lua_gettop(L);
    int nRet = 0;
    LUAHOST_GUARDED(L, pBlock, "luahost::Coroutine::Resume", nTop, 0,
                    nRet = resume_thread(co, L, job));
    return nRet;
}
} // namespace luahost

int LuaTypedDetail::ResumeCoroutine(luahost::Coroutine& co, const KResumeJob& job)
{
    return luahost::coroutine_access::resume(co, job);
}
