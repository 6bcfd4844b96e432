// Loading 200 small script files from disk, each in an environment of its own, beside the plain
// per-file load: luaL_loadfile, a new environment table that reads through to the globals,
// setfenv and lua_pcall. Every iteration starts from a fresh state (made with the clock
// stopped), so every file gets a new environment.
//   LoadScript: the group loads the files one by one, by path.
//   LoadScriptInDirectory: the group walks the directory and loads what it finds.
#include <benchmark/benchmark.h>

#include "BenchCase.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Script.h"

namespace
{
const int FILE_COUNT = 200;

void DiscardLog(int, const char*, void*) {}

// A directory of FILE_COUNT files under the system temp folder, made for the process, entered
// as the working directory (group paths are relative to it) and removed at exit.
class KScriptDir
{
public:
    KScriptDir()
    {
        char szTemplate[] = "/tmp/luahost-bench-XXXXXX";
        if (!mkdtemp(szTemplate))
            return;
        m_strRoot = szTemplate;
        if (chdir(szTemplate) != 0)
            return;
        if (mkdir("scripts", 0700) != 0)
            return;
        char szPath[64];
        for (int i = 0; i < FILE_COUNT; i++)
        {
            snprintf(szPath, sizeof(szPath), "scripts/file%03d.lua", i);
            FILE* pFile = fopen(szPath, "w");
            if (!pFile)
                return;
            fprintf(pFile,
                    "local nBase = %d\n"
                    "Value = nBase * 2\n"
                    "function Get() return Value + nBase end\n"
                    "function Describe(s) return 'file ' .. nBase .. ': ' .. tostring(s) end\n",
                    i);
            fclose(pFile);
            m_vecPaths.push_back(szPath);
        }
        m_bReady = true;
    }
    ~KScriptDir()
    {
        if (!m_strRoot.empty())
            nftw(m_strRoot.c_str(), &RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }

    bool m_bReady = false;
    std::string m_strRoot;
    std::vector<std::string> m_vecPaths;

private:
    static int RemoveOne(const char* pszPath, const struct stat*, int, struct FTW*)
    {
        return remove(pszPath);
    }
};

KScriptDir& ScriptDir()
{
    static KScriptDir s_Dir;
    return s_Dir;
}

void BM_LoadFiles_LoadScript(benchmark::State& state)
{
    KScriptDir& dir = ScriptDir();
    if (!dir.m_bReady)
        return state.SkipWithError("cannot write the script files");
    SetLogSink(&DiscardLog, NULL);
    XLuaGroup group;
    int nLoaded = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        group.Setup();
        state.ResumeTiming();
        for (const std::string& strPath : dir.m_vecPaths)
            nLoaded += group.LoadScript(strPath.c_str());
    }
    if (nLoaded != static_cast<int>(state.iterations()) * FILE_COUNT)
        state.SkipWithError("a file failed to load");
    state.SetItemsProcessed(state.iterations() * FILE_COUNT);
    SetLogSink(NULL, NULL);
}
LUAHOST_BENCHMARK(BM_LoadFiles_LoadScript)->Unit(benchmark::kMicrosecond);

void BM_LoadFiles_LoadScriptInDirectory(benchmark::State& state)
{
    KScriptDir& dir = ScriptDir();
    if (!dir.m_bReady)
        return state.SkipWithError("cannot write the script files");
    SetLogSink(&DiscardLog, NULL);
    XLuaGroup group;
    for (auto _ : state)
    {
        state.PauseTiming();
        group.Setup();
        state.ResumeTiming();
        group.LoadScriptInDirectory("scripts", 0, 0);
    }
    if (group.GetFileCount() != static_cast<unsigned int>(FILE_COUNT) * state.iterations())
        state.SkipWithError("a file failed to load");
    state.SetItemsProcessed(state.iterations() * FILE_COUNT);
    SetLogSink(NULL, NULL);
}
LUAHOST_BENCHMARK(BM_LoadFiles_LoadScriptInDirectory)->Unit(benchmark::kMicrosecond);

// The environment's metatable sends reads of names the file does not define to the globals.
void PushEnvMetatable(lua_State* L)
{
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "__index");
}

void BM_LoadFiles_Plain(benchmark::State& state)
{
    KScriptDir& dir = ScriptDir();
    if (!dir.m_bReady)
        return state.SkipWithError("cannot write the script files");
    lua_State* L = NULL;
    int nLoaded = 0;
    char szName[32];
    for (auto _ : state)
    {
        state.PauseTiming();
        if (L)
            lua_close(L);
        L = luaL_newstate();
        luaL_openlibs(L);
        PushEnvMetatable(L);
        int nMeta = lua_gettop(L);
        state.ResumeTiming();
        for (size_t i = 0; i < dir.m_vecPaths.size(); i++)
        {
            if (luaL_loadfile(L, dir.m_vecPaths[i].c_str()) != 0)
            {
                lua_settop(L, nMeta);
                continue;
            }
            lua_createtable(L, 0, 0);
            lua_pushvalue(L, nMeta);
            lua_setmetatable(L, -2);
            snprintf(szName, sizeof(szName), "_FILE_%u", static_cast<unsigned int>(i));
            lua_pushvalue(L, -1);
            lua_setfield(L, LUA_GLOBALSINDEX, szName);
            lua_setfenv(L, -2);
            if (lua_pcall(L, 0, 0, 0) == 0)
                nLoaded++;
            lua_settop(L, nMeta);
        }
    }
    if (L)
        lua_close(L);
    if (nLoaded != static_cast<int>(state.iterations()) * FILE_COUNT)
        state.SkipWithError("a file failed to load");
    state.SetItemsProcessed(state.iterations() * FILE_COUNT);
}
LUAHOST_BENCHMARK(BM_LoadFiles_Plain)->Unit(benchmark::kMicrosecond);
} // namespace
