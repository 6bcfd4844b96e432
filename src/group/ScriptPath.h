// The one spelling the group uses for a script path, and the confinement of the paths scripts
// name to the group's folder.
#pragma once

#include <stddef.h>

// Room for a rewritten path, terminating zero included. Paths already in their one spelling
// are used as they are, up to luahost::max_script_path bytes.
const size_t SCRIPT_PATH_MAX = 1024;

// A path as the group uses it: one leading separator dropped, "." segments, repeated
// separators and ".." segments that follow a name gone; and its id.
struct KScriptPath
{
    const char* pszPath;      // the path itself when it needed no rewriting, else szBuf; null
                              // when the rewritten path does not fit or the path is too long
    unsigned long dwScriptID; // Lua_GetScriptID of pszPath; 0 without a path
    char szBuf[SCRIPT_PATH_MAX];
};

// Fills pPath from pszFileName (not null). A leading '/' or '\' is dropped after logging
// "<pszWarning> : <path as passed in>" at level 1 (nothing when pszWarning is null); only one is
// dropped, so "//x" stays an absolute path. Then "./" segments and repeated separators go, and
// each ".." folds the name before it: "./a/.//b/../c.lua" becomes "a/c.lua" ("../x" keeps its
// ".."). Letter case and the kind of separator are kept as written.
void ResolveScriptPath(const char* pszFileName, const char* pszWarning, KScriptPath* pPath);
// The same for a path already in the group's spelling (a leading separator is kept): the
// paths a directory walk of the group's folder reports.
void NormaliseScriptPath(const char* pszPath, KScriptPath* pPath);

// 1 when two resolved paths name the same file: equal but for ASCII letter case and '\'
// against '/', or one absolute and the other relative to the working folder with the same
// absolute form ("/srv/x.lua" and "srv/x.lua" in "/").
int IsSameScriptFile(const char* pszA, const char* pszB);

// Resolves a path a script names against the group's folder pszFolder (in its one spelling;
// "" for the working folder) into pPath: "a/../b.lua" in "mods" is "mods/b.lua". Null when the
// path stays inside, else why it does not ("absolute path", "'..' climbs out of ...") with
// pPath's path null.
const char* ConfineScriptPath(const char* pszFolder, const char* pszFileName, KScriptPath* pPath);
// Where a resolved path that exists leads once symbolic links are followed, when that lies
// outside the folder: the target in pszTarget (uTargetSize bytes), 1; else 0.
int LeadsOutOfFolder(const char* pszFolder, const char* pszPath, char* pszTarget,
                     size_t uTargetSize);
