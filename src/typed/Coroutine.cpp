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
        LuaTypedDetail::KCallJob job = {pszPath, NULL, NULL, pszPath, 0, 0, NULL, NULL, NULL, NULL};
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
Coroutine::Coroutine(XLuaScript& sc, const char* pszPath)
{
    if (pszPath)
        _Make(&sc, pszPath, nullptr);
    else
        luahost::failed_check_at("pszPath", luahost::source_file_name(__FILE__), __LINE__,
                                 "luahost::Coroutine::Coroutine");
}

Coroutine::Coroutine(const XLuaRef& ref)
{
    lua_State* pMain = ref.IsValid() ? ref.GetState() : NULL;
    KStateBlock* pBlock = pMain ? StateBlockOf(pMain) : NULL;
    if (pBlock && pBlock->pScript)
        _Make(pBlock->pScript, nullptr, &ref);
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

void Coroutine::_Make(XLuaScript* psc, const char* pszPath, const XLuaRef* pRef)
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
                    MakeBody(*psc, pBlock, pszPath, pRef, &m_Thread, &m_pThread));
}

CoroutineStatus Coroutine::GetStatus() const
{
    // The handle keeps the thread alive as long as its state is open.
    return m_Thread.IsValid() && m_pThread ? StatusOf(m_pThread) : CoroutineStatus::Failed;
}

void Coroutine::_KeepError(lua_State* L, KStateBlock* pBlock)
{
    char szNumber[64];
    KFailure failure = {&m_Thread, pBlock, ErrorValueText(L, szNumber, sizeof(szNumber))};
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
        m_strError = pToken ? pToken->strLastError : "";
        m_strTraceback = pToken ? pToken->strLastTraceback : "";
    }
    catch (...)
    {
        m_strError.clear();
        m_strTraceback.clear();
    }
}

int Coroutine::_ResumeThread(lua_State* L, const LuaTypedDetail::KResumeJob& job)
{
    KStateBlock* pBlock = StateBlockOf(L);
    int nTop = lua_gettop(L);
    // The thread stays on L's stack for the traceback of a failure.
    m_Thread.Push(L);
    lua_State* pThread = m_pThread;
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
        _KeepError(L, pBlock);
        // Let go of the dead coroutine before the entry ends: what its stack held is garbage
        // for the collection that follows a memory-cap hit.
        lua_settop(L, nTop);
        m_Thread.Release();
        m_pThread = nullptr;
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

int Coroutine::_Resume(const LuaTypedDetail::KResumeJob& job)
{
    lua_State* pMain = m_Thread.IsValid() ? m_Thread.GetState() : NULL;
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
    LUAHOST_GUARDED(L, pBlock, "luahost::Coroutine::Resume", nTop, 0, nRet = _ResumeThread(L, job));
    return nRet;
}
} // namespace luahost
