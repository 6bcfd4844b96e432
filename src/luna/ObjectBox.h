// The object box as the binding reads it: which userdata are boxes, of which class, and
// whether the object a box by pointer refers to still exists.
#pragma once

#include <atomic>

#include "Script.h"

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

// One box's reference to an anchor, listed in the state's block: the box's finaliser drops
// it, and closing the state drops those that are left (a script with the debug library can
// take a box's finaliser away). A state the library did not open has no block; there the box
// holds its reference alone.
struct KLunaBoxLink
{
    KLunaAnchor* pAnchor;
    KLunaBoxLink* pNext;
    KLunaBoxLink** ppPrev;
};

// Drops every link of a closed state's list, and its anchor reference.
void LunaReleaseBoxLinks(KLunaBoxLink* pLinks);

// The object of the value at nIndex when it is a box made for pClass (null: for any class);
// null for any other value. *pbDestroyed, when given, becomes 1 for a box whose object is gone
// (destroyed by the host, or a copy already finalised), else stays as it was.   [-0, +0, -]
KLunaBase* LunaBoxObject(lua_State* L, int nIndex, const KLunaBase::KLunaClass* pClass,
                         int* pbDestroyed);

// "__gc" of every class metatable: a box by pointer drops its anchor, a box by copy destroys
// its copy. Anything that is not a live box is left alone, so calling it by hand is harmless.
int LunaBoxGc(lua_State* L);
