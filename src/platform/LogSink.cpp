#include <mutex>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Platform.h"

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

struct LogSinkPair
{
    TLogSink pfnSink;
    void* pvUser;
};

// The mutex guards only copying and swapping the pair, so a sink and its user pointer are
// always seen together. The sink itself runs unlocked: a sink that logs, or a slow sink, must
// not deadlock or stall other threads.
std::mutex g_SinkMutex;
LogSinkPair g_Sink = {&DefaultSink, NULL};

LogSinkPair CurrentSink()
{
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    return g_Sink;
}

void Deliver(int nLevel, const char* pszText)
{
    LogSinkPair sink = CurrentSink();
    sink.pfnSink(nLevel, pszText, sink.pvUser);
}

} // namespace

void SetLogSink(TLogSink pfnSink, void* pvUser)
{
    std::lock_guard<std::mutex> lock(g_SinkMutex);
    g_Sink.pfnSink = pfnSink ? pfnSink : &DefaultSink;
    g_Sink.pvUser = pfnSink ? pvUser : NULL;
}

void Log(LogType eType, const char* pszFormat, ...)
{
    char szBuf[1024];
    va_list args;

    if (!pszFormat)
        return;

    va_start(args, pszFormat);
    int nLen = vsnprintf(szBuf, sizeof(szBuf), pszFormat, args);
    va_end(args);
    if (nLen < 0)
        return; // an argument the formatter cannot encode: there is no text to hand on
    if ((size_t)nLen < sizeof(szBuf))
        return Deliver(eType, szBuf);

    // Long messages are delivered whole up to the bound, in a buffer of their size; what a
    // longer one drops is said at its end.
    const size_t CUT_ROOM = 48; // "... [<n> bytes dropped]"
    size_t uKept = (size_t)nLen < luahost::max_log_line ? (size_t)nLen : luahost::max_log_line;
    size_t uSize = uKept + 1 + (uKept < (size_t)nLen ? CUT_ROOM : 0);
    char* pszBig = new (std::nothrow) char[uSize];
    if (!pszBig)
        return Deliver(eType, szBuf); // out of memory: the head of the message beats nothing
    va_start(args, pszFormat);
    vsnprintf(pszBig, uKept + 1, pszFormat, args);
    va_end(args);
    if (uKept < (size_t)nLen)
        snprintf(pszBig + uKept, uSize - uKept, "... [%d bytes dropped]", nLen - (int)uKept);
    Deliver(eType, pszBig);
    delete[] pszBig;
}
