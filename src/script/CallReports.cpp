// Reports of calls that found no function where their path led.
#include "script/CallReports.h"

#include <stdarg.h>
#include <stdio.h>

#include "Script.h"
#include "core/LogLines.h"
#include "core/HostCall.h"
#include "core/StateBlock.h"

namespace
{
// The text kept for LuaGetLastError is cut short here; the log has the whole name.
const size_t held_max = 320;

// A report with a traceback only where a script runs.
void report_in_script(lua_State* L, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    luahost::report_v(L, luahost::log_kind::script_report, 1, format, args);
    va_end(args);
}
} // namespace

void luahost::report_not_found(lua_State* L, int value, const char* expected, int say_what,
                               const char* label_format, ...)
{
    char held[held_max];
    va_list args;
    va_start(args, label_format);
    int label_length = vsnprintf(held, sizeof(held), label_format, args);
    va_end(args);
    size_t used = label_length < 0 ? 0 : static_cast<size_t>(label_length);
    if (used >= sizeof(held))
        used = sizeof(held) - 1;
    int type = lua_type(L, value);
    if (type == LUA_TNIL || type == LUA_TNONE)
        snprintf(held + used, sizeof(held) - used, " not found!");
    else
        snprintf(held + used, sizeof(held) - used, " is a %s, not a %s!", lua_typename(L, type),
                 expected);

    RecordLastErrorText(StateBlockOf(L), held);
    if (say_what)
        return report_in_script(L, "[script]%s", held);

    // The report of the call-by-name forms, through Lua's formatter as ever.
    char format[128];
    snprintf(format, sizeof(format), "[script]%s not found!", label_format);
    va_start(args, label_format);
    report_v(L, log_kind::script_report, 0, format, args);
    va_end(args);
}
