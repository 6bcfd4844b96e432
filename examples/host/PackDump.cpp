// luahost pack and luahost dump: the serialised value format from the command line.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "Commands.h"
#include "Script.h"
#include "ValueText.h"

namespace
{
// Turns a Lua value into bytes on disk and back. PackCommand evaluates an expression in a fresh
// script, serialises the value left on the stack and writes the file; DumpCommand reads a file,
// rebuilds the value in a fresh script and prints it. Both install QuietSink only around the
// serialiser call and set the sink back to NULL afterwards, so errors from evaluating the
// expression still reach the log.
const char* const PACK_HELP =
    "usage: luahost pack EXPR FILE\n"
    "Evaluates the Lua expression EXPR and writes its value to FILE in the serialised format\n"
    "(nil, booleans, numbers, strings up to 65535 bytes and tables of these).\n"
    "Example:\n"
    "  luahost pack '{ name = \"hero\", hp = 30, bag = { \"rope\", \"lamp\" } }' hero.bin\n";

const char* const DUMP_HELP = "usage: luahost dump FILE\n"
                              "Prints the serialised value in FILE as Lua table text.\n"
                              "Example:\n"
                              "  luahost dump hero.bin\n";

// The library logs why a value could not be read or written; the command says it in one line
// of its own instead.
void QuietSink(int, const char*, void*) {}

bool IsHelp(const std::vector<std::string>& vecArgs)
{
    return !vecArgs.empty() && (vecArgs[0] == "--help" || vecArgs[0] == "-h");
}

bool ReadWholeFile(const char* pszPath, std::vector<unsigned char>& vecData)
{
    FILE* pFile = fopen(pszPath, "rb");
    if (!pFile)
        return false;
    unsigned char abyChunk[65536];
    size_t uRead;
    while ((uRead = fread(abyChunk, 1, sizeof(abyChunk), pFile)) > 0)
        vecData.insert(vecData.end(), abyChunk, abyChunk + uRead);
    // fread returns 0 both at the end of the file and on an error, and ferror tells the two apart.
    bool bOk = !ferror(pFile);
    fclose(pFile);
    return bOk;
}

bool WriteWholeFile(const char* pszPath, const unsigned char* pbyData, size_t uSize)
{
    FILE* pFile = fopen(pszPath, "wb");
    if (!pFile)
        return false;
    bool bOk = fwrite(pbyData, 1, uSize, pFile) == uSize;
    // fclose is evaluated first so that the file is closed even after a short write. It also
    // flushes buffered bytes, so its failure counts as a failed write.
    return fclose(pFile) == 0 && bOk;
}
} // namespace

int PackCommand(const std::vector<std::string>& vecArgs)
{
    if (IsHelp(vecArgs))
        return fputs(PACK_HELP, stdout), EXIT_OK;
    if (vecArgs.size() != 2)
        return fputs("usage: luahost pack EXPR FILE\n", stderr), EXIT_USAGE;

    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    // The prefix makes the chunk hand back its value: "1 + 2" becomes "return 1 + 2", and DoCall
    // then asks for one result with no arguments.
    std::string strChunk = "return " + vecArgs[0];
    if (!script.LoadBuffer(strChunk.c_str(), "=EXPR") || !script.DoCall(1, 0))
        return fputs("luahost: pack: the expression did not evaluate (see the log above)\n",
                     stderr),
               EXIT_FAILED;

    // The format has no size field: grow the buffer until the value fits.
    std::vector<unsigned char> vecBuf(4096);
    SetLogSink(&QuietSink, NULL);
    int nSize;
    // Each -1 doubles the buffer and tries again: 4096, 8192, 16384 and so on. At 1 GiB the loop
    // gives up and the -1 falls through to the error below. This limit also keeps the size within
    // the int that is passed.
    while ((nSize = script.SaveValue2Buffer(vecBuf.data(), static_cast<int>(vecBuf.size()), -1)) ==
               -1 &&
           vecBuf.size() < (1u << 30))
        vecBuf.resize(vecBuf.size() * 2);
    SetLogSink(NULL, NULL);
    lua_pop(L, 1);
    if (nSize <= 0)
        return fputs("luahost: pack: the value cannot be serialised (functions, userdata, "
                     "strings over 65535 bytes, tables nested too deep or containing "
                     "themselves)\n",
                     stderr),
               EXIT_FAILED;

    if (!WriteWholeFile(vecArgs[1].c_str(), vecBuf.data(), static_cast<size_t>(nSize)))
        return fprintf(stderr, "luahost: pack: cannot write '%s'\n", vecArgs[1].c_str()),
               EXIT_FAILED;
    printf("%d bytes written to %s\n", nSize, vecArgs[1].c_str());
    return EXIT_OK;
}

int DumpCommand(const std::vector<std::string>& vecArgs)
{
    if (IsHelp(vecArgs))
        return fputs(DUMP_HELP, stdout), EXIT_OK;
    if (vecArgs.size() != 1)
        return fputs("usage: luahost dump FILE\n", stderr), EXIT_USAGE;

    const char* pszPath = vecArgs[0].c_str();
    std::vector<unsigned char> vecData;
    if (!ReadWholeFile(pszPath, vecData))
        return fprintf(stderr, "luahost: dump: cannot read '%s'\n", pszPath), EXIT_FAILED;
    // The size is passed on as an int, so anything above 0x7FFFFFFF, the largest 32-bit value, is
    // turned away before the cast.
    if (vecData.empty() || vecData.size() > 0x7FFFFFFF)
        return fprintf(stderr, "luahost: dump: '%s' is empty or too large\n", pszPath), EXIT_FAILED;

    XLuaScript script(1);
    SetLogSink(&QuietSink, NULL);
    int bOk = script.LoadBuffer2Value(vecData.data(), static_cast<int>(vecData.size()));
    SetLogSink(NULL, NULL);
    if (!bOk)
        return fprintf(stderr,
                       "luahost: dump: '%s' is not a valid serialised value (malformed "
                       "or truncated)\n",
                       pszPath),
               EXIT_FAILED;

    printf("%s\n", ValueText(script.GetLuaState(), -1).c_str());
    return EXIT_OK;
}
