// GetGlobalF on arbitrary paths against a prepared global table: nested tables, numbers,
// booleans, strings, bound objects, strict and raising __index metamethods, lazy ones that make
// values on demand, and a strict metatable on the global table itself. No Lua error may escape
// (the state's panic function aborts), a failure leaves the stack as it was, a success leaves
// one value, or two for a method path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FuzzClasses.h"

namespace
{
const char* const TARGET = "global_path_fuzzer";

const char GLOBALS[] = R"(
a = { b = { c = 1, d = { e = "x", [" "] = 2 } }, n = 5, t = true, f = false, s = "str" }
function a.b.m(self) return self end
a.self = a
strict = setmetatable({ x = { y = 1 } }, { __index = function(t, k) error("strict: " .. tostring(k)) end })
raising = setmetatable({}, { __index = function() error({}) end })
lazy = setmetatable({}, { __index = function(t, k) return setmetatable({ key = k }, getmetatable(t)) end })
proxy_table = setmetatable({}, { __index = a })
number_index = setmetatable({}, { __index = 5 })
looping = setmetatable({}, {})
getmetatable(looping).__index = looping
num, yes, no, text, fn = 3, true, false, "hello", print
co = coroutine.create(function() end)
setmetatable(_G, { __index = function(t, k) error("undefined global " .. tostring(k), 2) end })
)";

XLuaScript& Script()
{
    static XLuaScript* s_pScript = NULL;
    if (!s_pScript)
    {
        FuzzQuietLog();
        s_pScript = new XLuaScript(1);
        FuzzPrepareState(*s_pScript);
        if (!s_pScript->DoBuffer(GLOBALS, "globals"))
            FuzzFail(TARGET, "the prepared globals did not load");
    }
    return *s_pScript;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t uSize)
{
    if (uSize > 4096)
        return 0;
    XLuaScript& script = Script();
    lua_State* L = script.GetLuaState();

    // The path ends at the input's first zero.
    const char* pszInput = reinterpret_cast<const char*>(pbyData);
    char* pszPath = ExactCopy(pszInput, strnlen(pszInput, uSize));

    // Some values below the path's owner, so that "restored" means more than "empty".
    lua_settop(L, 0);
    lua_pushinteger(L, 1);
    lua_pushstring(L, "below");
    int nRet = script.GetGlobalF(pszPath);
    int nTop = lua_gettop(L);
    switch (nRet)
    {
    case 0:
        if (nTop != 2)
            FuzzFail(TARGET, "a failed path changed the stack");
        break;
    case 1:
        if (nTop != 3 || lua_isnil(L, -1))
            FuzzFail(TARGET, "a path did not leave one value");
        if (strchr(pszPath, ':'))
            FuzzFail(TARGET, "a method path left one value");
        break;
    case 2:
        if (nTop != 4 || lua_isnil(L, -2))
            FuzzFail(TARGET, "a method path did not leave two values");
        if (!strchr(pszPath, ':'))
            FuzzFail(TARGET, "a path without ':' left two values");
        break;
    default: FuzzFail(TARGET, "an unknown result");
    }
    if (lua_tointeger(L, 1) != 1 || lua_type(L, 2) != LUA_TSTRING)
        FuzzFail(TARGET, "the values below the path were disturbed");
    lua_settop(L, 0);
    free(pszPath);
    return 0;
}
