// A coroutine handle: a script function the host runs as a coroutine and resumes with typed
// arguments (included by LuaTyped.h).
//
//   luahost::Coroutine quest(script, "Quest");              // or from an XLuaRef of a function
//   std::optional<double> waited = quest.Resume<double>(&boss);   // what Quest yielded
//   auto done = quest.Resume<std::string>(1.25);             // what it returned
//   if (quest.GetStatus() == luahost::CoroutineStatus::Failed) puts(quest.GetError());
//
// Each resume is a host entry like a call: the error guard, the budgets (counted afresh for the
// resume, and holding for the coroutine's own thread), the memory cap's recovery. The values the
// coroutine yields (from coroutine.yield, or a native that asked XLuaScript::Yield) or returns
// are read through their traits as the resume's result, as LuaCall reads results; the resume's
// arguments are the first run's arguments, and afterwards what the waiting yield gives back.
// A script error ends the coroutine: it is logged as for a call, with the traceback of the
// coroutine's own stack, and kept for GetError and GetTraceback; the handle then lets the
// coroutine go (GetThread is empty), so that its memory can be collected.
//
// The handle keeps the coroutine alive; after its state closed it is harmless: a resume is a
// failed check and gives an empty result.
#pragma once

#include <string>

#include "LuaTyped.h"

namespace luahost
{
class Coroutine;
namespace detail
{
struct coroutine_access;
} // namespace detail
} // namespace luahost

namespace LuaTypedDetail
{
// A resume as the entry core runs it: the values it hands the coroutine and reads back.
typedef KValuesJob KResumeJob;
// Runs a resume of co (Coroutine::Resume).   [-0, +0, -]
LUAHOST_API int ResumeCoroutine(luahost::Coroutine& co, const KResumeJob& job);
} // namespace LuaTypedDetail

namespace luahost
{
enum class CoroutineStatus
{
    Suspended, // can be resumed: not started yet, or waiting in a yield
    Running,   // running, or resuming another coroutine
    Finished,  // returned
    Failed,    // ended by an error; also an empty handle and one whose state closed
};

class LUAHOST_API Coroutine
{
public:
    // An empty handle: Failed, nothing to resume.
    Coroutine() {}
    // A coroutine of the function at pszPath (a global name, "a.b.c", or "a.b:c", which passes
    // a.b as the first run's first argument). Empty, after a report, when there is no function
    // there.   [-0, +0, -]
    Coroutine(XLuaScript& sc, const char* pszPath);
    // A coroutine of the function ref holds, or the coroutine itself when ref holds one (a
    // script's coroutine a native was given). Empty after a failed check for any other value.
    //   [-0, +0, -]
    explicit Coroutine(const XLuaRef& ref);
    Coroutine(Coroutine&& other) noexcept;
    Coroutine& operator=(Coroutine&& other) noexcept;

    // Resumes the coroutine with args and reads sizeof...(R) of the values it yielded or
    // returned: the value, a tuple of the values, or for no R success. Empty (false) after a
    // report when it raised an error (GetStatus then says Failed), a value is no R (the
    // coroutine stays as it is), or it cannot be resumed (a failed check: it is finished,
    // failed or running). The stack is as on entry.   [-0, +0, -] ([-0, +0, m] in a native)
    template <typename... R, typename... A>
    typename LuaTypedDetail::KCallResult<R...>::T Resume(const A&... args)
    {
        static_assert(LuaTypedDetail::CheckCallResults<R...>() &&
                      LuaTypedDetail::CheckCallArgs<A...>());
        typename LuaTypedDetail::KCallResult<R...>::T result{};
        std::tuple<const A*...> argPointers(&args...);
        LuaTypedDetail::KResumeJob job = {
            static_cast<int>(sizeof...(A)),     static_cast<int>(sizeof...(R)),
            &LuaTypedDetail::PushArgs<A...>,    &argPointers,
            &LuaTypedDetail::ReadResults<R...>, &result};
        LuaTypedDetail::ResumeCoroutine(*this, job);
        return result;
    }

    // What the coroutine is doing now, read from its thread (a script may resume it too).
    //   [-0, +0, -]
    CoroutineStatus GetStatus() const;
    // The message of the error that ended it, and the traceback of its stack at the error;
    // "" until a resume of this handle failed.
    const char* GetError() const { return m_strError.c_str(); }
    const char* GetTraceback() const { return m_strTraceback.c_str(); }
    // The coroutine (a Lua thread) as a value handle, to push it or keep it elsewhere.
    const XLuaRef& GetThread() const { return m_Thread; }

private:
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // The helpers of the operations above (src/typed/Coroutine.cpp).
    friend struct detail::coroutine_access;

    XLuaRef m_Thread;
    lua_State* m_pThread = nullptr; // the thread m_Thread keeps alive
    std::string m_strError;
    std::string m_strTraceback;
};

// The same in the standard library's style.
typedef Coroutine coroutine;
typedef CoroutineStatus coroutine_status;
} // namespace luahost

// The coroutine handle under the typed layer's class names.
typedef luahost::Coroutine XLuaCoroutine;
