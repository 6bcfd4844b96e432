// Making host functions callable from scripts: plain C functions, and checked functions whose
// arguments are tested against a read format before the host function runs.
#include "Script.h"

#include <stdint.h>

#include "core/NativeEntry.h"
#include "platform/FailedCheck.h"
#include "core/Seal.h"
#include "core/ErrorGuard.h"
#include "script/ReadFormat.h"
#include "core/Refusal.h"
#include "core/StateBlock.h"

namespace
{
// Pushes the global table pszTableName, first creating it (sized for nCount entries) when the
// global holds anything else. The new table replaces the old value by a raw store.
//   [-0, +1, e]
void PushTargetTable(lua_State* L, const char* pszTableName, unsigned long nCount)
{
    lua_getfield(L, LUA_GLOBALSINDEX, pszTableName);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, static_cast<int>(nCount));
    lua_pushstring(L, pszTableName);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// A plain entry becomes its C function without upvalues.   [-0, +1, m]
void PushEntryFunction(lua_State* L, const TScriptFunc& entry, lua_CFunction)
{
    lua_pushcclosure(L, entry.pfnFunc, 0);
}

// The one upvalue of a checked closure: its entry, in a userdata sealed with its own address
// mixed with a mark of this file. LuaJIT's debug library replaces the upvalues of C closures,
// and scripts hold light userdata of many kinds; no script can make a userdata of this size
// that carries the seal. The parameter format is read once, here: a format of plain letters
// becomes the list of types its arguments must have, the common case, tested without parsing.
struct KSealedEntry
{
    const KSCRIPT_FUNCTION* pEntry;
    uintptr_t uSeal;
    int nTypes; // the count of acTypes, or NO_TEST, or GENERAL_TEST
    signed char acTypes[KD_N_PLAIN_TYPES_MAX];
};

const int NO_TEST = -2;      // the entry has no parameter format
const int GENERAL_TEST = -1; // the format needs CheckList

const char s_cEntryMark = 0;

// A checked entry becomes a closure of the shared dispatcher whose one upvalue holds the entry
// itself: a call finds it without a lookup by name.   [-0, +1, m]
void PushEntryFunction(lua_State* L, const KSCRIPT_FUNCTION& entry, lua_CFunction pfnDispatcher)
{
    KSealedEntry* pSealed = static_cast<KSealedEntry*>(lua_newuserdata(L, sizeof(KSealedEntry)));
    pSealed->pEntry = &entry;
    pSealed->uSeal = luahost::detail::seal_of(pSealed, &s_cEntryMark);
    pSealed->nTypes = NO_TEST;
    if (entry.pszParam)
        pSealed->nTypes = PlainFormatTypes(entry.pszParam, pSealed->acTypes, KD_N_PLAIN_TYPES_MAX);
    lua_pushcclosure(L, pfnDispatcher, 1);
}

// Stores one function per entry, in array order, in the global table pszTableName (created
// when needed); later entries win over earlier ones of the same name.   [-0, +0, e]
template <typename TEntry>
void FillFunctionTable(lua_State* L, const char* pszTableName, const TEntry* pEntries,
                       unsigned long nCount, lua_CFunction pfnDispatcher)
{
    int nTop = lua_gettop(L);
    PushTargetTable(L, pszTableName, nCount);
    for (unsigned long i = 0; i < nCount; i++)
    {
        lua_pushstring(L, pEntries[i].pszName);
        PushEntryFunction(L, pEntries[i], pfnDispatcher);
        lua_rawset(L, -3);
    }
    lua_settop(L, nTop);
}

// 1 when every entry has a name and a function; else a failed check for pszFunction.
template <typename TEntry>
int EntriesAreComplete(const TEntry* pEntries, unsigned long nCount, const char* pszFunction)
{
    if (!pEntries && nCount > 0)
        return FailedCheck("pFuncs || nCount == 0", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
    for (unsigned long i = 0; i < nCount; i++)
    {
        if (!pEntries[i].pszName || !pEntries[i].pfnFunc)
            return FailedCheck("pFuncs[i].pszName && pFuncs[i].pfnFunc", LUAHOST_SRC_SCRIPT,
                               __LINE__, pszFunction),
                   0;
    }
    return 1;
}

// RegisterTableFunctions for either kind of entry: the checks, then the table filled guarded.
template <typename TEntry>
int RegisterEntries(lua_State* L, KStateBlock* pBlock, const char* pszTableName,
                    const TEntry* pFuncs, unsigned long nCount, lua_CFunction pfnDispatcher)
{
    const char* const FUNCTION_NAME = "XLuaScript::RegisterTableFunctions";
    if (!L)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, FUNCTION_NAME), 0;
    if (!pszTableName)
        return FailedCheck("pszTableName", LUAHOST_SRC_SCRIPT, __LINE__, FUNCTION_NAME), 0;
    if (!EntriesAreComplete(pFuncs, nCount, FUNCTION_NAME))
        return 0;
    LUAHOST_GUARDED(L, pBlock, FUNCTION_NAME, lua_gettop(L), 0,
                    FillFunctionTable(L, pszTableName, pFuncs, nCount, pfnDispatcher));
    return 1;
}

// The sealed entry of the checked closure being called; null when its upvalue is not the
// userdata the registration made.
const KSealedEntry* ClosureEntry(lua_State* L)
{
    int nIndex = lua_upvalueindex(1);
    const KSealedEntry* pSealed = static_cast<const KSealedEntry*>(lua_touserdata(L, nIndex));
    if (!pSealed)
        return NULL;
#if defined(LUAHOST_LUAJIT)
    // Only a full userdata of the entry's size may be read: lua_touserdata gave a block, so the
    // value is a full or a light userdata, and lua_objlen is 0 for a light one.
    if (lua_objlen(L, nIndex) != sizeof(KSealedEntry))
        return NULL;
#endif
    // PUC Lua's debug library cannot touch the upvalues of C functions: there the upvalue is
    // always the userdata the registration made, and the seal only confirms it.
    return pSealed->uSeal == luahost::detail::seal_of(pSealed, &s_cEntryMark) ? pSealed : NULL;
}

// 1 when the call's arguments, from index 1 on, pass the entry's parameter format.
int ArgumentsPass(XLuaScript* pScript, const KSealedEntry* pSealed)
{
    if (pSealed->nTypes == NO_TEST)
        return 1;
    if (pSealed->nTypes == GENERAL_TEST)
        return pScript->CheckList(1, pSealed->pEntry->pszParam);
    // The dispatcher made room for KD_N_BASE_CALL_STACK values, so every position the list
    // names is an acceptable index: one past the arguments reads as LUA_TNONE, which no plain
    // letter accepts, and the count needs no test of its own.
    lua_State* L = pScript->GetLuaState();
    for (int i = 0; i < pSealed->nTypes; i++)
    {
        if (lua_type(L, i + 1) != pSealed->acTypes[i])
            return 0;
    }
    return 1;
}

// The checked call proper, on the stack of the calling thread: test, then run. Inline: the
// dispatcher runs it in its own frame.
__attribute__((always_inline)) inline int RunCheckedFunction(lua_State*, XLuaScript* pScript,
                                                             void* pvSealed)
{
    const KSealedEntry* pSealed = static_cast<const KSealedEntry*>(pvSealed);
    const KSCRIPT_FUNCTION* pScriptFunc = pSealed->pEntry;
    if (!ArgumentsPass(pScript, pSealed))
    {
        RefuseArgumentF(pScript->GetLuaState(), "[script] error param when call function %s(%s)",
                        pScriptFunc->pszName, pScriptFunc->pszParam);
        return FailedCheckAs(luahost::log_kind::refused_argument, "false", LUAHOST_SRC_SCRIPT,
                             __LINE__, "XLuaScript::_LuaFunction"),
               0;
    }
    int nRet = pScriptFunc->pfnFunc(pScript);
    // A negative count would read as a yield, a count above the stack as values below the
    // call: neither is a result. One unsigned comparison tests both.
    if (static_cast<unsigned int>(nRet) >
        static_cast<unsigned int>(lua_gettop(pScript->GetLuaState())))
        return FailedCheck("nRet >= 0 && nRet <= lua_gettop(L)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::_LuaFunction"),
               0;
    return nRet;
}
} // namespace

int XLuaScript::RegisterGlobalFunction(const char* pszName, lua_CFunction pfnFunc)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::RegisterGlobalFunction"),
               0;
    if (!pszName || !pfnFunc)
        return FailedCheck("pszName && pfnFunc", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::RegisterGlobalFunction"),
               0;
    lua_State* L = m_pLuaState;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::RegisterGlobalFunction", lua_gettop(L), 0, {
        lua_pushcclosure(L, pfnFunc, 0);
        lua_setfield(L, LUA_GLOBALSINDEX, pszName);
    });
    return 1;
}

int XLuaScript::RegisterTableFunctions(const char* pszTableName, const TScriptFunc* pFuncs,
                                       unsigned long nCount)
{
    return RegisterEntries(m_pLuaState, m_pBlock, pszTableName, pFuncs, nCount, NULL);
}

int XLuaScript::RegisterTableFunctions(const char* pszTableName, const KSCRIPT_FUNCTION* pFuncs,
                                       unsigned long nCount)
{
    return RegisterEntries(m_pLuaState, m_pBlock, pszTableName, pFuncs, nCount, _LuaFunction);
}

int XLuaScript::_LuaFunction(lua_State* L)
{
    if (!L)
        return FailedCheck("L", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LuaFunction"), 0;
    if (!lua_checkstack(L, KD_N_BASE_CALL_STACK))
        return FailedCheck("lua_checkstack(L, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::_LuaFunction"),
               0;

    // The owner, as GetThis finds it; the block also counts the call depth.
    KStateBlock* pBlock = StateBlockOf(L);
    XLuaScript* pscThis = pBlock ? pBlock->pScript : NULL;
    if (!pscThis)
        return FailedCheck("pscThis", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LuaFunction"), 0;

    const KSealedEntry* pSealed = ClosureEntry(L);
    if (!pSealed)
        return FailedCheck("pScriptFunc", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LuaFunction"),
               0;

    // From a coroutine the test and the host function must see the coroutine's own stack; a
    // call from the own thread, the usual case, runs without the switch. Either way a yield the
    // body asked for is carried out after it returned.
    return luahost::detail::DispatchInline(L, pBlock, pscThis, RunCheckedFunction,
                                           const_cast<KSealedEntry*>(pSealed),
                                           luahost::detail::KE_NATIVE_SWITCH);
}
