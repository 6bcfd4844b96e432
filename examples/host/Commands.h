// The luahost command: one function per subcommand, and what they share.
#pragma once

#include <string>
#include <vector>

// Exit codes: 0 success, 1 the work failed (a load, a call, a malformed file), 2 bad arguments.
enum
{
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
};

int RunCommand(const std::vector<std::string>& vecArgs);
int PackCommand(const std::vector<std::string>& vecArgs);
int DumpCommand(const std::vector<std::string>& vecArgs);

// Which log levels reach standard error: --quiet keeps errors only, --verbose adds the host's
// own step lines.
enum KVerbosity
{
    VERBOSITY_QUIET,
    VERBOSITY_NORMAL,
    VERBOSITY_VERBOSE,
};

// Sends the library's log to standard error as "[level] text", filtered by verbosity, and
// remembers whether a script file failed to load.
void InstallLogSink(KVerbosity eVerbosity);
bool LoadFailureSeen();
// A step line of the host, shown with --verbose.
void Step(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
