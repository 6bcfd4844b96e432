// luahost: runs script directories and files with the example bindings, and packs and dumps
// serialised Lua values. Each subcommand lives in a file of its own.
#include <stdio.h>
#include <string.h>

#include "Commands.h"

namespace
{
const char* const USAGE =
    "usage: luahost run PATH [--call NAME [ARG...]] [--quiet|--verbose] [--safe]\n"
    "       luahost pack EXPR FILE\n"
    "       luahost dump FILE\n"
    "       luahost COMMAND --help\n";

const char* const HELP =
    "luahost: run Lua 5.1 scripts in a script group, and pack and dump serialised values.\n"
    "\n"
    "  run PATH     load a script file or a directory of scripts, then call a function\n"
    "  pack EXPR FILE  write the value of a Lua expression to FILE in the serialised format\n"
    "  dump FILE    print a serialised value as Lua table text\n"
    "\n"
    "Example:\n"
    "  luahost run examples/scene\n"
    "  luahost pack '{ 1, 2, name = \"hero\" }' hero.bin && luahost dump hero.bin\n";
} // namespace

// Picks the subcommand from argv[1] and returns its result as the exit status. The arguments after
// the name are passed on untouched, so a --help after a command reaches that command: dump
// hero.bin calls DumpCommand with just hero.bin.
int main(int argc, char** argv)
{
    // Must come before the vector is built: with no command, argv + 2 would lie beyond argv +
    // argc. The comma expression prints first and then yields the exit code.
    if (argc < 2)
        return fputs(USAGE, stderr), EXIT_USAGE;

    const char* pszCommand = argv[1];
    std::vector<std::string> vecArgs(argv + 2, argv + argc);
    // Requested help goes to standard output and succeeds, while usage errors go to standard
    // error.
    if (!strcmp(pszCommand, "--help") || !strcmp(pszCommand, "-h") || !strcmp(pszCommand, "help"))
        return fputs(HELP, stdout), EXIT_OK;
    if (!strcmp(pszCommand, "run"))
        return RunCommand(vecArgs);
    if (!strcmp(pszCommand, "pack"))
        return PackCommand(vecArgs);
    if (!strcmp(pszCommand, "dump"))
        return DumpCommand(vecArgs);

    fprintf(stderr, "luahost: unknown command '%s'\n%s", pszCommand, USAGE);
    return EXIT_USAGE;
}
