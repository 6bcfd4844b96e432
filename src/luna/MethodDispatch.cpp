// Calling a method of a bound object through the closure that reading it made.
#include "Script.h"

#include "core/NativeEntry.h"
#include "luna/ClassRecord.h"
#include "luna/ObjectBox.h"
#include "platform/FailedCheck.h"
#include "core/StateBlock.h"
#include "core/Refusal.h"
#include "script/ReadFormat.h"

namespace
{
const char* const FUNCTION_NAME = "KLunaBase::_LuaDispatcher";

// What the method closure's upvalues hold, read before the call moves to another thread's
// stack, where they cannot be reached.
struct KMethodCall
{
    const char* pszClassName;
    KLunaBase* pObject;
    const KLunaBase::KLuaData* pLuaData;
    void* pvSelf;
    int bDestroyed;
    int bSelfProved; // argument 1 is the box of upvalue 3, which yielded pObject
};

// Methods are called with the colon (obj:Name(...)), which passes the box as argument 1, and
// their formats start with "o". A refused call whose first argument says it was made the other
// way gets a report telling how to call it.   [-0, +0, e]
int RefuseMethodArguments(lua_State* L, const KMethodCall* pCall)
{
    const char* pszParam = pCall->pLuaData->pszParam;
    const char* pszName = pCall->pLuaData->pszName;
    int bSelfFirst = KLunaBase::GetCObj(L, 1) == pCall->pObject;
    if (pszParam[0] == 'o' && !bSelfFirst)
        return RefuseArgumentF(L, "[LUNA]<%s>:%s Error param! Call it with a colon: obj:%s(...)\n",
                               pCall->pszClassName, pszName, pszName);
    if (pszParam[0] != 'o' && bSelfFirst)
        return RefuseArgumentF(L,
                               "[LUNA]<%s>:%s Error param! Its format \"%s\" does not take the "
                               "object: call it with a dot, obj.%s(...), or give the format a "
                               "leading \"o\"\n",
                               pCall->pszClassName, pszName, pszParam, pszName);
    return RefuseArgumentF(L, "[LUNA]<%s>:%s Error param!\n", pCall->pszClassName, pszName);
}

static_assert(KD_N_PLAIN_TYPES_MAX < KD_N_BASE_CALL_STACK, "the plain test reads above the top");

// 1 when the call's arguments pass the method's format. A leading "o" whose argument is the
// closure's own box, already proved when the upvalues were read, is not proved again: nothing
// runs between that proof and this test that could change the box or argument 1. The plain
// letters after it, the common rest, are tested straight from the text: the dispatcher made
// room for KD_N_BASE_CALL_STACK values.
int ArgumentsPass(lua_State* L, XLuaScript* pScript, const KMethodCall* pCall, const char* pszParam)
{
    if (!pCall->bSelfProved || pszParam[0] != 'o')
        return pScript->CheckList(1, pszParam);
    int nPass = luahost::test_plain_format(L, 2, pszParam + 1);
    return nPass >= 0 ? nPass : pScript->CheckList(2, pszParam + 1);
}

// The call proper, with the script object working on the stack of the thread that called the
// closure, so the parameter test looks at the same arguments the method reads: the box is
// proved, the arguments tested, then the method runs. Inline: the dispatcher runs it in its own
// frame.
__attribute__((always_inline)) inline int RunMethod(lua_State* L, XLuaScript* pScript, void* pvCall)
{
    const KMethodCall* pCall = static_cast<const KMethodCall*>(pvCall);
    const char* pszClassName = pCall->pszClassName;
    const KLunaBase::KLuaData* pLuaData = pCall->pLuaData;
    if (!pCall->pvSelf)
        return RefuseRequestF(L, "[LUNA]<%s> Error self not found!\n", pszClassName);
    if (!pLuaData || pLuaData->nType != KLunaBase::KE_LUNA_FUNC || !pLuaData->pfnFunc)
        return RefuseRequestF(L, "[LUNA]<%s> Error index not found!\n", pszClassName);
    if (!pCall->pObject || pCall->pvSelf != pCall->pObject)
    {
        if (pCall->bDestroyed)
            return RefuseRequestF(L, "[LUNA]<%s>:%s Error object destroyed!\n", pszClassName,
                                  pLuaData->pszName);
        return RefuseRequestF(L, "[LUNA]<%s> Error self not found!\n", pszClassName);
    }

    if (pLuaData->pszParam && !ArgumentsPass(L, pScript, pCall, pLuaData->pszParam))
        return RefuseMethodArguments(L, pCall);
    int nRet = pLuaData->pfnFunc(pCall->pObject, pScript);
    // A negative count would read as a yield, one above the stack as values below the call. No
    // result needs no look at the stack.
    if (nRet != 0 && static_cast<unsigned int>(nRet) > static_cast<unsigned int>(lua_gettop(L)))
        return FailedCheck("nRet >= 0 && nRet <= lua_gettop(L)", LUAHOST_SRC_LUNA, __LINE__,
                           FUNCTION_NAME),
               0;
    return nRet;
}

// Reads the closure's upvalues. The debug library can replace any of them: the descriptor must
// be one of the class's own methods, and the object comes from the box, which must be one of
// the class's and agree with the first upvalue (RunMethod tests that). No upvalue's type is
// read: lua_touserdata gives null for values that are no userdata, and the block of a full
// userdata put in place of a light one lies in Lua's memory, where no descriptor and no object
// the box yields can be.
void ReadMethodUpvalues(lua_State* L, const KLunaBase::KLunaClass* pClass, KMethodCall* pCall)
{
    pCall->pvSelf = lua_touserdata(L, lua_upvalueindex(1));
    pCall->pLuaData = LunaFindDescriptor(pClass, lua_touserdata(L, lua_upvalueindex(2)));
    void* pvBox = NULL;
    pCall->pObject = LunaBoxObjectAt(L, lua_upvalueindex(3), pClass, &pCall->bDestroyed, &pvBox);
    // The same block is the same userdata; a light userdata may carry any address.
    pCall->bSelfProved =
        pCall->pObject && lua_type(L, 1) == LUA_TUSERDATA && lua_touserdata(L, 1) == pvBox;
}
} // namespace

int KLunaBase::_LuaDispatcher(lua_State* L, const KLunaClass* pClass)
{
    if (!L)
        return FailedCheck("L", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    if (!lua_checkstack(L, KD_N_BASE_CALL_STACK))
        return FailedCheck("lua_checkstack(L, KD_N_BASE_CALL_STACK)", LUAHOST_SRC_LUNA, __LINE__,
                           FUNCTION_NAME),
               0;
    KStateBlock* pBlock = StateBlockOf(L);
    XLuaScript* psc = pBlock ? pBlock->pScript : NULL;
    if (!psc)
        return FailedCheck("psc", LUAHOST_SRC_LUNA, __LINE__, FUNCTION_NAME), 0;
    // A call from the script object's own thread runs directly; one from a coroutine runs with
    // the script object switched to that coroutine and back, also when the method raises. The
    // reports of refused calls run the traceback, which may call back: they are counted too.
    KMethodCall call = {pClass->pszName, NULL, NULL, NULL, 0, 0};
    ReadMethodUpvalues(L, pClass, &call);
    return luahost::detail::DispatchInline(L, pBlock, psc, RunMethod, &call,
                                           luahost::detail::KE_NATIVE_SWITCH);
}
