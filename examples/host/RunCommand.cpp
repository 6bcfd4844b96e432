// luahost run: load a script file or directory into a group, then call a function.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Commands.h"
#include "Scene.h"
#include "ValueText.h"

namespace
{
// Loads scripts into a group and calls one function from the command line. RunCommand parses the
// options, moves to the folder that holds PATH, loads the file or directory, finds the function,
// pushes its arguments and prints each result on its own line. PATH is checked with stat before
// the directory changes, because a relative path would mean something else afterwards; from then
// on strLoadName is used. The log sink is installed before loading, so LoadFailureSeen covers that
// pass. A failed load does not prevent the call, but the exit status is still 1.
const char* const RUN_HELP =
    "usage: luahost run PATH [--quiet|--verbose] [--safe] [--call NAME [ARG...]]\n"
    "Loads PATH, a script file or a directory of .lua files (each file in its own environment,\n"
    "in ascending script-id order), then calls the function NAME (default: main, when there is\n"
    "one) with the ARGs: numbers as numbers, everything else as strings. NAME is looked up as a\n"
    "global (a dotted path such as Quest.Start works too), then in the loaded files.\n"
    "Script paths given to Require, DoScript and Import are relative to the folder that holds\n"
    "PATH. The log goes to standard error with its level in front.\n"
    "  --quiet    show errors only\n"
    "  --verbose  also show what the host does, step by step\n"
    "  --safe     run the scripts as untrusted ones (the safe profile): no io, os.exit,\n"
    "             debug or precompiled chunks, and Require, DoScript and Import reach only\n"
    "             files inside the folder that holds PATH\n"
    "Exit status: 0 success, 1 a file failed to load or the call failed, 2 bad arguments.\n"
    "Example:\n"
    "  luahost run examples/scene\n"
    "  luahost run examples/scene/main.lua --call Greet traveller 3\n";

const char* const RUN_USAGE =
    "usage: luahost run PATH [--quiet|--verbose] [--safe] [--call NAME [ARG...]]\n";

struct KRunOptions
{
    std::string strPath;
    std::string strCall = "main";
    // Tells an explicit --call main from the default: a missing function is an error only when the
    // user asked for it.
    bool bCallGiven = false;
    bool bSafe = false;
    KVerbosity eVerbosity = VERBOSITY_NORMAL;
    std::vector<std::string> vecCallArgs;
};

// 1 parsed, 0 help shown, -1 bad arguments.
int ParseRunOptions(const std::vector<std::string>& vecArgs, KRunOptions& options)
{
    for (size_t i = 0; i < vecArgs.size(); i++)
    {
        const std::string& strArg = vecArgs[i];
        if (strArg == "--help" || strArg == "-h")
            return fputs(RUN_HELP, stdout), 0;
        if (strArg == "--quiet")
            options.eVerbosity = VERBOSITY_QUIET;
        else if (strArg == "--verbose")
            options.eVerbosity = VERBOSITY_VERBOSE;
        else if (strArg == "--safe")
            options.bSafe = true;
        else if (strArg == "--call")
        {
            if (i + 1 >= vecArgs.size())
                return -1;
            options.strCall = vecArgs[i + 1];
            options.bCallGiven = true;
            // Everything after the name goes to the function, even words that look like options:
            // "--call Greet --quiet 3" passes "--quiet" and "3". PATH and luahost's own options
            // therefore have to come before --call.
            options.vecCallArgs.assign(vecArgs.begin() + i + 2, vecArgs.end());
            break;
        }
        else if (strArg.compare(0, 2, "--") == 0 || !options.strPath.empty())
            return -1;
        else
            options.strPath = strArg;
    }
    return options.strPath.empty() ? -1 : 1;
}

// Group paths are relative to the working directory: work from the folder that holds PATH, so
// scripts name each other the same way wherever luahost is started.
bool EnterParentFolder(const std::string& strPath, std::string& strLoadName)
{
    char szReal[PATH_MAX];
    // realpath makes the path absolute and resolves links and "..", so the parent and name taken
    // below are those of the real target.
    if (!realpath(strPath.c_str(), szReal))
        return false;
    std::string strReal = szReal;
    size_t uSlash = strReal.rfind('/');
    // "/work/scene" splits into "/work" and "scene". For "/scene" the slash is at 0 and substr
    // would give an empty parent, so the root is named directly.
    std::string strParent = uSlash == 0 ? "/" : strReal.substr(0, uSlash);
    strLoadName = strReal.substr(uSlash + 1);
    return chdir(strParent.c_str()) == 0;
}

struct KFileList
{
    std::vector<std::string> vecPaths;
};

int CollectLuaFile(const wchar_t* pszFilePath, const wchar_t*, void* pContext)
{
    XW2T szPath(pszFilePath, XENCODE_UTF8);
    std::string strPath = static_cast<const char*>(szPath);
    // The comparison is case-sensitive, so "a.LUA" is not collected.
    if (strPath.size() > 4 && strPath.compare(strPath.size() - 4, 4, ".lua") == 0)
        static_cast<KFileList*>(pContext)->vecPaths.push_back(strPath);
    return 1;
}

// The loaded files in load order (ascending script id), for looking up NAME in them.
std::vector<std::string> LoadedFiles(const std::string& strLoadName, bool bDirectory)
{
    KFileList list;
    if (!bDirectory)
        list.vecPaths.push_back(strLoadName);
    else
        TraverseDir(XT2W(strLoadName.c_str(), XENCODE_UTF8), &CollectLuaFile, &list, 1, 0);
    // The order decides which file wins when several define the wanted function, as PushFunction
    // stops at the first match.
    std::sort(list.vecPaths.begin(), list.vecPaths.end(),
              [](const std::string& a, const std::string& b)
              { return Lua_GetScriptID(a.c_str()) < Lua_GetScriptID(b.c_str()); });
    return list.vecPaths;
}

// Pushes the function NAME: a global or a global path ("Quest.Start", or "Quest:Start" with
// Quest as self, which counts in nSelfArgs), then a function that a loaded file defined.
// 1 with it on top; 0 with nothing pushed.
int PushFunction(XLuaGroup& group, const std::string& strName,
                 const std::vector<std::string>& vecFiles, int& nSelfArgs)
{
    XLuaScript* pScript = group.GetScript();
    lua_State* L = pScript->GetLuaState();
    // Every failed lookup cuts the stack back to this height, which keeps the promise that 0 means
    // nothing was pushed.
    int nTop = lua_gettop(L);

    nSelfArgs = 0;
    if (strName.find_first_of(".:") != std::string::npos)
    {
        int nPushed = pScript->GetGlobalF(strName.c_str());
        // The function is the first value pushed, at nTop + 1, and what follows it is self.
        // "Quest:Start" pushes 2 values and gives nSelfArgs 1; "Quest.Start" pushes 1 and gives 0.
        if (nPushed > 0 && lua_isfunction(L, nTop + 1))
            return nSelfArgs = nPushed - 1, 1;
        // A dotted name is looked up only as a global path; the search through the loaded files is
        // for plain names.
        lua_settop(L, nTop);
        return 0;
    }
    // A plain name is read silently: a missing default "main" is no error.
    pScript->GetGlobal(strName.c_str());
    if (lua_isfunction(L, -1))
        return 1;
    lua_settop(L, nTop);
    for (const std::string& strFile : vecFiles)
    {
        group.GetScriptEnv(strFile.c_str());
        if (lua_istable(L, -1))
        {
            lua_getfield(L, -1, strName.c_str()); // reads fall through to the globals
            if (lua_isfunction(L, -1))
            {
                // Moves the function down over the environment table, so exactly one value is left
                // above nTop, as with a global.
                lua_replace(L, -2);
                Step("found %s in %s", strName.c_str(), strFile.c_str());
                return 1;
            }
        }
        lua_settop(L, nTop);
    }
    return 0;
}

void PushArgument(XLuaScript& script, const std::string& strArg)
{
    char* pszEnd = NULL;
    double dValue = strtod(strArg.c_str(), &pszEnd);
    // The whole text must be consumed: "3" becomes a number, while "3x" stops at the x and stays a
    // string. strtod also takes forms such as "1e3" and "0x10", so these arrive as 1000 and 16.
    // The empty test is needed because an empty text also ends at its terminator.
    if (!strArg.empty() && pszEnd && *pszEnd == '\0')
        script.PushNumber(dValue);
    else
        script.PushString(strArg.c_str());
}
} // namespace

int RunCommand(const std::vector<std::string>& vecArgs)
{
    KRunOptions options;
    int nParsed = ParseRunOptions(vecArgs, options);
    if (nParsed <= 0)
        return nParsed == 0 ? EXIT_OK : (fputs(RUN_USAGE, stderr), EXIT_USAGE);

    InstallLogSink(options.eVerbosity);
    struct stat st;
    if (stat(options.strPath.c_str(), &st) != 0)
        return fprintf(stderr, "luahost: run: no such file or directory '%s'\n",
                       options.strPath.c_str()),
               EXIT_FAILED;
    bool bDirectory = S_ISDIR(st.st_mode);
    std::string strLoadName;
    if (!EnterParentFolder(options.strPath, strLoadName))
        return fprintf(stderr, "luahost: run: cannot enter the folder of '%s'\n",
                       options.strPath.c_str()),
               EXIT_FAILED;

    XLuaGroup group(NULL, options.bSafe ? KD_LUA_PROFILE_SAFE : KD_LUA_PROFILE_FULL);
    // For a single file the folder passed is ".", which after the change of directory is the one
    // that holds the file.
    RegisterSceneBindings(group, bDirectory ? strLoadName.c_str() : ".");
    Step("loading %s '%s'", bDirectory ? "directory" : "file", strLoadName.c_str());
    int bLoaded = bDirectory ? group.LoadScriptInDirectory(strLoadName.c_str(), 1, 0)
                             : group.LoadScript(strLoadName.c_str());
    // A directory pass also lists files it refused before loading them (an id another file
    // holds), which log no "LoadScript ... failed!" line.
    bLoaded = bLoaded && !LoadFailureSeen() && (!bDirectory || group.GetPassFailedCount() == 0);

    XLuaScript* pScript = group.GetScript();
    int nTop = 0;
    // nTop marks the stack height before the function is pushed; the results are later found just
    // above it.
    pScript->SafeCallBegin(nTop);
    int nSelfArgs = 0;
    if (!PushFunction(group, options.strCall, LoadedFiles(strLoadName, bDirectory), nSelfArgs))
    {
        // With no --call and no main, loading was the whole job, so the exit status depends on the
        // load alone.
        if (!options.bCallGiven)
            return bLoaded ? EXIT_OK : EXIT_FAILED;
        fprintf(stderr, "luahost: run: no function '%s'\n", options.strCall.c_str());
        return EXIT_FAILED;
    }
    for (const std::string& strArg : options.vecCallArgs)
        PushArgument(*pScript, strArg);

    Step("calling %s with %zu argument(s)", options.strCall.c_str(), options.vecCallArgs.size());
    // Self is already on the stack below the pushed arguments: "Quest:Start" with two ARGs makes 1
    // + 2 = 3.
    int nArgs = nSelfArgs + static_cast<int>(options.vecCallArgs.size());
    // LUA_MULTRET keeps however many results the function returns. They replace the function and
    // its arguments, so with nTop at 0 three results are at indices 1 to 3.
    int bCalled = pScript->DoCall(LUA_MULTRET, nArgs);
    if (bCalled)
        for (int i = nTop + 1; i <= pScript->GetTopIndex(); i++)
            printf("%s\n", ValueText(pScript->GetLuaState(), i).c_str());
    // Comes after the printing, which still reads the results from the stack.
    pScript->SafeCallEnd(nTop);

    if (!bCalled)
        fprintf(stderr, "luahost: run: the call to '%s' failed\n", options.strCall.c_str());
    return bLoaded && bCalled ? EXIT_OK : EXIT_FAILED;
}
