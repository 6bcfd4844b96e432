// Precompiles a Lua text, for tests that load binary chunks.
#pragma once

#include <string>

#include <lua.hpp>

// The precompiled bytes of pszText, or "" when it does not compile. The stack is unchanged.
inline std::string DumpChunk(lua_State* L, const char* pszText)
{
    std::string strDump;
    int nTop = lua_gettop(L);
    if (luaL_loadstring(L, pszText) == 0)
        lua_dump(
            L,
            [](lua_State*, const void* pv, size_t n, void* pvOut)
            {
                static_cast<std::string*>(pvOut)->append(static_cast<const char*>(pv), n);
                return 0;
            },
            &strDump);
    lua_settop(L, nTop);
    return strDump;
}
