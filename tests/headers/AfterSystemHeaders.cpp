// The public headers compile after the system headers whose names they could clash with, and
// with the strict warnings a host may build with (see tests/CMakeLists.txt): <syslog.h> defines
// LOG_WARNING, LOG_INFO and LOG_DEBUG as macros, <cmath> declares log and the like.
#include <syslog.h>

#include <cmath>
#include <math.h>

#include <luahost/Platform.h>
#include <luahost/Script.h>

#include "Script.h"

namespace
{
int s_nLevels = 0;

void CountingSink(int nLevel, const char* /*pszText*/, void* /*pvUser*/)
{
    s_nLevels = s_nLevels * 10 + nLevel;
}
} // namespace

int main()
{
    SetLogSink(&CountingSink, NULL);
    Log(LogType::Report, "%s", "error");
    Log(LogType::Warning, "%s", "warning");
    Log(LogType::Info, "%d", LogType::Info); // syslog's own macro, untouched
    Log(LogType::Error, "%f", std::log(1.0));
    SetLogSink(NULL, NULL);
    XLuaScript script(1);
    int bRan = script.DoBuffer("x = 1", "headers");
    return s_nLevels == 123 && bRan ? 0 : 1;
}
