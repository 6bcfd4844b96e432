// Coroutines resuming coroutines: LuaJIT nests each resume on the C stack and sets no limit, so
// a chain of resumes, or of calls to wrapped coroutines, a few thousand deep overflows it. Each
// resume is counted as a level of the library's call-depth limit. PUC Lua counts them itself.
#include "sandbox/Profiles.h"

#include "core/CallDepth.h"

#if defined(LUAHOST_LUAJIT)
namespace
{
// coroutine.wrap: the standard one (upvalue 1) makes the function, which is then counted.
int CountedWrap(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    lua_pushcclosure(L, luahost::counted_call, 1);
    return 1;
}
} // namespace

void BoundCoroutineNesting(lua_State* L)
{
    luahost::count_calls_of(L, "resume");
    lua_getfield(L, -1, "wrap");
    if (lua_isnil(L, -1))
        return lua_pop(L, 1);
    lua_pushcclosure(L, CountedWrap, 1);
    lua_setfield(L, -2, "wrap");
}
#else
void BoundCoroutineNesting(lua_State*) {}
#endif
