// The library's one way into XLuaGroup's private part: the steps of its operations that no
// host calls, for the group's own sources and its script-side functions. Each step is defined
// beside the operation it serves.
#pragma once

#include <lua.hpp>

#include "Script.h"

namespace luahost
{
namespace detail
{
struct group_access
{
    typedef XLuaGroup::KPendingScript KPendingScript;
    typedef XLuaGroup::KLoadedFile KLoadedFile;

    // The group's folder as the constructor kept it.
    static const char* script_path(const XLuaGroup& group) { return group.m_szScriptPath; }

    // LoadScript of a path resolved to its one spelling, with its id. bUnlessLoaded: a file
    // loaded already is left alone, uncounted, tested in the same protected call as the load
    // (group/ScriptLoading.cpp).
    static int load_resolved(XLuaGroup& group, const char* pszGivenName, const char* pszPath,
                             unsigned long dwScriptID, int bUnlessLoaded = 0);
    // The body of LoadScript, run by lua_cpcall with the load record at index 1.
    static int lua_load_script(lua_State* L);
    // FreeScript and GetScriptEnv for a path resolved to its one spelling, with its id.
    static void free_resolved(XLuaGroup& group, const char* pszPath, unsigned long dwScriptID);
    static void push_env_resolved(XLuaGroup& group, const char* pszPath, unsigned long dwScriptID);
    // IsScriptLoaded for a path already resolved to its one spelling and a nonzero id.
    //   [-0, +0, m]
    static int is_loaded(XLuaGroup& group, const char* pszPath, unsigned long dwScriptID);

    // The pass of LoadScriptTable, without the re-entrancy check (group/DirectoryLoading.cpp).
    static void load_script_table(XLuaGroup& group);
    // The walk's callback for each file found, and the protected test of whether it is loaded.
    static int script_file_callback(const char* pszFilePath, const char*, void* pContext);
    static int lua_check_found_file(lua_State* L);
    // Queues a resolved path; bReload marks a loaded file to load again.
    static int queue_script(XLuaGroup& group, const char* pszPath, unsigned long dwScriptID,
                            int bReload);
    // The pending table (group/DirectoryLoading.cpp). find_pending: the index of an id's
    // entry, or no_pending. add_pending: appends an entry for an id not queued; may throw
    // std::bad_alloc, leaving the table as it was. next_pending: the index of the entry with
    // the least id above dwAfter, or no_pending; ids are at least 1, so 0 finds the first. It
    // sorts the whole table first, which may move its entries.
    static constexpr size_t no_pending = static_cast<size_t>(-1);
    static size_t find_pending(const XLuaGroup& group, unsigned long dwScriptID);
    static const char* pending_path(const XLuaGroup& group, size_t uIndex);
    static void add_pending(XLuaGroup& group, unsigned long dwScriptID, const char* pszPath,
                            int bReload);
    static size_t next_pending(XLuaGroup& group, unsigned long dwAfter);
    // Sorts the tail of the pending table into its sorted part.
    static void merge_pending(XLuaGroup& group);
    static void clear_pending(XLuaGroup& group);
    // 1 while the running pass still has to reload the file of dwScriptID.
    static int is_reload_pending(const XLuaGroup& group, unsigned long dwScriptID);
    // Clears the mark of is_reload_pending; 1 when it was set.
    static int take_reload_pending(XLuaGroup& group, unsigned long dwScriptID);

    // The record of loaded files (group/LoadedFiles.cpp), kept sorted by id. It describes the
    // current state only: a fresh state starts it anew.
    static void sync_loaded_files(XLuaGroup& group);
    static const char* loaded_path(XLuaGroup& group, unsigned long dwScriptID);
    // The path under which a different file holds dwScriptID, or null.
    static const char* colliding_path(XLuaGroup& group, unsigned long dwScriptID,
                                      const char* pszPath);
    // Records a file and counts it; 0 when the record cannot grow (out of memory).
    static int add_loaded_file(XLuaGroup& group, unsigned long dwScriptID, const char* pszPath);
    // Forgets a file and counts it off; nothing for an id not recorded.
    static void remove_loaded_file(XLuaGroup& group, unsigned long dwScriptID);
    // Logs that pszPath is refused because pszHolder holds its id.
    static void report_collision(XLuaGroup& group, const char* pszPath, unsigned long dwScriptID,
                                 const char* pszHolder);

    // The results of a pass (group/PassResults.cpp). end_pass_results: the line about failures
    // it did not list.
    static void begin_pass_results(XLuaGroup& group);
    static void count_pass_load(XLuaGroup& group, const char* pszPath, int bLoaded);
    static void end_pass_results(XLuaGroup& group);
};
} // namespace detail
} // namespace luahost
