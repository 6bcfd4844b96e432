// The object box: how a native object travels into Lua (by pointer or as a byte copy) and how
// native code takes it back out.
#include "Script.h"

#include <string.h>

#include "luna/ClassMetatables.h"

namespace
{
enum
{
    BOX_BY_POINTER = 0,
    BOX_BY_COPY = 1,
};

// The payload starts at the alignment lua_newuserdata gives its blocks, which suits a pointer
// and a double alike.
union KBoxAlignment
{
    double d;
    void* p;
    long l;
};
const size_t BOX_PAYLOAD_OFFSET = sizeof(KBoxAlignment);

unsigned char* PayloadOf(void* pvBox)
{
    return static_cast<unsigned char*>(pvBox) + BOX_PAYLOAD_OFFSET;
}
} // namespace

int KLunaBase::_PushCObj(lua_State* L, const char* pszClassName, int nSize) const
{
    if (nSize < 1)
    {
        void* pvBox = lua_newuserdata(L, BOX_PAYLOAD_OFFSET + sizeof(KLunaBase*));
        *static_cast<unsigned char*>(pvBox) = BOX_BY_POINTER;
        const KLunaBase* pThis = this;
        memcpy(PayloadOf(pvBox), &pThis, sizeof(pThis));
    }
    else
    {
        void* pvBox = lua_newuserdata(L, BOX_PAYLOAD_OFFSET + static_cast<size_t>(nSize));
        *static_cast<unsigned char*>(pvBox) = BOX_BY_COPY;
        memcpy(PayloadOf(pvBox), static_cast<const void*>(this), static_cast<size_t>(nSize));
    }

    lua_getfield(L, LUA_REGISTRYINDEX, pszClassName);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Not Registered!!!\n", pszClassName);
        lua_pop(L, 2);
        return 0;
    }
    lua_setmetatable(L, -2);
    return 1;
}

KLunaBase* KLunaBase::GetCObj(lua_State* L, int nIndex)
{
    if (!LunaIsObjectBox(L, nIndex))
        return NULL;

    // A script with the debug library can give a class metatable to any userdata (a file
    // handle, a zero-size proxy, another class's box): nothing may be read past its block.
    size_t uLen = lua_objlen(L, nIndex);
    if (uLen < 1)
        return NULL;
    void* pvBox = lua_touserdata(L, nIndex);
    switch (*static_cast<unsigned char*>(pvBox))
    {
    case BOX_BY_POINTER:
    {
        if (uLen != BOX_PAYLOAD_OFFSET + sizeof(KLunaBase*))
            return NULL;
        KLunaBase* pObject;
        memcpy(&pObject, PayloadOf(pvBox), sizeof(pObject));
        return pObject;
    }
    case BOX_BY_COPY:
        if (uLen <= BOX_PAYLOAD_OFFSET)
            return NULL;
        return reinterpret_cast<KLunaBase*>(PayloadOf(pvBox));
    default: return NULL;
    }
}
