// Script ids: the 31-bit hash that names a file's environment.
#include "Script.h"

#include <stdint.h>

#include "platform/LogLine.h"

unsigned long Lua_GetScriptID(const char* pszFileName)
{
    if (!pszFileName)
        return 0;
    if (pszFileName[0] == '\\' || pszFileName[0] == '/')
    {
        luahost::write_log(luahost::log_owner{}, luahost::log_kind::path_warning, LogType::Warning,
                           "Bad file name : %s", pszFileName);
        pszFileName++;
    }

    // 32-bit wrapping arithmetic whatever the width of unsigned long. Bytes count as signed so
    // that ids stay the same on every platform the scripts were first named on.
    uint32_t uHash = 0;
    for (const char* p = pszFileName; *p; p++)
    {
        int c = static_cast<signed char>(*p);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        else if (c == '\\')
            c = '/';
        uHash = uHash * 131 + static_cast<uint32_t>(c);
    }
    return uHash & 0x7FFFFFFF;
}
