// Coroutines resuming coroutines: LuaJIT nests each resume on the C stack and sets no limit, so
// a chain of resumes, or of calls to wrapped coroutines, a few thousand deep overflows it. Each
// resume is counted as a level of the library's call-depth limit. PUC Lua counts them itself.
#include "sandbox/Profiles.h"

#include "core/CallDepth.h"

#if defined(LUAHOST_LUAJIT)
namespace
{
// Calls upvalue 1 (the standard resume, or a function coroutine.wrap made) with the arguments,
// as one level of the call depth. The upvalue is an ordinary Lua value: whatever a script puts
// there is only called.
int CountedResume(lua_State* L)
{
    LUAHOST_ENTER_NATIVE(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    LUAHOST_LEAVE_NATIVE(L);
    return lua_gettop(L);
}

// coroutine.wrap: the standard one (upvalue 1) makes the function, which is then counted.
int CountedWrap(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    lua_pushcclosure(L, CountedResume, 1);
    return 1;
}

void ReplaceCounted(lua_State* L, const char* pszName, lua_CFunction pfnCounted)
{
    lua_getfield(L, -1, pszName);
    if (lua_isnil(L, -1))
        return lua_pop(L, 1);
    lua_pushcclosure(L, pfnCounted, 1);
    lua_setfield(L, -2, pszName);
}
} // namespace

void BoundCoroutineNesting(lua_State* L)
{
    ReplaceCounted(L, "resume", CountedResume);
    ReplaceCounted(L, "wrap", CountedWrap);
}
#else
void BoundCoroutineNesting(lua_State*) {}
#endif
