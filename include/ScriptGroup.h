// luahost: script groups, XLuaGroup: many files in one state, each with its own environment,
// script-side loading, hot reload and whole-directory loading.
#pragma once

#include <stdarg.h>

#include <stddef.h>

#include <map>
#include <new>
#include <string>
#include <typeinfo>
#include <type_traits>
#include <vector>

#include <lua.hpp>

#include "Platform.h"
#include "ScriptHost.h"

// ---- Script group ------------------------------------------------------------------------

// What scripts can make a group hold outside the memory cap is bounded:
namespace luahost
{
// A script path longer than this has no id: every operation refuses it at once.
inline constexpr size_t max_script_path = 4096;
// A pass lists the paths of its first this many failures; it counts them all, and says in one
// level-1 line how many it did not list.
inline constexpr int max_pass_failures_listed = 256;
// The pending table holds at most this many paths; SetLoadScript and a directory walk refuse
// more with a level-1 line, and the walk's summary counts the refused ones.
inline constexpr size_t max_queued_scripts = 65536;
} // namespace luahost

struct KScriptPath;

namespace luahost
{
namespace detail
{
struct group_access;
} // namespace detail
} // namespace luahost

// The id of a script path: a 31-bit hash, case-insensitive for ASCII letters, '\\' same as
// '/', one leading separator ignored (with a warning). 0 for the empty or null path.
LUAHOST_API unsigned long Lua_GetScriptID(const char* pszFileName);

// Many script files in one state. Each file runs in its own environment table, the global
// "_FILE_<id>"; names a file does not define read through to the global table, and the names
// "me", "him" and "it" are always stored in the global table. The group's bookkeeping globals
// are read and written raw, so a metatable on the global table (a strict-globals module) never
// sees them. Scripts get Require, DoScript, Import, FreeScript and Log.
class LUAHOST_API XLuaGroup
{
public:
    // pszPath is the directory LoadAllScript loads (kept only when at most 259 characters).
    // Opens the state at once (Setup).
    explicit XLuaGroup(const char* pszPath = NULL);
    // The same with the libraries of a profile: Setup opens every state of the group with it.
    // A profile for untrusted scripts (KD_LUA_PROFILE_SAFE) also confines script-side loading
    // (SetConfinePaths(1)).
    XLuaGroup(const char* pszPath, const KLuaProfile& profile);
    // Closes the state and frees the pending table. Never from inside the group's own script.
    ~XLuaGroup();

    // Opens a fresh state (with the constructor's profile, by default every library) with
    // "this_script_ptr", "_KScriptGroupThis" and the script functions Require, DoScript,
    // Import, FreeScript and Log. Every environment of the old state is gone; the file count
    // and the pending table stay. 1 on success; 0 when no state could be made (out of memory
    // the state is closed again). 0 after a failed check, with the state kept, while a script
    // of the group runs.   [-0, +0, -]
    int Setup();
    // Closes the state; path, file count and pending table stay. Refused with a failed check
    // while a script of the group runs.   [-0, +0, -]
    void Clear();
    // The group whose Setup opened L, or null. Kept where no Lua code can write: what a script
    // stores in "_KScriptGroupThis" or the registry is never used.   [-0, +0, -]
    static XLuaGroup* GetThis(lua_State* L);
    // The embedded script host: calls, registration and stack primitives on the group's state.
    //   [-0, +0, -]
    XLuaScript* GetScript() { return &m_Script; }
    // Files this group loaded minus files it freed: 1 for every path that LoadScript gave an
    // environment and FreeScript took it from again. What scripts do to the "_FILE_" globals
    // does not change it, and it never goes below 0. Setup and Clear leave it as it is.
    //   [-0, +0, -]
    unsigned int GetFileCount() const { return m_uFileCount; }

    // Paths. Every operation below that takes a path first drops one leading '/' or '\' (with
    // a warning), then "./" segments and repeated separators, and each ".." with the name
    // before it: "./a/.//x/../b.lua" is the file a/b.lua, which is what the id is taken from
    // and what is opened. Paths that differ only in ASCII letter case or in '\' against '/'
    // are the same file, and so are an absolute path and a relative one that names the same
    // file from the working folder ("//srv/x.lua", "/srv/x.lua" and "srv/x.lua" in "/").
    // Different files whose ids collide do not share an environment: the id belongs to the
    // file that took it first, and the other one is refused with a level-0 report naming both
    // paths until the first is freed. A path that needs rewriting and would be longer than
    // 1023 bytes, or one longer than luahost::max_script_path, has no id.

    // Reads, compiles and runs a file in its own environment, creating the environment first
    // when the file is not loaded. 1 when all succeeded; load failures are logged at level 0
    // (a missing file as "... not found", a runtime error with its traceback), then
    // "LoadScript '<path>' failed!". A loaded file runs again in its environment; when its new
    // text does not compile, or raises while it runs, it keeps the environment as it was: the
    // names and values its run wrote there are put back. What the run changed elsewhere stays
    // (shared names, the global table, tables changed in place). A file that was not loaded
    // and raises keeps the environment its run made, with what it set. 0 without a state.
    // Running out of memory is a load failure like any other ("[Lua] lua_pcall error: not
    // enough memory").   [-0, +0, -]
    int LoadScript(const char* pszFileName);
    // Drops the file's environment global; the table itself stays intact for functions that
    // still use it. Nothing happens for a path whose id another file holds.   [-0, +0, m]
    void FreeScript(const char* pszFileName);
    // 1 when the file's environment global holds a table (0 when that id belongs to another
    // file, and 0 during a reloading directory pass for a file the pass has not reloaded yet).
    //   [-0, +0, m]
    int IsScriptLoaded(const char* pszFileName);
    // Pushes the file's environment table, or nil (also when IsScriptLoaded gives 0); pushes
    // nothing without a state.   [-0, +1, m]
    void GetScriptEnv(const char* const pszFileName);
    // The same for a known id, whichever file holds it.   [-0, +1, m]
    void GetScriptEnv(unsigned long dwScriptID);

    // Confines the files scripts name (Require, DoScript, Import, FreeScript) to the group's
    // folder, the constructor's path ("" or none: the working folder): when on, a script's
    // path is taken relative to that folder ("lib/a.lua" in a group for "mods" is
    // "mods/lib/a.lua"), and one that is still absolute after its one leading separator is
    // dropped, whose ".." segments climb above the folder, or that leads outside it once
    // symbolic links are followed (a report names both) is refused with a level-0 report and
    // loads nothing. The host's own operations are not confined. Off by default; on for a
    // group opened with a profile for untrusted scripts.   [-0, +0, -]
    void SetConfinePaths(int bConfine) { m_bConfinePaths = bConfine ? 1 : 0; }
    int GetConfinePaths() const { return m_bConfinePaths; }

    // Loads the ".lua" files of a directory and its subdirectories in ascending id order.
    // bSkipLoaded: leave loaded files alone; else bReload: load loaded files again in a fresh
    // environment. A reloaded file whose new text does not compile, or raises while it runs,
    // keeps its old environment and functions (what the run changed outside its fresh
    // environment stays changed); the next reloading pass tries it again. A file found during the
    // pass counts as not loaded until its reload, so a file that Requires or Imports it gets the
    // new version. The pass first empties the pending table (paths queued with SetLoadScript
    // before it are dropped unloaded) and empties it again when done. Logs "<n> scripts loaded
    // in path '<path>'!" with the number of files queued. The pass is one entry into scripts:
    // once its budget ran out the files left are not loaded, each counted a failure, and a
    // level-1 line says how many. 1 when the walk was made; 0 for a null or empty path, 0
    // after a level-0 line naming both spellings when the folder (after the leading
    // separator is dropped: "/abs/x" is "abs/x", "//abs/x" is "/abs/x") does not exist, and
    // 0 after a failed check when a directory load or LoadScriptTable pass of this group is
    // running (a script's native call must not start another).
    // GetPassLoadedCount and the two functions after it tell what the pass loaded.
    //   [-0, +0, -]
    int LoadScriptInDirectory(const char* pszPath, int bSkipLoaded, int bReload);
    // LoadScriptInDirectory(constructor path, 1, 0).   [-0, +0, -]
    int LoadAllScript();
    // Queues a path for LoadScriptTable; 1 when its id is valid. A second spelling of a queued
    // file keeps the first. The next LoadScriptInDirectory or LoadAllScript drops the queue
    // unloaded. 0 when the id is 0, when a different file holds the id (loaded or
    // queued: a report names both), or after a failed check when the queue cannot grow (out of
    // memory).   [-0, +0, -]
    int SetLoadScript(const char* pszFileName);
    // Loads every queued path that is not loaded yet, in ascending id order; the queue stays.
    // Refused with a failed check while a pass of this group is running.   [-0, +0, -]
    void LoadScriptTable();

    // What the last LoadScriptInDirectory, LoadAllScript or LoadScriptTable pass did, until the
    // next one starts. Every load made while it ran counts, the loads its scripts asked for
    // included: the loads that succeeded, and the files that failed (to read, to compile or to
    // run), were refused for an id collision, or had no id. GetPassFailedScript gives the path
    // of the nIndex-th failure (0 first) as the group spelt it, valid until the next pass; null
    // for an index out of range, and from the first failure whose path could not be kept (out
    // of memory) on, and past luahost::max_pass_failures_listed; a path longer than
    // luahost::max_script_path is listed cut there.   [-0, +0, -]
    int GetPassLoadedCount() const { return m_nPassLoaded; }
    int GetPassFailedCount() const { return m_nPassFailed; }
    const char* GetPassFailedScript(int nIndex) const;

private:
    XLuaGroup(const XLuaGroup&) = delete;
    XLuaGroup& operator=(const XLuaGroup&) = delete;
    // The steps of the group's operations, for the library's own sources.
    friend struct luahost::detail::group_access;

    // A queued file: its id, where its path as the group spells it begins in
    // m_vecPendingPaths, and whether the pass loads it again in a fresh environment although
    // it is loaded.
    struct KPendingScript
    {
        unsigned long dwScriptID;
        size_t uPathOffset;
        int bReload;
    };
    // A file this group loaded into its state: its id and where its path begins in
    // m_vecLoadedPaths.
    struct KLoadedFile
    {
        unsigned long dwScriptID;
        size_t uPathOffset;
    };

    void Lua_GetEnvMetatable(lua_State* L);
    // Reads and compiles a file; pszGivenName is the path as the caller spelt it, for the
    // report of a missing file.
    int Lua_LoadFileChunk(lua_State* L, const char* pszFileName, const char* pszGivenName);

    char m_szScriptPath[260];
    XLuaScript m_Script;
    unsigned int m_uFileCount;
    // The pending table: sorted by id up to m_uPendingSorted, then a short tail in the order
    // queued that is merged in as it grows, so that queuing a path allocates only now and then.
    std::vector<KPendingScript> m_vecPending;
    size_t m_uPendingSorted;
    std::vector<char> m_vecPendingPaths; // zero-terminated paths, one after the other
    size_t m_uPendingReloads;            // entries marked to load again
    // Nonzero while a directory load or a LoadScriptTable pass runs: scripts it runs must not
    // empty or walk the pending table under it.
    int m_bInLoadPass;
    int m_bConfinePaths;
    // Where the registry holds the name of the environment metatable as a Lua string, so that
    // finding the metatable need not make the string again; LUA_NOREF until the first lookup.
    int m_nEnvKeyRef;
    std::vector<KLoadedFile> m_vecLoadedFiles;
    std::vector<char> m_vecLoadedPaths; // zero-terminated paths, one after the other
    size_t m_uDeadPathBytes;            // bytes of m_vecLoadedPaths no file uses any more
    int m_nPassLoaded;
    int m_nPassFailed;
    std::vector<char> m_vecPassFailedPaths; // zero-terminated paths, one after the other
    std::vector<size_t> m_vecPassFailedOffsets;
    KLuaProfile m_Profile;
};
