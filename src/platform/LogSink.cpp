#include <mutex>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Platform.h"
#include "platform/LogLine.h"

namespace
{

// One line per message: stdio locks the stream for the single fprintf, so lines written from
// several threads do not interleave.
void DefaultSink(int nLevel, const char* pszText, void* /*pvUser*/)
{
    size_t uLen = strlen(pszText);
    const char* pszEnd = (uLen > 0 && pszText[uLen - 1] == '\n') ? "" : "\n";
    fprintf(stderr, "[%d] %s%s", nLevel, pszText, pszEnd);
}

// A plain sink gets level and text; a handler the whole line. One of the two is set.
struct LogSinkPair
{
    TLogSink pfnSink;
    luahost::log_handler pfnHandler;
    void* pvUser;
};

// The mutex guards only copying and swapping the pair, so a sink and its user pointer are
// always seen together. The sink itself runs unlocked: a sink that logs, or a slow sink, must
// not deadlock or stall other threads.
std::mutex g_SinkMutex;
LogSinkPair g_Sink = {&DefaultSink, NULL, NULL};

LogSinkPair CurrentSink()
{
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    return g_Sink;
}

void Deliver(const luahost::log_line& line)
{
    LogSinkPair sink = CurrentSink();
    if (sink.pfnHandler)
        return sink.pfnHandler(line, sink.pvUser);
    sink.pfnSink(line.level, line.text, sink.pvUser);
}

void Deliver(const luahost::log_owner& owner, luahost::log_kind kind, int nLevel,
             const char* pszText)
{
    luahost::log_line line = {nLevel, kind, pszText, owner.script, owner.group, owner.user};
    Deliver(line);
}

const char* const KIND_NAMES[] = {
    "script_report",   "runtime_error",    "compile_error", "budget_stop",
    "memory_cap_stop", "refused_argument", "failed_check",  "path_warning",
    "summary",         "script_log",       "host_line",
};

} // namespace

void SetLogSink(TLogSink pfnSink, void* pvUser)
{
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    g_Sink.pfnSink = pfnSink ? pfnSink : &DefaultSink;
    g_Sink.pfnHandler = NULL;
    g_Sink.pvUser = pfnSink ? pvUser : NULL;
}

void Log(LogType eType, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    luahost::vwrite_log(luahost::log_owner{}, luahost::log_kind::host_line, eType, pszFormat, args);
    va_end(args);
}

namespace luahost
{
void set_log_handler(log_handler handler, void* user)
{
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    g_Sink.pfnSink = &DefaultSink;
    g_Sink.pfnHandler = handler;
    g_Sink.pvUser = handler ? user : NULL;
}

const char* log_kind_name(log_kind kind)
{
    size_t index = static_cast<size_t>(kind);
    return index < sizeof(KIND_NAMES) / sizeof(KIND_NAMES[0]) ? KIND_NAMES[index] : "";
}

void write_log(const log_owner& owner, log_kind kind, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite_log(owner, kind, level, format, args);
    va_end(args);
}

void vwrite_log(const log_owner& owner, log_kind kind, int level, const char* format, va_list args)
{
    char buffer[1024];
    if (!format)
        return;

    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    if (length < 0)
        return; // an argument the formatter cannot encode: there is no text to hand on
    if (static_cast<size_t>(length) < sizeof(buffer))
        return Deliver(owner, kind, level, buffer);

    // Long messages are delivered whole up to the bound, in a buffer of their size; what a
    // longer one drops is said at its end.
    const size_t CUT_ROOM = 48; // "... [<n> bytes dropped]"
    size_t uLength = static_cast<size_t>(length);
    size_t uKept = uLength < max_log_line ? uLength : max_log_line;
    size_t uSize = uKept + 1 + (uKept < uLength ? CUT_ROOM : 0);
    char* big = new (std::nothrow) char[uSize];
    if (!big)
        return Deliver(owner, kind, level, buffer); // the head of the message beats nothing
    vsnprintf(big, uKept + 1, format, args);
    if (uKept < uLength)
        snprintf(big + uKept, uSize - uKept, "... [%zu bytes dropped]", uLength - uKept);
    Deliver(owner, kind, level, big);
    delete[] big;
}
} // namespace luahost
