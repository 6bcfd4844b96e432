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

// Log levels, named LogType::Warning and so on. The library writes: 0 script errors with
// traceback, load failures and "Failed to open file"; 1 warnings about a path with a leading or
// trailing separator; 2 the directory-load summary; 3 failed checks, host-side call and compile
// errors and the script function "Log". The names are scoped, as <syslog.h> defines
// LOG_WARNING, LOG_INFO and LOG_DEBUG as macros; a level is an int wherever one is expected.
struct LogLevel
{
    enum Type
    {
        ScriptError = 0,
        Warning = 1,
        Info = 2,
        Debug = 3,
    };
};
typedef LogLevel::Type LogType;
// The one old spelling that no system header defines.
const LogType LOG_SCRIPT_ERROR = LogType::ScriptError;

namespace luahost
{
// The longest text Log hands to the sink: a longer one (a script's error message of megabytes,
// say) is cut there and ends with "... [<n> bytes dropped]".
inline constexpr size_t max_log_line = 16384;
} // namespace luahost

// Formats printf-style and hands the finished text to the log sink: whole up to
// luahost::max_log_line bytes, cut beyond.
LUAHOST_API void Log(LogType eType, const char* pszFormat, ...)
    __attribute__((format(printf, 2, 3)));

// Receives every log message: its level and the text exactly as formatted (no line feed is
// added or removed).
typedef void (*TLogSink)(int nLevel, const char* pszText, void* pvUser);

// Replaces the sink. SetLogSink(NULL, NULL) restores the default sink, which writes one line
// per message to standard error with the level in front. The sink is process-wide: set it
// during start-up, not while other threads log.
LUAHOST_API void SetLogSink(TLogSink pfnSink, void* pvUser);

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
