// The object box as the binding reads it: which userdata are boxes, of which class, and
// whether the object a box by pointer refers to still exists.
#pragma once

#include <atomic>
#include <memory>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Script.h"
#include "core/Seal.h"
#include "luna/ClassRecord.h"

// Shared by an object and its boxes by pointer in every state: the object clears pObject when
// it is destroyed, and whoever drops the last reference frees the anchor. The count is atomic
// because states on different threads may hold boxes of one long-lived object; nothing else is
// shared between them.
struct KLunaAnchor
{
    KLunaBase* pObject;      // null once the object is destroyed
    std::atomic<long> nRefs; // the object's own reference, plus one per box
};

// Drops one reference to pAnchor, freeing it with the last.
void LunaReleaseAnchor(KLunaAnchor* pAnchor);

// What a state holds beyond its Lua memory, listed in the state's block: a box's reference to
// an anchor, the share of an object a box owns (pushed as std::unique_ptr or std::shared_ptr),
// or a class record bound without KLunaBase. The box's finaliser drops its link, and closing the
// state drops those that are left (a script with the debug library can take a box's finaliser
// away), after the state's last finaliser ran. A state the library did not open has no block;
// there a box by pointer holds its anchor reference alone, and nothing can be owned.
struct KLunaBoxLink
{
    KLunaAnchor* pAnchor;          // a box by pointer of a KLunaBase object, or null
    std::shared_ptr<void> spHeld;  // the object's share the box keeps, or empty
    void (*pfnFree)(void* pvData); // frees pvData with the link (a class record), or null
    void* pvData;
    KLunaBoxLink* pNext;
    KLunaBoxLink** ppPrev;
};

// Drops every link of a closed state's list, with what each holds.
void LunaReleaseBoxLinks(KLunaBoxLink* pLinks);
// Lists pfnFree(pvData) in L's block, to run when the state closes. 1; 0 without a block or
// memory for the link.   [-0, +0, -]
int LunaKeepUntilClose(lua_State* L, void (*pfnFree)(void* pvData), void* pvData);

// A box is a full userdata: the mode byte, at the first pointer-aligned offset the payload (the
// object's address, or the copy), and after the payload the trailer. The layout is here for the
// inline reader below, which every access and call runs; ObjectBox.cpp makes and ends boxes.
enum
{
    BOX_BY_POINTER = 0,
    BOX_BY_COPY = 1,
    BOX_SPENT = 2, // finalised: yields nothing any more
    BOX_HELD = 3,  // an object of a foreign class the box's link keeps a share of
};

// The header byte after the mode and the kind of copy: 1 once the box's environment is a table
// of MethodCache.cpp, 0 while it is the one Lua gave the box (the global table).
const size_t BOX_CACHE_BYTE = 2;

// The payload starts at the alignment lua_newuserdata gives its blocks, which suits a pointer
// and a double alike.
const size_t BOX_PAYLOAD_OFFSET = sizeof(LunaDetail::KUserdataAlignment);

struct KBoxTrailer
{
    const KLunaBase::KLunaClass* pClass;
    KLunaAnchor* pAnchor; // by pointer: the object's anchor; by copy: null
    KLunaBoxLink* pLink;  // by pointer in a state with a block: the reference's link
    uintptr_t uSeal;
};

namespace luahost
{
namespace detail
{
// Its address marks the seals of boxes.
extern const char box_seal_mark;
} // namespace detail
} // namespace luahost

// The object of the value at nIndex when it is a box made for pClass (null: for any class bound
// with KLunaBase); null for any other value. *pbDestroyed, when given, becomes 1 for a box whose
// object is gone (destroyed by the host, or a copy already finalised), else stays as it was;
// *ppvBox, when given, becomes the box's block once the value is a box of a class pClass
// accepts, whether or not its object still exists.   [-0, +0, -]
inline KLunaBase* LunaBoxObjectAt(lua_State* L, int nIndex, const KLunaBase::KLunaClass* pClass,
                                  int* pbDestroyed, void** ppvBox)
{
    // The seal alone is read before the block is known to be a box: the rest of the trailer
    // lies where a box puts it, aligned, only once the seal says the block is one.
    unsigned char* pbyBox = static_cast<unsigned char*>(lua_touserdata(L, nIndex));
    if (!pbyBox)
        return NULL;
    size_t uLen = lua_objlen(L, nIndex);
    if (uLen < BOX_PAYLOAD_OFFSET + sizeof(KBoxTrailer))
        return NULL;
    const unsigned char* pbyTrailer = pbyBox + uLen - sizeof(KBoxTrailer);
    uintptr_t uSeal = 0;
    memcpy(&uSeal, pbyTrailer + offsetof(KBoxTrailer, uSeal), sizeof(uSeal));
    if (uSeal != luahost::detail::seal_of(pbyBox, &luahost::detail::box_seal_mark))
        return NULL;
    const KBoxTrailer* pTrailer = reinterpret_cast<const KBoxTrailer*>(pbyTrailer);
    const KLunaBase::KLunaClass* pBoxClass = pTrailer->pClass;
    if (pClass ? pBoxClass != pClass && !LunaClassAccepts(pClass, pBoxClass)
               : LunaIsForeignClass(pBoxClass))
        return NULL;
    if (ppvBox)
        *ppvBox = pbyBox;
    if (pbyBox[0] == BOX_BY_POINTER && pTrailer->pAnchor && pTrailer->pAnchor->pObject)
        return pTrailer->pAnchor->pObject;
    if (pbyBox[0] == BOX_BY_COPY)
        return reinterpret_cast<KLunaBase*>(pbyBox + BOX_PAYLOAD_OFFSET);
    if (pbDestroyed)
        *pbDestroyed = 1;
    return NULL;
}
inline KLunaBase* LunaBoxObject(lua_State* L, int nIndex, const KLunaBase::KLunaClass* pClass,
                                int* pbDestroyed)
{
    return LunaBoxObjectAt(L, nIndex, pClass, pbDestroyed, NULL);
}

// "__gc" of every class metatable: a box by pointer drops its anchor, a box by copy destroys
// its copy. Anything that is not a live box is left alone, so calling it by hand is harmless.
int LunaBoxGc(lua_State* L);

// What a box holds, for the binding's own readers.
struct KLunaBoxView
{
    const KLunaBase::KLunaClass* pClass; // the class the box was made for
    void* pvObject;                      // null when the object is gone
    KLunaBoxLink* pLink;                 // null when the box has no link
    int bCopy;                           // 1 when the object lives inside the box
};
// Fills *pView for the box at nIndex. 1 for a box the library made, whether or not its object
// still exists; 0 for any other value.   [-0, +0, -]
int LunaViewBox(lua_State* L, int nIndex, KLunaBoxView* pView);

// Pushes a box of pClass, with the class metatable, whose payload of uSize bytes the caller
// constructs an object in: the payload, or null with nothing pushed after the report when the
// class is not registered in L. The box yields nothing until LunaActivateBox.   [-0, +(1|0), m]
void* LunaNewObjectBox(lua_State* L, const KLunaBase::KLunaClass* pClass, size_t uSize);
// Makes the box on top, whose payload pvObject now holds a constructed object, yield it; the
// collector then destroys it.   [-0, +0, m]
void LunaActivateBox(lua_State* L, void* pvObject);
// Takes a share of an object from pvSource (LuaClass.h's share_function): 1 when *pspHeld holds
// it, 0 when memory ran out.
typedef int (*TLunaShare)(void* pvSource, std::shared_ptr<void>* pspHeld);
// Gives the box by pointer at nIndex a share of its object taken by pfnShare, unless it keeps one
// already. 1; 0 when the box cannot keep one (no box by pointer, no link, no memory).
//   [-0, +0, -]
int LunaHoldBox(lua_State* L, int nIndex, TLunaShare pfnShare, void* pvSource);
// Pushes the box of an object of pClass, a class bound without KLunaBase, that keeps a share of
// it taken by pfnShare: the box the state holds for pvObject already when it was made for pClass,
// else a new one, which takes the share once nothing can raise any more. 1; 0 with nothing
// pushed after a report or a failed check.   [-0, +(1|0), m]
int LunaPushHeldBox(lua_State* L, const KLunaBase::KLunaClass* pClass, void* pvObject,
                    TLunaShare pfnShare, void* pvSource);
