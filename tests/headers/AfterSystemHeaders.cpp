// The public headers compile after the system headers whose names they could clash with, and
// with the strict warnings a host may build with (see tests/CMakeLists.txt): <syslog.h> defines
// LOG_WARNING, LOG_INFO and LOG_DEBUG as macros, <cmath> declares log and the like.
#include <syslog.h>

#include <cmath>
#include <math.h>

#include <luahost/LuaClass.h>
#include <luahost/Platform.h>
#include <luahost/Script.h>

#include "Script.h"

// The class and enumeration declarations, and the builder's templates, under the same warnings.
struct KHeaderPoint
{
    double x = 1;
    KHeaderPoint operator+(const KHeaderPoint& other) const
    {
        KHeaderPoint sum;
        sum.x = x + other.x;
        return sum;
    }
};
LUAHOST_CLASS(KHeaderPoint);
enum class EHeaderMode
{
    A,
    B,
};
LUAHOST_ENUM(EHeaderMode, {"A", EHeaderMode::A}, {"B", EHeaderMode::B});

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
    int bBound = LuaClass<KHeaderPoint>(script, "P")
                     .Constructor<>()
                     .Member("x", &KHeaderPoint::x)
                     .Operator<luahost::op::add>()
                     .ScriptFields()
                     .ok() &&
                 luahost::register_enum<EHeaderMode>(script) &&
                 script.DoBuffer("local p = P.new() + P.new() x = p.x + EHeaderMode.B", "bound");
    return s_nLevels == 123 && bRan && bBound ? 0 : 1;
}
