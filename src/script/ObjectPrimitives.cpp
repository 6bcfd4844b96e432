// Native objects on the script object's stack: thin calls into the object binding.
#include "Script.h"

#include "platform/FailedCheck.h"

int XLuaScript::PushObj(const KLunaBase* pLuna)
{
    if (!pLuna)
        return FailedCheck("pLuna", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::PushObj"), 0;
    // What PushToLua pushed is not examined: an unregistered class pushed nothing, reported.
    pLuna->PushToLua(m_pLuaState);
    return 1;
}

KLunaBase* XLuaScript::GetObj(int nIndex)
{
    return KLunaBase::GetCObj(m_pLuaState, nIndex);
}
