// The one spelling of a script path: what the group hashes, opens and records.
#include "group/ScriptPath.h"

#include <string.h>

#include "Script.h"
#include "platform/LogLine.h"

namespace
{
int IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The rewritten path, built in one pass. While it equals a prefix of the input nothing is
// copied; only the first change moves it into the buffer.
struct KPathWriter
{
    const char* pszIn;
    char* pszBuf;
    size_t uBufSize;
    size_t uOut; // length of the result so far
    int bCopied; // the result lives in pszBuf
    int bOverflow;
};

// Moves the result so far into the buffer.
void StartCopy(KPathWriter* pWriter)
{
    if (pWriter->uOut >= pWriter->uBufSize)
    {
        pWriter->bOverflow = 1;
        return;
    }
    memcpy(pWriter->pszBuf, pWriter->pszIn, pWriter->uOut);
    pWriter->bCopied = 1;
}

// Appends the input's bytes [uFrom, uTo) to the result.
void Keep(KPathWriter* pWriter, size_t uFrom, size_t uTo)
{
    if (pWriter->bOverflow)
        return;
    if (!pWriter->bCopied)
    {
        if (uFrom == pWriter->uOut)
        {
            pWriter->uOut = uTo;
            return;
        }
        StartCopy(pWriter);
        if (pWriter->bOverflow)
            return;
    }
    size_t uLen = uTo - uFrom;
    if (pWriter->uOut + uLen >= pWriter->uBufSize)
    {
        pWriter->bOverflow = 1;
        return;
    }
    memcpy(pWriter->pszBuf + pWriter->uOut, pWriter->pszIn + uFrom, uLen);
    pWriter->uOut += uLen;
}

// Drops "." segments and repeated separators; the first separator of a run stays as written.
const char* NormalisePath(const char* pszIn, char* pszBuf, size_t uBufSize)
{
    KPathWriter writer = {pszIn, pszBuf, uBufSize, 0, 0, 0};
    size_t i = 0;
    if (IsSeparator(pszIn[0]))
    {
        Keep(&writer, 0, 1);
        while (IsSeparator(pszIn[++i]))
            ;
    }
    while (pszIn[i])
    {
        size_t uEnd = i;
        while (pszIn[uEnd] && !IsSeparator(pszIn[uEnd]))
            uEnd++;
        size_t uNext = uEnd;
        while (IsSeparator(pszIn[uNext]))
            uNext++;
        int bDot = uEnd - i == 1 && pszIn[i] == '.';
        if (!bDot)
            Keep(&writer, i, pszIn[uEnd] ? uEnd + 1 : uEnd); // the segment and one separator
        i = uNext;
    }
    // A result that stops short of the input's end ("a/." gives "a/") needs its own zero.
    if (!writer.bCopied && pszIn[writer.uOut])
        StartCopy(&writer);
    if (writer.bOverflow)
        return NULL;
    if (!writer.bCopied)
        return pszIn;
    pszBuf[writer.uOut] = '\0';
    return pszBuf;
}

// The character as the id sees it.
char Folded(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c + ('a' - 'A'));
    return c == '\\' ? '/' : c;
}
} // namespace

void ResolveScriptPath(const char* pszFileName, const char* pszWarning, KScriptPath* pPath)
{
    if (IsSeparator(pszFileName[0]))
    {
        if (pszWarning)
            luahost::write_log(luahost::log_owner{}, luahost::log_kind::path_warning,
                               LogType::Warning, "%s : %s", pszWarning, pszFileName);
        pszFileName++;
    }
    pPath->pszPath = NormalisePath(pszFileName, pPath->szBuf, sizeof(pPath->szBuf));
    pPath->dwScriptID = pPath->pszPath ? Lua_GetScriptID(pPath->pszPath) : 0;
}

int IsSameScriptPath(const char* pszA, const char* pszB)
{
    for (; *pszA && *pszB; pszA++, pszB++)
        if (Folded(*pszA) != Folded(*pszB))
            return 0;
    return *pszA == *pszB;
}

const char* ScriptPathEscape(const char* pszFileName)
{
    // "." segments and empty ones (repeated separators) leave the depth alone, so the text
    // needs no rewriting first; only the separator the loads drop is skipped.
    const char* pszPath = IsSeparator(pszFileName[0]) ? pszFileName + 1 : pszFileName;
    if (IsSeparator(pszPath[0]))
        return "absolute path";
    int nDepth = 0;
    const char* p = pszPath;
    while (*p)
    {
        const char* pszEnd = p;
        while (*pszEnd && !IsSeparator(*pszEnd))
            pszEnd++;
        size_t uLen = pszEnd - p;
        if (uLen == 2 && p[0] == '.' && p[1] == '.')
        {
            if (--nDepth < 0)
                return "'..' climbs out of the working folder";
        }
        else if (uLen && !(uLen == 1 && p[0] == '.'))
            nDepth++;
        p = *pszEnd ? pszEnd + 1 : pszEnd;
    }
    return NULL;
}
