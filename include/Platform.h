// The platform layer luahost runs on: logging, whole-file reading, directory walking and
// narrow/wide text conversion. The library calls only these; a host may call them too.
#pragma once

#include <stddef.h>
#include <wchar.h>

#if defined(LUAHOST_BUILDING)
#define LUAHOST_API __attribute__((visibility("default")))
#else
#define LUAHOST_API
#endif

// Log levels, named by what they hold. The library writes: 0 reports about scripts that go on
// running (a missing function or member, a refused argument) and a group's load failures; 1
// warnings about a path with a leading or trailing separator; 2 the directory-load summary; 3
// errors of code the host runs (compile and runtime errors, spent budgets, the memory cap),
// failed checks, and the script function "Log". The kind of each line (luahost::log_kind
// below) tells these apart within a level. The names are scoped, as <syslog.h> defines
// LOG_WARNING, LOG_INFO and LOG_DEBUG as macros; a level is an int wherever one is expected.
struct LogLevel
{
    enum Type
    {
        Report = 0,
        Warning = 1,
        Info = 2,
        Error = 3,
        // The old names: level 0 holds more than script errors, and level 3 holds errors, not
        // debugging chatter.
        ScriptError [[deprecated("level 0 is LogType::Report")]] = 0,
        Debug [[deprecated("level 3 holds errors: LogType::Error")]] = 3,
    };
};
typedef LogLevel::Type LogType;
// The one old spelling that no system header defines.
[[deprecated("level 0 is LogType::Report")]] const LogType LOG_SCRIPT_ERROR = LogType::Report;

namespace luahost
{
// The longest text Log hands to the sink: a longer one (a script's error message of megabytes,
// say) is cut there and ends with "... [<n> bytes dropped]".
inline constexpr size_t max_log_line = 16384;
} // namespace luahost

// Formats printf-style and hands the finished text to the log sink: whole up to
// luahost::max_log_line bytes, cut beyond. Lines a host writes this way are of the kind
// luahost::log_kind::host_line and belong to no script.
LUAHOST_API void Log(LogType eType, const char* pszFormat, ...)
    __attribute__((format(printf, 2, 3)));

// Receives every log message: its level and the text exactly as formatted (no line feed is
// added or removed).
typedef void (*TLogSink)(int nLevel, const char* pszText, void* pvUser);

// Replaces the sink (and a handler set with luahost::set_log_handler). SetLogSink(NULL, NULL)
// restores the default sink, which writes one line per message to standard error with the
// level in front. The sink is process-wide: set it during start-up, not while other threads
// log.
LUAHOST_API void SetLogSink(TLogSink pfnSink, void* pvUser);

// The failed-check line of a check that the library makes of its own, beyond the documented
// preconditions of its operations: "ZQLOG_FAILED_JUMP(<cond>) at <file>:<line> in <function>"
// at level 3, naming the source file and the function that hold the check. The library's code,
// its headers' templates included, writes these lines through the macro only:
//     if (!pszPath)
//         return LUAHOST_FAILED_CHECK(pszPath), 0;
#define LUAHOST_FAILED_CHECK(cond)                                                                 \
    luahost::failed_check_at(#cond, luahost::source_file_name(__FILE__), __LINE__, __func__)

class XLuaScript;
class XLuaGroup;

namespace luahost
{
// The file name of a source path: what follows its last separator.
constexpr const char* source_file_name(const char* path)
{
    const char* name = path;
    for (; *path; ++path)
        if (*path == '/' || *path == '\\')
            name = path + 1;
    return name;
}

// The line LUAHOST_FAILED_CHECK writes.
LUAHOST_API void failed_check_at(const char* condition, const char* file, int line,
                                 const char* function);

// What a log line is. The levels are the library's (see LogLevel); docs/logging.md has
// the table of every kind with its level.
enum class log_kind
{
    script_report,    // 0: a report about a script that goes on running (a missing function,
                      //    key or member, a read-only member, a destroyed object, an id
                      //    collision); also the host's own OutPutErrMsgF
    runtime_error,    // a script error: 3 for code the host runs, 0 for a group's files and
                      //    for errors an operation contained ("[script] error in ...")
    compile_error,    // a chunk that did not compile: 3 for code the host runs; 0 for a file
                      //    that could not be read, and for a group's files
    budget_stop,      // as runtime_error: the instruction or time budget ran out
    memory_cap_stop,  // as runtime_error: a request past the memory cap
    refused_argument, // 0: a value the binding refused (a native's, a method's or a typed
                      //    call's arguments or results, a member's new value, a path a script
                      //    asked to load); 3: the failed-check line "false" of a refused
                      //    checked native
    failed_check,     // 3: a broken host precondition
    path_warning,     // 1: a path with a separator too many
    summary,          // 2: what a directory load queued
    script_log,       // 3: a line a script wrote with the group's Log
    host_line,        // the level the host gave: a line the host wrote itself with Log
};

// One line, as a handler receives it. The text is exactly as formatted and lives only during
// the call.
struct log_line
{
    int level;
    log_kind kind;
    const char* text;
    // The script host and the group the line is about: the state the library worked on when it
    // wrote it (null for lines written where no state is at hand, failed checks and path
    // warnings among them).
    XLuaScript* script;
    XLuaGroup* group;
    // What the host set with set_log_user on that script or group; null when it set nothing.
    void* user;
};

typedef void (*log_handler)(const log_line& line, void* user);

// Replaces the sink with a handler that receives every line with its kind and owner; user is
// handed to it with each line. SetLogSink replaces it again (SetLogSink(NULL, NULL): the default
// sink). Process-wide, as SetLogSink: set it during start-up.
LUAHOST_API void set_log_handler(log_handler handler, void* user);

// The kind's name as the enumerator spells it ("runtime_error"); "" for a value out of range.
LUAHOST_API const char* log_kind_name(log_kind kind);
} // namespace luahost

// An open file. The first two operations exist for hosts; the library uses Release, GetSize
// and Read, in that slot order.
class LUAHOST_API IFileReader
{
public:
    virtual unsigned long AddRef() = 0;
    // Moves the read position to uOffset bytes from the start; nonzero on success.
    virtual int Seek(unsigned int uOffset) = 0;
    // Drops one reference; the reader is destroyed with the last one.
    virtual unsigned long Release() = 0;
    // Stores the file size in bytes, as it was when the file was opened, into *puSize; nonzero
    // on success.
    virtual int GetSize(unsigned int* puSize) = 0;
    // Reads up to uSize bytes into pvBuf; the number of bytes read, 0 on failure or at the end.
    virtual unsigned int Read(void* pvBuf, unsigned int uSize) = 0;

protected:
    ~IFileReader() {}
};

// Opens a regular file for reading (nFlags is reserved, pass 0). Null for a missing file, a
// directory or an unreadable path.
LUAHOST_API IFileReader* CreateFileReader(const wchar_t* pszPath, int nFlags);

// Called for every file of a walk: the path to open it by, and its path relative to the walked
// directory. The result is ignored.
typedef int (*TTraverseCallback)(const wchar_t* pszFilePath, const wchar_t* pszRelativePath,
                                 void* pContext);

// Walks pszDir and reports its regular files (through subdirectories when bRecursive is
// nonzero; directories themselves too when bReportDirs is nonzero). Each reported path is
// pszDir as given, a '/', and the path relative to pszDir. A missing directory reports nothing.
LUAHOST_API void TraverseDir(const wchar_t* pszDir, TTraverseCallback pfnCallback, void* pContext,
                             int bRecursive, int bReportDirs);

// Encoding selectors of the converters. UTF-8 maps every byte that is not valid UTF-8 to a
// code point of its own (U+DC80 to U+DCFF), so every byte string survives the round trip.
enum XEncode
{
    XENCODE_UTF8 = 1,
};

// Narrow to wide text; the result lives as long as the converter. A null text gives null.
class LUAHOST_API XT2W
{
public:
    XT2W(const char* pszText, int nEncode);
    ~XT2W();
    operator const wchar_t*() const { return m_pszText; }
    operator wchar_t*() { return m_pszText; }

private:
    XT2W(const XT2W&) = delete;
    XT2W& operator=(const XT2W&) = delete;
    wchar_t* m_pszText;
};

// Wide to narrow text; the result lives as long as the converter. A null text gives null.
class LUAHOST_API XW2T
{
public:
    XW2T(const wchar_t* pszText, int nEncode);
    ~XW2T();
    operator const char*() const { return m_pszText; }
    operator char*() { return m_pszText; }

private:
    XW2T(const XW2T&) = delete;
    XW2T& operator=(const XW2T&) = delete;
    char* m_pszText;
};
