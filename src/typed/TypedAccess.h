// The typed layer's way into XLuaScript's protected-call core (it is the script object's friend).
#pragma once

#include "Script.h"

struct KLuaTypedAccess
{
    // Pushes the state's message handler.   [-0, +1, m]
    static void PushErrorHandler(XLuaScript& sc) { sc._PushErrorHandler(); }
    // Pushes value[pszKey] as an ordinary read finds it; nil after a logged error.
    //   [-0, +1, m]
    static int GetField(XLuaScript& sc, int nIndex, const char* pszKey)
    {
        return sc._GetField(nIndex, pszKey);
    }
    static int CallOnThread(XLuaScript& sc, lua_State* L, int (*pfnCall)(XLuaScript*, void*),
                            void* pv)
    {
        return sc._CallOnThread(L, pfnCall, pv);
    }
};

// Stores the error text on top of sc's stack (message and traceback, as the message handler
// made it) as the last failure of sc's state.   [-0, +0, -]
void RecordCallFailure(XLuaScript& sc);
// Stores a failure that has no traceback.   [-0, +0, -]
void RecordFailureText(XLuaScript& sc, const char* pszText);
