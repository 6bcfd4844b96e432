// Log lines about a state, and the user pointer hosts set on a script or group.
#include "core/LogLines.h"

#include <string.h>

#include "Script.h"

#include "core/ScriptAccess.h"

namespace luahost
{
void set_log_user(XLuaScript& script, void* user)
{
    detail::script_access::log_user(script) = user;
}

void set_log_user(XLuaGroup& group, void* user)
{
    set_log_user(*group.GetScript(), user);
}

void* log_user(const XLuaScript& script)
{
    // The accessor hands out a mutable reference to the field, so const is cast away here only to
    // read it.
    return detail::script_access::log_user(const_cast<XLuaScript&>(script));
}

void* log_user(const XLuaGroup& group)
{
    return log_user(*const_cast<XLuaGroup&>(group).GetScript());
}

log_owner owner_of(lua_State* L)
{
    // Null is tested before the lookup, so log_on can pass on a null L.
    KStateBlock* block = L ? StateBlockOf(L) : nullptr;
    if (!block || !block->pScript)
        return log_owner{};
    return log_owner{block->pScript, block->Group.pGroup, log_user(*block->pScript)};
}

log_owner owner_of(XLuaGroup& group)
{
    return log_owner{group.GetScript(), &group, log_user(group)};
}

void log_on(lua_State* L, log_kind kind, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite_log(owner_of(L), kind, level, format, args);
    va_end(args);
}

log_kind stop_kind(const KStateBlock* block, int status)
{
    // Tested first and whatever the status: when the budget is spent and the cap was hit too, the
    // budget is named.
    if (block && block->Budget.nExhausted)
        return log_kind::budget_stop;
    // The flag lasts for the host entry, so the status must agree: a script that survived a
    // refused allocation and later fails with LUA_ERRRUN gets runtime_error.
    if (block && block->Memory.bMemoryCapHit && status == LUA_ERRMEM)
        return log_kind::memory_cap_stop;
    return log_kind::runtime_error;
}

log_kind contained_kind(lua_State* L)
{
    // Lua's own message for running out of memory: the contained error has no status.
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    // Only the exact text counts: with a position or traceback added it maps to LUA_ERRRUN, as
    // does a non-string error.
    int status = strcmp(message, "not enough memory") == 0 ? LUA_ERRMEM : LUA_ERRRUN;
    return stop_kind(StateBlockOf(L), status);
}

int report(lua_State* L, log_kind kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Passing 0 for only_in_script keeps the traceback even when no function runs.
    int result = report_v(L, kind, 0, format, args);
    va_end(args);
    return result;
}
} // namespace luahost
