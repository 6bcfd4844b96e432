// Typed natives: the reports of refused calls, the callable's collector, and the tables natives
// and methods are stored in.
#include "LuaTyped.h"

#include <string.h>

#include "core/NativeEntry.h"
#include "luna/ObjectBox.h"
#include "core/ExceptionBoundary.h"
#include "core/Refusal.h"
#include "core/StateBlock.h"
#include "core/StateToken.h"
#include "platform/FailedCheck.h"
#include "core/Seal.h"
#include "typed/TypedEntry.h"

namespace
{
const char* const CALLABLE_METATABLE = "luahost.callable";

// Its address marks the seals of callable boxes.
const char s_cCallableMark = 0;

// "__gc" of a callable box: runs the callable's destructor once; a second call (a script that
// reached the box through the debug library) finds nothing left to destroy, and a call on any
// other value (the collector read from the registry) does nothing.
int CollectCallable(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) < sizeof(LuaTypedDetail::KCallableHead))
        return 0;
    LuaTypedDetail::KCallableHead* pHead =
        static_cast<LuaTypedDetail::KCallableHead*>(lua_touserdata(L, 1));
    if (pHead->uSeal != LuaTypedDetail::CallableSeal(pHead, pHead->pvType) || !pHead->pfnDestroy)
        return 0;
    void (*pfnDestroy)(LuaTypedDetail::KCallableHead*) = pHead->pfnDestroy;
    // Without its seal the box is no callable's any more: a call that reaches it (a closure a
    // finaliser brought back) is refused.
    pHead->pfnDestroy = NULL;
    pHead->uSeal = 0;
    pfnDestroy(pHead);
    return 0;
}
// Runs a push job (light userdata at 1): its pushed values are the results. The pusher sits in
// the registry, where the debug library reaches it: it runs only the job RunPushJob handed it.
int PushJobBody(lua_State* L)
{
    KLuaStateToken* pToken = StateTokenOf(L);
    void* pvJob = lua_touserdata(L, 1);
    if (!pToken || !pvJob || pvJob != pToken->pvPushJob)
        return 0;
    LuaTypedDetail::KPushJob* pJob = static_cast<LuaTypedDetail::KPushJob*>(pvJob);
    return pJob->pfnPush(L, pJob->pvValue);
}
} // namespace

namespace
{
// The block of boxes made in a state the library did not open: it has no owner, so that their
// calls are refused as those of such a state, and the dispatch reads a block that is always
// there.
KStateBlock s_NoBlock;

// Upvalue entry.nUpvalue of the running closure as the live box of a callable of entry's type,
// or null.
__attribute__((always_inline)) inline LuaTypedDetail::KCallableHead*
ProvedCallable(lua_State* L, const LuaTypedDetail::KCallableEntry& entry)
{
    LuaTypedDetail::KCallableHead* pHead =
        static_cast<LuaTypedDetail::KCallableHead*>(lua_touserdata(L, entry.nUpvalue));
#if defined(LUAHOST_LUAJIT)
    // A pointer from lua_touserdata is a full or a light userdata; only a full one has a length
    // (a light one's is 0), so the length proves the type too.
    if (pHead && lua_objlen(L, entry.nUpvalue) < entry.uSize)
        return NULL;
#endif
    // PUC Lua's debug library cannot touch the upvalues of C functions: there the upvalue is the
    // box the registration made, and the seal only confirms it. The seal holds the tag of the
    // box's callable type: one comparison proves both. The collector clears the seal of the box
    // whose callable it destroyed.
    if (!pHead || pHead->uSeal != LuaTypedDetail::CallableSeal(pHead, entry.pvType))
        return NULL;
    return pHead;
}

// The failed check of a call whose closure holds no live box of its type, reported as
// DispatchCallable's by both entries.
__attribute__((noinline, cold)) int RefuseBox()
{
    luahost::failed_check_at("pBox && pBox->bAlive", luahost::source_file_name(__FILE__), __LINE__,
                             "DispatchCallable");
    return 0;
}

// The core's quick path for a proved box whose body needs nothing of the core.
__attribute__((always_inline)) inline int DispatchWithoutNeeds(lua_State* L, KStateBlock* pBlock,
                                                               luahost::detail::TNativeBody pfnBody,
                                                               LuaTypedDetail::KCallableHead* pHead)
{
    // A box's block is s_NoBlock rather than null: one test of the owner is enough.
    if (!pBlock)
        __builtin_unreachable();
    return luahost::detail::DispatchInBlock(L, pBlock, pfnBody, pHead, 0);
}

__attribute__((noinline)) int DispatchWithNeeds(lua_State* L, KStateBlock* pBlock,
                                                const LuaTypedDetail::KCallableEntry& entry,
                                                LuaTypedDetail::KCallableHead* pHead)
{
    return luahost::detail::DispatchInBlock(L, pBlock, entry.pfnBody, pHead, entry.nNeeds);
}
} // namespace

namespace LuaTypedDetail
{
void PreparePushJob(lua_State* L)
{
    KLuaStateToken* pToken = StateTokenOf(L);
    if (!pToken || pToken->nPushJobRef != LUA_NOREF)
        return;
    lua_pushcfunction(L, PushJobBody);
    pToken->nPushJobRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

int RunPushJob(lua_State* L, const KPushJob& job)
{
    // The pusher was made at registration: fetching it allocates nothing, and the call
    // itself is protected.
    KLuaStateToken* pToken = StateTokenOf(L);
    if (!pToken || pToken->nPushJobRef == LUA_NOREF)
        return LUAHOST_FAILED_CHECK(pToken && pToken->nPushJobRef != LUA_NOREF), 0;
    int nTop = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, pToken->nPushJobRef);
    lua_pushlightuserdata(L, const_cast<KPushJob*>(&job));
    const void* pvOuter = pToken->pvPushJob;
    pToken->pvPushJob = &job;
    int nStatus = lua_pcall(L, 1, LUA_MULTRET, 0);
    pToken->pvPushJob = pvOuter;
    if (nStatus != 0)
        return -1;
    return lua_gettop(L) - nTop;
}

XLuaScript* ScriptOf(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    return pBlock ? pBlock->pScript : NULL;
}

int RefuseArgument(lua_State* L, const char* pszName, int nPos, TExplain pfnExplain)
{
    KMismatch m = {};
    pfnExplain(L, nPos, m);
    char szMismatch[256];
    FormatMismatch(szMismatch, sizeof(szMismatch), m);
    // A method ("Class:Name") given no object at all was called with a dot.
    const char* pszMethod = strchr(pszName, ':');
    if (nPos == 1 && pszMethod && lua_type(L, 1) != LUA_TUSERDATA)
        return RefuseArgumentF(L,
                               "[script] error param when call function %s: argument #%d, %s; "
                               "call it with a colon: obj:%s(...)",
                               pszName, nPos, szMismatch, pszMethod + 1);
    return RefuseArgumentF(L, "[script] error param when call function %s: argument #%d, %s",
                           pszName, nPos, szMismatch);
}

int RefuseOverload(lua_State* L, const char* pszName, int nFirst, const char* pszCandidates)
{
    char szArgs[256] = "";
    for (int i = nFirst; i <= lua_gettop(L); i++)
    {
        AppendText(szArgs, sizeof(szArgs), i > nFirst ? ", " : "");
        AppendText(szArgs, sizeof(szArgs), TypeNameAt(L, i));
    }
    return RefuseArgumentF(L,
                           "[script] error param when call function %s: no overload takes (%s); "
                           "candidates are %s",
                           pszName, szArgs, pszCandidates);
}

int RefuseException(lua_State* L, const char* pszWhat)
{
    // The catch is in the native's own frame, which has been left: the error may jump now.
    KHostFault fault;
    snprintf(fault.szMessage, sizeof(fault.szMessage), "%s", pszWhat);
    return RaiseHostFault(L, fault);
}

KLunaBase* BoxObjectOf(lua_State* L, int n, const KLunaBase::KLunaClass* pClass)
{
    return LunaBoxObject(L, n, pClass, NULL);
}

int PushClassTable(lua_State* L, const char* pszClassName)
{
    // The class metatable marks a registered class; its global is the class table.
    lua_getfield(L, LUA_REGISTRYINDEX, pszClassName);
    int bRegistered = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!bRegistered)
        return LUAHOST_FAILED_CHECK(bRegistered), 0;
    lua_getfield(L, LUA_GLOBALSINDEX, pszClassName);
    if (lua_istable(L, -1))
        return 1;
    lua_pop(L, 1);
    return LUAHOST_FAILED_CHECK(lua_istable(L, -1)), 0;
}

int DispatchCallable(lua_State* L, const KCallableEntry& entry)
{
    KCallableHead* pHead = ProvedCallable(L, entry);
    if (!pHead)
        return RefuseBox();
    KStateBlock* pBlock = static_cast<KStateBlock*>(pHead->pvBlock);
    // Most callables need nothing of the core: their calls take the core's quick path in this
    // frame; the others its every path, in a frame of their own.
    if (entry.nNeeds == 0)
        return DispatchWithoutNeeds(L, pBlock, entry.pfnBody, pHead);
    return DispatchWithNeeds(L, pBlock, entry, pHead);
}

int DispatchCallableWithoutNeeds(lua_State* L, const KCallableEntry& entry)
{
    KCallableHead* pHead = ProvedCallable(L, entry);
    if (!pHead)
        return RefuseBox();
    return DispatchWithoutNeeds(L, static_cast<KStateBlock*>(pHead->pvBlock), entry.pfnBody, pHead);
}

void* CallableBlock(lua_State* L)
{
    KStateBlock* pBlock = StateBlockOf(L);
    return pBlock ? pBlock : &s_NoBlock;
}

uintptr_t CallableSeal(const void* pvBox, const void* pvType)
{
    return luahost::detail::seal_of(pvBox, &s_cCallableMark) ^ reinterpret_cast<uintptr_t>(pvType);
}

void SetCallableCollector(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, CALLABLE_METATABLE);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_createtable(L, 0, 2);
        lua_pushcfunction(L, CollectCallable);
        lua_setfield(L, -2, "__gc");
        // getmetatable on the box gives false: scripts cannot reach the collector.
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, CALLABLE_METATABLE);
    }
    lua_setmetatable(L, -2);
}
} // namespace LuaTypedDetail
