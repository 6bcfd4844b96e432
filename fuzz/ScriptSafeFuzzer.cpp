// Arbitrary script text through DoBuffer in a state opened as untrusted scripts get it: the safe
// profile, an instruction budget, a time budget and a memory cap, and nothing of the target's
// own. Whatever the script does, the run ends with the stack as on entry; no crash, no sanitizer
// report, no Lua panic, no run longer than the budget allows, no memory past the cap, and an
// ordinary call works afterwards.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FuzzClasses.h"

namespace
{
const char* const TARGET = "script_safe_fuzzer";

const KLuaLimits LIMITS = {
    200000,   // instructions per entry
    500,      // milliseconds per entry
    32 << 20, // bytes
};

// print writes to the host's stdout: the target sends it nowhere, as a host that logs would.
int Nothing(lua_State*)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t uSize)
{
    static bool s_bQuiet = (FuzzQuietLog(), true);
    (void)s_bQuiet;
    if (uSize > 16384)
        return 0;

    char* pszText = ExactCopy(reinterpret_cast<const char*>(pbyData), uSize);

    XLuaScript script;
    if (!script.Init(KD_LUA_PROFILE_SAFE))
        FuzzFail(TARGET, "the safe profile did not open");
    lua_State* L = script.GetLuaState();
    FuzzPrepareState(script);
    lua_pushcfunction(L, Nothing);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
    script.SetLimits(LIMITS);

    lua_pushinteger(L, 42);
    script.DoBuffer(pszText, "fuzz");
    if (lua_gettop(L) != 1 || lua_tointeger(L, 1) != 42)
        FuzzFail(TARGET, "DoBuffer did not restore the stack");
    if (script.GetMemoryPeak() > LIMITS.uMemoryBytes)
        FuzzFail(TARGET, "the state held more than its cap");
    lua_pop(L, 1);
    // A script may have replaced any global; a fresh chunk of its own must still run.
    if (!script.DoBuffer("local t = {} for i = 1, 100 do t[i] = i end", "after"))
        FuzzFail(TARGET, "an ordinary chunk failed after the script");
    script.Exit();
    free(pszText);
    return 0;
}
