// The smallest host: runs one script file through XLuaScript and shows what the script printed
// and, for a failing script, the error with its traceback (log lines go to standard error).
#include <stdio.h>

#include "Script.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s SCRIPT.lua\n", argv[0]);
        return 2;
    }

    XLuaScript script(1);
    if (!script.DoFile(argv[1]))
    {
        fprintf(stderr, "%s failed; the log above shows why\n", argv[1]);
        return 1;
    }
    return 0;
}
