// Writing a log line with its kind and owner: the one way every line of the library reaches the
// sink.
#pragma once

#include <stdarg.h>

#include "Platform.h"

namespace luahost
{
// The script host and group a line is about, and the user pointer the host set on them.
struct log_owner
{
    XLuaScript* script;
    XLuaGroup* group;
    void* user;
};

// Formats printf-style and hands the line, whole, to the sink or handler.
void write_log(const log_owner& owner, log_kind kind, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void vwrite_log(const log_owner& owner, log_kind kind, int level, const char* format, va_list args);
} // namespace luahost
