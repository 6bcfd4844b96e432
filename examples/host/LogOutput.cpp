// Where the library's log lines go when luahost runs.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Commands.h"
#include "Platform.h"

namespace
{
// Keeps the chosen verbosity and a load-failure flag for the whole process. InstallLogSink stores
// the verbosity and registers Sink, which looks for a failed load before it filters, so
// LoadFailureSeen does not depend on what is shown. Step obeys the same verbosity but writes
// straight to standard error.
KVerbosity s_eVerbosity = VERBOSITY_NORMAL;
bool s_bLoadFailed = false;

bool IsLoadFailure(const char* pszText)
{
    static const char HEAD[] = "LoadScript '";
    static const char TAIL[] = "' failed!";
    size_t uLen = strlen(pszText);
    // The head has 12 characters and the tail 9, so a match needs more than 21: at least one
    // character of file name between the quotes.
    return uLen > sizeof(HEAD) + sizeof(TAIL) - 2 && !strncmp(pszText, HEAD, sizeof(HEAD) - 1) &&
           !strcmp(pszText + uLen - (sizeof(TAIL) - 1), TAIL);
}

void Sink(int nLevel, const char* pszText, void*)
{
    if (nLevel == LogType::Report && IsLoadFailure(pszText))
        s_bLoadFailed = true;
    // Quiet keeps what reports a failure: script errors and host-side errors.
    if (s_eVerbosity == VERBOSITY_QUIET && (nLevel == LogType::Warning || nLevel == LogType::Info))
        return;
    size_t uLen = strlen(pszText);
    const char* pszEnd = uLen && pszText[uLen - 1] == '\n' ? "" : "\n";
    fprintf(stderr, "[%d] %s%s", nLevel, pszText, pszEnd);
}
} // namespace

void InstallLogSink(KVerbosity eVerbosity)
{
    s_eVerbosity = eVerbosity;
    SetLogSink(&Sink, NULL);
}

bool LoadFailureSeen()
{
    return s_bLoadFailed;
}

void Step(const char* pszFormat, ...)
{
    if (s_eVerbosity != VERBOSITY_VERBOSE)
        return;
    va_list vlArgs;
    va_start(vlArgs, pszFormat);
    fputs("luahost: ", stderr);
    vfprintf(stderr, pszFormat, vlArgs);
    fputc('\n', stderr);
    va_end(vlArgs);
}
