// The one spelling the group uses for a script path, and the test of whether a path stays
// inside the working folder.
#pragma once

#include <stddef.h>

// Room for a rewritten path, terminating zero included. Paths already in their one spelling
// are used as they are, whatever their length.
const size_t SCRIPT_PATH_MAX = 1024;

// A path as the group uses it: one leading separator dropped, "." segments and repeated
// separators gone; and its id.
struct KScriptPath
{
    const char* pszPath;      // the path itself when it needed no rewriting, else szBuf; null
                              // when the rewritten path does not fit
    unsigned long dwScriptID; // Lua_GetScriptID of pszPath; 0 without a path
    char szBuf[SCRIPT_PATH_MAX];
};

// Fills pPath from pszFileName (not null). A leading '/' or '\' is dropped after logging
// "<pszWarning> : <path as passed in>" at level 1 (nothing when pszWarning is null); only one is
// dropped, so "//x" stays an absolute path. Then "./" segments and repeated separators go:
// "./a/.//b.lua" becomes "a/b.lua". Letter case and the kind of separator are kept as written.
void ResolveScriptPath(const char* pszFileName, const char* pszWarning, KScriptPath* pPath);

// 1 when two resolved paths name the same file by the id's rules: equal but for ASCII letter
// case and '\' against '/'.
int IsSameScriptPath(const char* pszA, const char* pszB);

// Why a path, as a load would resolve it, leaves the working folder: null when it stays
// inside, else a short reason ("absolute path", "'..' climbs out of the working folder").
const char* ScriptPathEscape(const char* pszFileName);
