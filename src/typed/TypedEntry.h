// What the typed layer's entries share: walking a dotted path as scripts index, finding the
// function a call names, and the reports of values that do not fit.
#pragma once

#include <stddef.h>

#include "LuaTyped.h"

struct KStateBlock;

// A walk along a path ("a.b.c"; with bMethod also "a.b:c") from a value, as scripts index:
// metamethods take part. A walk with pfnStore set stores the value pfnStore pushes under the
// last name instead of reading it.
struct KPathWalk
{
    const char* pszPath;
    int bMethod; // a final ':' step is allowed
    LuaTypedDetail::TPushValues pfnStore;
    const void* pvStore;
    // Out: the path took a method step; the name whose value was nil before the end of the path
    // (pszMissing null: none).
    int bTookMethod;
    const char* pszMissing;
    size_t uMissingLen;
};

// Replaces the value on top with the value at walk's path read from it; after a method step the
// method and then its owner. A store leaves nothing. Runs protected: an error (a metamethod
// that raises, indexing a value that cannot be indexed) is logged as a script error and kept
// as the last error. 1 when the walk reached its end; 0, with the start popped, after an error
// or when a name before the end held nil (walk.pszMissing set).   [-1, +(1|2|0), m]
int WalkPath(lua_State* L, KStateBlock* pBlock, KPathWalk& walk);
// Reports the name walk met nil at, as GetGlobalF does ("[script]key \"b\" not found when get
// \"a.b.c\"!", pszVerb "get" or "set"), and keeps it as the last error.   [-0, +0, -]
void ReportMissingStep(lua_State* L, KStateBlock* pBlock, const KPathWalk& walk,
                       const char* pszVerb);

// Pushes the function job calls above nBase, and for a method path its owner as the self
// argument: the count of self arguments (0 or 1), or -1 after a report, with the stack at
// nBase.   [-0, +(1|2), m]
int PushCallee(XLuaScript& sc, KStateBlock* pBlock, const LuaTypedDetail::KCallJob& job, int nBase);

// Writes "integer expected at [3], got string" (without a place: "integer expected, got
// string") for m into pszText.
void FormatMismatch(char* pszText, size_t uSize, const LuaTypedDetail::KMismatch& m);
// Reports value nPos of pszWhat that does not fit (nPos -1: out of memory while it was read), as
// "[script] result #<n> of <what>: <mismatch>", and keeps it as the last error. With nPos 0 the
// report reads "[script] value of <what>: <mismatch>".   [-0, +0, -]
void RefuseValue(lua_State* L, KStateBlock* pBlock, const char* pszWhat, int nPos,
                 const LuaTypedDetail::KMismatch& m);
