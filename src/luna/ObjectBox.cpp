// The object box: how a native object travels into Lua (by pointer, or as a copy the box owns)
// and how native code takes it back out.
//
// A box is a full userdata: the mode byte, at the first pointer-aligned offset the payload (the
// object's address, or the copy), and after the payload a trailer that only this file writes:
// the class the box was made for, the anchor of a box by pointer, and a seal, the block's own
// address mixed with a mark of this library. Scripts cannot write into a userdata, so a value
// is taken as a box only when its trailer carries the seal of its own address; no metatable,
// which the debug library can change, is trusted for that.
#include "Script.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "luna/ClassRecord.h"
#include "luna/ObjectBox.h"
#include "platform/FailedCheck.h"
#include "core/Seal.h"
#include "core/StateBlock.h"

namespace luahost
{
namespace detail
{
const char box_seal_mark = 0;
} // namespace detail
} // namespace luahost

namespace
{
// What the byte after the mode says a box by copy holds, for its finaliser.
enum
{
    COPY_BYTES = 1,       // a byte copy: only its own boxes by pointer are cut
    COPY_CONSTRUCTED = 2, // made by the class's copy constructor: destroyed with the box
    COPY_FOREIGN = 3,     // an object of a foreign class: destroyed as its record says
};

// The anchor of every object that lives inside a box by copy. Lua owns that memory, and frees
// it without notice when a script took the box's finaliser away: no box by pointer may ever
// refer to such an object, so pushing it by pointer gives its own box by copy instead. Never
// written.
KLunaAnchor s_InBoxCopy;

// Its address is the registry key of the state's table of boxes by pointer (object address ->
// box, weak values), which gives every object one box per state.
const char s_cBoxCacheKey = 0;

size_t BoxSize(size_t uPayload)
{
    size_t uTrailer = BOX_PAYLOAD_OFFSET + uPayload;
    uTrailer = (uTrailer + alignof(KBoxTrailer) - 1) / alignof(KBoxTrailer) * alignof(KBoxTrailer);
    return uTrailer + sizeof(KBoxTrailer);
}

const size_t POINTER_BOX_SIZE = BoxSize(sizeof(KLunaBase*));

unsigned char* PayloadOf(void* pvBox)
{
    return static_cast<unsigned char*>(pvBox) + BOX_PAYLOAD_OFFSET;
}

// Makes a box of uPayload bytes whose payload the caller fills.   [-0, +1, m]
void* NewBox(lua_State* L, size_t uPayload, unsigned char byMode, unsigned char byCopy,
             const KLunaBase::KLunaClass* pClass, KLunaAnchor* pAnchor)
{
    size_t uSize = BoxSize(uPayload);
    void* pvBox = lua_newuserdata(L, uSize);
    memset(pvBox, 0, BOX_PAYLOAD_OFFSET);
    static_cast<unsigned char*>(pvBox)[0] = byMode;
    static_cast<unsigned char*>(pvBox)[1] = byCopy;
    KBoxTrailer trailer = {pClass, pAnchor, NULL,
                           luahost::detail::seal_of(pvBox, &luahost::detail::box_seal_mark)};
    memcpy(static_cast<unsigned char*>(pvBox) + uSize - sizeof(trailer), &trailer, sizeof(trailer));
    return pvBox;
}

// The block of the value at nIndex and its trailer when it is a box; null otherwise.
void* SealedBox(lua_State* L, int nIndex, KBoxTrailer* pTrailer)
{
    // Only userdata give a block; a light one has no length, so the size test sends it away.
    void* pvBox = lua_touserdata(L, nIndex);
    if (!pvBox)
        return NULL;
    size_t uLen = lua_objlen(L, nIndex);
    if (uLen < BOX_PAYLOAD_OFFSET + sizeof(KBoxTrailer))
        return NULL;
    memcpy(pTrailer, static_cast<unsigned char*>(pvBox) + uLen - sizeof(*pTrailer),
           sizeof(*pTrailer));
    if (pTrailer->uSeal != luahost::detail::seal_of(pvBox, &luahost::detail::box_seal_mark))
        return NULL;
    return pvBox;
}

// Sets the class metatable of pClass on the box on top, the class being registered in L.
// 0 after the report, with the box popped, when it is not.   [-(0|1), +0, m]
int SetClassMetatable(lua_State* L, const KLunaBase::KLunaClass* pClass)
{
    lua_getfield(L, LUA_REGISTRYINDEX, pClass->pszName);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Not Registered!!!\n", pClass->pszName);
        lua_pop(L, 2);
        return 0;
    }
    lua_setmetatable(L, -2);
    return 1;
}

// Pushes the state's table of boxes by pointer, creating it (with weak values) when missing.
//   [-0, +1, m]
void PushBoxCache(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&s_cBoxCacheKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&s_cBoxCacheKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// 1 when the value at nIndex is a live box of pObject made for pClass through pAnchor. The
// table may hold anything (a script with the debug library can reach it) or an entry left by
// an object that died at the same address: such entries are not used, and get replaced.
// 1 when the value at nIndex is the live box by copy that holds pObject, made for a class that
// pClass accepts.
int IsCopyBoxOf(lua_State* L, int nIndex, const KLunaBase* pObject,
                const KLunaBase::KLunaClass* pClass)
{
    KBoxTrailer trailer;
    void* pvBox = SealedBox(L, nIndex, &trailer);
    return pvBox && *static_cast<unsigned char*>(pvBox) == BOX_BY_COPY &&
           PayloadOf(pvBox) == reinterpret_cast<const unsigned char*>(pObject) &&
           LunaClassAccepts(pClass, trailer.pClass);
}

int IsBoxOf(lua_State* L, int nIndex, const KLunaBase* pObject, const KLunaBase::KLunaClass* pClass,
            KLunaAnchor* pAnchor)
{
    KBoxTrailer trailer;
    void* pvBox = SealedBox(L, nIndex, &trailer);
    return pvBox && pAnchor && *static_cast<unsigned char*>(pvBox) == BOX_BY_POINTER &&
           trailer.pClass == pClass && trailer.pAnchor == pAnchor && pAnchor->pObject == pObject;
}

// 1 when the value at nIndex is a live box of pClass that holds pvObject.
int IsHeldBoxOf(lua_State* L, int nIndex, const void* pvObject, const KLunaBase::KLunaClass* pClass)
{
    KBoxTrailer trailer;
    void* pvBox = SealedBox(L, nIndex, &trailer);
    void* pvHeld = NULL;
    if (!pvBox || *static_cast<unsigned char*>(pvBox) != BOX_HELD || trailer.pClass != pClass)
        return 0;
    memcpy(&pvHeld, PayloadOf(pvBox), sizeof(pvHeld));
    return pvHeld == pvObject;
}
// Enters the box by copy on top under the address of its copy, so that pushing the copy by
// pointer finds it. 1.   [-0, +0, m]
int RememberCopyBox(lua_State* L, void* pvCopy)
{
    PushBoxCache(L);
    lua_pushlightuserdata(L, pvCopy);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
}
} // namespace

// Reaches KLunaBase's anchor for the functions of this file.
struct KLunaBoxAccess
{
    static KLunaAnchor*& Anchor(const KLunaBase* pObject)
    {
        return luahost::detail::luna_access::anchor(*pObject);
    }
    static KLunaAnchor* AnchorOf(const KLunaBase* pObject)
    {
        if (!Anchor(pObject))
        {
            KLunaAnchor* pAnchor = new (std::nothrow) KLunaAnchor;
            if (!pAnchor)
                return NULL;
            pAnchor->pObject = const_cast<KLunaBase*>(pObject);
            pAnchor->nRefs.store(1, std::memory_order_relaxed);
            Anchor(pObject) = pAnchor;
        }
        return Anchor(pObject);
    }
    static KLunaAnchor* CurrentAnchor(const KLunaBase* pObject) { return Anchor(pObject); }
    // Marks the copy inside a box as living there; a byte copy also took the original's anchor
    // along, which this replaces.
    static void MarkInBox(KLunaBase* pCopy) { Anchor(pCopy) = &s_InBoxCopy; }
    static void Detach(KLunaBase* pObject)
    {
        if (Anchor(pObject))
            luahost::detail::luna_access::detach_boxes(*pObject);
    }
};

void LunaReleaseAnchor(KLunaAnchor* pAnchor)
{
    if (pAnchor->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete pAnchor;
}

void LunaReleaseBoxLinks(KLunaBoxLink* pLinks)
{
    while (pLinks)
    {
        KLunaBoxLink* pNext = pLinks->pNext;
        if (pLinks->pAnchor)
            LunaReleaseAnchor(pLinks->pAnchor);
        void (*pfnFree)(void*) = pLinks->pfnFree;
        void* pvData = pLinks->pvData;
        delete pLinks; // the last share of a held object destroys it
        if (pfnFree)
            pfnFree(pvData);
        pLinks = pNext;
    }
}

namespace
{
// Lists a new reference to pAnchor in L's block. 1; 0 when the link cannot be made. Without a
// block there is no list, and nothing to make (*ppLink stays null).
int LinkBox(lua_State* L, KLunaAnchor* pAnchor, KLunaBoxLink** ppLink)
{
    *ppLink = NULL;
    KStateBlock* pBlock = StateBlockOf(L);
    if (!pBlock)
        return 1;
    KLunaBoxLink* pLink = new (std::nothrow) KLunaBoxLink;
    if (!pLink)
        return 0;
    pLink->pAnchor = pAnchor;
    pLink->pfnFree = NULL;
    pLink->pvData = NULL;
    pLink->pNext = pBlock->Binding.pBoxLinks;
    pLink->ppPrev = &pBlock->Binding.pBoxLinks;
    if (pLink->pNext)
        pLink->pNext->ppPrev = &pLink->pNext;
    pBlock->Binding.pBoxLinks = pLink;
    pBlock->Binding.pfnReleaseBoxLinks = LunaReleaseBoxLinks;
    *ppLink = pLink;
    return 1;
}

void UnlinkBox(KLunaBoxLink* pLink)
{
    *pLink->ppPrev = pLink->pNext;
    if (pLink->pNext)
        pLink->pNext->ppPrev = pLink->ppPrev;
    delete pLink;
}
} // namespace

int LunaKeepUntilClose(lua_State* L, void (*pfnFree)(void* pvData), void* pvData)
{
    KLunaBoxLink* pLink = NULL;
    if (!StateBlockOf(L) || !LinkBox(L, NULL, &pLink))
        return 0;
    pLink->pfnFree = pfnFree;
    pLink->pvData = pvData;
    return 1;
}

void luahost::detail::luna_access::detach_boxes(KLunaBase& object)
{
    KLunaAnchor* pAnchor = object.m_pLunaAnchor;
    if (pAnchor == &s_InBoxCopy)
        return; // a copy in a box has no boxes by pointer
    object.m_pLunaAnchor = nullptr;
    pAnchor->pObject = nullptr;
    LunaReleaseAnchor(pAnchor);
}

int KLunaBase::_PushCObj(lua_State* L, const KLunaClass* pClass, int nSize) const
{
    if (nSize >= 1)
    {
        // A byte copy, for classes that own nothing; the copy-constructed form is push_copy.
        // Fewer bytes than an object would let the accessors read past the box.
        size_t uSize = static_cast<size_t>(nSize);
        if (uSize < pClass->uObjectSize)
            return FailedCheck("nSize >= pClass->uObjectSize", LUAHOST_SRC_LUNA, __LINE__,
                               "KLunaBase::_PushCObj"),
                   0;
        void* pvBox = NewBox(L, uSize, BOX_BY_COPY, COPY_BYTES, pClass, NULL);
        memcpy(PayloadOf(pvBox), static_cast<const void*>(this), uSize);
        KLunaBoxAccess::MarkInBox(reinterpret_cast<KLunaBase*>(PayloadOf(pvBox)));
        return SetClassMetatable(L, pClass) && RememberCopyBox(L, PayloadOf(pvBox));
    }

    PushBoxCache(L);
    lua_pushlightuserdata(L, const_cast<KLunaBase*>(this));
    lua_rawget(L, -2);
    KLunaAnchor* pCurrent = KLunaBoxAccess::CurrentAnchor(this);
    if (pCurrent == &s_InBoxCopy)
    {
        // A copy inside a box, pushed by pointer (a method pushing itself): its own box, which
        // keeps it alive. Without it (a script dropped the entry) nothing is pushed.
        if (IsCopyBoxOf(L, -1, this, pClass))
        {
            lua_remove(L, -2);
            return 1;
        }
        lua_pop(L, 2);
        return FailedCheck("pCopyBox", LUAHOST_SRC_LUNA, __LINE__, "KLunaBase::_PushCObj"), 0;
    }
    if (IsBoxOf(L, -1, this, pClass, pCurrent))
    {
        lua_remove(L, -2);
        return 1;
    }
    lua_pop(L, 1);

    KLunaAnchor* pAnchor = KLunaBoxAccess::AnchorOf(this);
    if (!pAnchor)
    {
        lua_pop(L, 1);
        return FailedCheck("pAnchor", LUAHOST_SRC_LUNA, __LINE__, "KLunaBase::_PushCObj"), 0;
    }
    void* pvBox = NewBox(L, sizeof(KLunaBase*), BOX_BY_POINTER, 0, pClass, NULL);
    const KLunaBase* pThis = this;
    memcpy(PayloadOf(pvBox), &pThis, sizeof(pThis));
    if (!SetClassMetatable(L, pClass))
    {
        lua_pop(L, 1);
        return 0;
    }
    // The anchor is counted only now that the box has its finaliser.
    KLunaBoxLink* pLink = NULL;
    if (!LinkBox(L, pAnchor, &pLink))
    {
        lua_pop(L, 2);
        return FailedCheck("pLink", LUAHOST_SRC_LUNA, __LINE__, "KLunaBase::_PushCObj"), 0;
    }
    pAnchor->nRefs.fetch_add(1, std::memory_order_relaxed);
    KBoxTrailer trailer = {pClass, pAnchor, pLink,
                           luahost::detail::seal_of(pvBox, &luahost::detail::box_seal_mark)};
    memcpy(static_cast<unsigned char*>(pvBox) + POINTER_BOX_SIZE - sizeof(trailer), &trailer,
           sizeof(trailer));

    lua_pushlightuserdata(L, const_cast<KLunaBase*>(this));
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
    return 1;
}

int luahost::detail::luna_access::push_copy(const KLunaBase& object, lua_State* L,
                                            const KLunaBase::KLunaClass* pClass, size_t uSize,
                                            TLunaCopy pfnCopy, int bWholeObject)
{
    if (!pfnCopy || !bWholeObject)
    {
        XLuaScript::OutPutErrMsgF(L, "[LUNA]<%s> Error can't copy this object!\n", pClass->pszName);
        return 0;
    }
    // The metatable goes on first: a box whose copy was constructed must have its finaliser
    // before the copy exists. Until the copy is made, the box is spent and yields nothing.
    void* pvBox = NewBox(L, uSize, BOX_SPENT, COPY_CONSTRUCTED, pClass, NULL);
    if (!SetClassMetatable(L, pClass))
        return 0;
    KLunaBase* pCopy = pfnCopy(PayloadOf(pvBox), &object);
    KLunaBoxAccess::MarkInBox(pCopy);
    *static_cast<unsigned char*>(pvBox) = BOX_BY_COPY;
    return RememberCopyBox(L, PayloadOf(pvBox));
}

int LunaBoxGc(lua_State* L)
{
    KBoxTrailer trailer;
    unsigned char* pbyBox = static_cast<unsigned char*>(SealedBox(L, 1, &trailer));
    if (!pbyBox)
        return 0;
    unsigned char byMode = pbyBox[0];
    pbyBox[0] = BOX_SPENT;
    // Dropping a held share may destroy the object: that is the box's last use of it.
    if ((byMode == BOX_BY_POINTER || byMode == BOX_HELD) && trailer.pLink)
        UnlinkBox(trailer.pLink);
    if (byMode == BOX_BY_POINTER && trailer.pAnchor)
        LunaReleaseAnchor(trailer.pAnchor);
    if (byMode != BOX_BY_COPY)
        return 0;
    if (pbyBox[1] == COPY_FOREIGN)
    {
        static_cast<const KLuaClassRecord*>(trailer.pClass)->Type.destroy(PayloadOf(pbyBox));
        return 0;
    }
    KLunaBase* pCopy = reinterpret_cast<KLunaBase*>(PayloadOf(pbyBox));
    if (pbyBox[1] == COPY_CONSTRUCTED)
        pCopy->~KLunaBase();
    else
        KLunaBoxAccess::Detach(pCopy);
    return 0;
}

int LunaViewBox(lua_State* L, int nIndex, KLunaBoxView* pView)
{
    KBoxTrailer trailer;
    unsigned char* pbyBox = static_cast<unsigned char*>(SealedBox(L, nIndex, &trailer));
    if (!pbyBox)
        return 0;
    pView->pClass = trailer.pClass;
    pView->pvObject = NULL;
    pView->pLink = trailer.pLink;
    pView->bCopy = pbyBox[0] == BOX_BY_COPY;
    switch (pbyBox[0])
    {
    case BOX_BY_POINTER:
        if (trailer.pAnchor && trailer.pAnchor->pObject)
            pView->pvObject = trailer.pAnchor->pObject;
        break;
    case BOX_HELD: memcpy(&pView->pvObject, PayloadOf(pbyBox), sizeof(void*)); break;
    case BOX_BY_COPY: pView->pvObject = PayloadOf(pbyBox); break;
    default: break;
    }
    return 1;
}

void* LunaNewObjectBox(lua_State* L, const KLunaBase::KLunaClass* pClass, size_t uSize)
{
    // The metatable goes on first: the box has its finaliser before the object exists, and
    // yields nothing until it does.
    unsigned char byCopy = LunaIsForeignClass(pClass) ? COPY_FOREIGN : COPY_CONSTRUCTED;
    void* pvBox = NewBox(L, uSize, BOX_SPENT, byCopy, pClass, NULL);
    if (!SetClassMetatable(L, pClass))
        return NULL;
    return PayloadOf(pvBox);
}

void LunaActivateBox(lua_State* L, void* pvObject)
{
    unsigned char* pbyBox = static_cast<unsigned char*>(pvObject) - BOX_PAYLOAD_OFFSET;
    pbyBox[0] = BOX_BY_COPY;
    if (pbyBox[1] == COPY_FOREIGN)
        return;
    // An object of a KLunaBase class pushed by pointer from inside its box finds this box.
    KLunaBoxAccess::MarkInBox(reinterpret_cast<KLunaBase*>(pvObject));
    RememberCopyBox(L, pvObject);
}

int LunaHoldBox(lua_State* L, int nIndex, TLunaShare pfnShare, void* pvSource)
{
    KBoxTrailer trailer;
    unsigned char* pbyBox = static_cast<unsigned char*>(SealedBox(L, nIndex, &trailer));
    if (!pbyBox || pbyBox[0] != BOX_BY_POINTER || !trailer.pLink)
        return 0;
    return trailer.pLink->spHeld || pfnShare(pvSource, &trailer.pLink->spHeld);
}

int LunaPushHeldBox(lua_State* L, const KLunaBase::KLunaClass* pClass, void* pvObject,
                    TLunaShare pfnShare, void* pvSource)
{
    PushBoxCache(L);
    lua_pushlightuserdata(L, pvObject);
    lua_rawget(L, -2);
    if (IsHeldBoxOf(L, -1, pvObject, pClass))
    {
        lua_remove(L, -2);
        return 1;
    }
    lua_pop(L, 1);
    void* pvBox = NewBox(L, sizeof(void*), BOX_SPENT, 0, pClass, NULL);
    memcpy(PayloadOf(pvBox), &pvObject, sizeof(pvObject));
    if (!SetClassMetatable(L, pClass))
    {
        lua_pop(L, 1);
        return 0;
    }
    // The share is taken once the box has its finaliser and its link; from then on the box
    // keeps it whatever happens.
    KLunaBoxLink* pLink = NULL;
    if (!LinkBox(L, NULL, &pLink) || !pLink)
    {
        lua_pop(L, 2);
        return FailedCheck("pLink", LUAHOST_SRC_LUNA, __LINE__, "LunaPushHeldBox"), 0;
    }
    if (!pfnShare(pvSource, &pLink->spHeld))
    {
        UnlinkBox(pLink);
        lua_pop(L, 2);
        return FailedCheck("bShared", LUAHOST_SRC_LUNA, __LINE__, "LunaPushHeldBox"), 0;
    }
    KBoxTrailer trailer = {pClass, NULL, pLink,
                           luahost::detail::seal_of(pvBox, &luahost::detail::box_seal_mark)};
    memcpy(static_cast<unsigned char*>(pvBox) + POINTER_BOX_SIZE - sizeof(trailer), &trailer,
           sizeof(trailer));
    *static_cast<unsigned char*>(pvBox) = BOX_HELD;

    lua_pushlightuserdata(L, pvObject);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
    return 1;
}

KLunaBase* KLunaBase::GetCObj(lua_State* L, int nIndex)
{
    return LunaBoxObject(L, nIndex, NULL, NULL);
}
