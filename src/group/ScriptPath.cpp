// The one spelling of a script path: what the group hashes, opens and records; and the paths
// scripts name, confined to the group's folder.
#include "group/ScriptPath.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Script.h"
#include "platform/LogLine.h"

namespace
{
int IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The segment of pszIn from i: its end, and where the next one starts.
struct KSegment
{
    size_t uStart;
    size_t uEnd;
    size_t uNext;
};

KSegment SegmentAt(const char* pszIn, size_t i)
{
    KSegment seg = {i, i, i};
    while (pszIn[seg.uEnd] && !IsSeparator(pszIn[seg.uEnd]))
        seg.uEnd++;
    seg.uNext = seg.uEnd;
    while (IsSeparator(pszIn[seg.uNext]))
        seg.uNext++;
    return seg;
}

bool IsDot(const char* pszIn, const KSegment& seg)
{
    return seg.uEnd - seg.uStart == 1 && pszIn[seg.uStart] == '.';
}

bool IsDotDot(const char* p, size_t uLen)
{
    return uLen == 2 && p[0] == '.' && p[1] == '.';
}

// The rewritten path, built in pszBuf: segments joined by the separator written before each,
// a ".." taking the name before it back out.
struct KPathWriter
{
    char* pszBuf;
    size_t uBufSize;
    size_t uRoot; // 1 after a leading separator, else 0: what ".." never takes back
    size_t uOut;
    int bOverflow;
};

void Append(KPathWriter* pWriter, const char* p, size_t uLen)
{
    if (pWriter->bOverflow || pWriter->uOut + uLen >= pWriter->uBufSize)
    {
        pWriter->bOverflow = 1;
        return;
    }
    memcpy(pWriter->pszBuf + pWriter->uOut, p, uLen);
    pWriter->uOut += uLen;
}

// Takes the last name back out for a "..": 1 when there was one ("..", kept from an earlier
// climb, is no name).
int TakeBackName(KPathWriter* pWriter)
{
    size_t uStart = pWriter->uOut;
    while (uStart > pWriter->uRoot && !IsSeparator(pWriter->pszBuf[uStart - 1]))
        uStart--;
    if (uStart == pWriter->uOut || IsDotDot(pWriter->pszBuf + uStart, pWriter->uOut - uStart))
        return 0;
    pWriter->uOut = uStart > pWriter->uRoot ? uStart - 1 : uStart;
    return 1;
}

// Whether the rewriting would change the path at all: a separator run, a "." segment or a ".."
// after a name.
bool NeedsRewriting(const char* pszIn)
{
    size_t i = 0;
    if (IsSeparator(pszIn[0]) && IsSeparator(pszIn[1]))
        return true;
    while (IsSeparator(pszIn[i]))
        i++;
    bool bName = false;
    while (pszIn[i])
    {
        KSegment seg = SegmentAt(pszIn, i);
        bool bDotDot = IsDotDot(pszIn + seg.uStart, seg.uEnd - seg.uStart);
        if (IsDot(pszIn, seg) || seg.uNext - seg.uEnd > 1 || (bDotDot && bName))
            return true;
        bName = !bDotDot;
        i = seg.uNext;
    }
    return false;
}

// The one spelling of pszIn (its dropped separator already gone): pszIn itself when nothing
// changes, the result in pszBuf, or null when it does not fit.
const char* NormalisePath(const char* pszIn, char* pszBuf, size_t uBufSize)
{
    if (strlen(pszIn) > luahost::max_script_path)
        return NULL;
    if (!NeedsRewriting(pszIn))
        return pszIn;
    KPathWriter writer = {pszBuf, uBufSize, 0, 0, 0};
    size_t i = 0;
    if (IsSeparator(pszIn[0]))
    {
        Append(&writer, pszIn, 1);
        writer.uRoot = 1;
        while (IsSeparator(pszIn[i]))
            i++;
    }
    char cLastSeparator = '/';
    while (pszIn[i])
    {
        KSegment seg = SegmentAt(pszIn, i);
        size_t uLen = seg.uEnd - seg.uStart;
        bool bSkip =
            IsDot(pszIn, seg) || (IsDotDot(pszIn + seg.uStart, uLen) && TakeBackName(&writer));
        if (!bSkip)
        {
            if (writer.uOut > writer.uRoot)
                Append(&writer, &cLastSeparator, 1);
            Append(&writer, pszIn + seg.uStart, uLen);
        }
        if (seg.uNext > seg.uEnd)
            cLastSeparator = pszIn[seg.uEnd];
        i = seg.uNext;
    }
    // A path that ends in a separator, or in "/.", names a folder: the separator stays.
    size_t uInLen = strlen(pszIn);
    bool bTrailing =
        uInLen > 0 && (IsSeparator(pszIn[uInLen - 1]) ||
                       (pszIn[uInLen - 1] == '.' && uInLen > 1 && IsSeparator(pszIn[uInLen - 2])));
    if (bTrailing && writer.uOut > writer.uRoot)
        Append(&writer, &cLastSeparator, 1);
    if (writer.bOverflow)
        return NULL;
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

int IsSameSpelling(const char* pszA, const char* pszB)
{
    for (; *pszA && *pszB; pszA++, pszB++)
        if (Folded(*pszA) != Folded(*pszB))
            return 0;
    return *pszA == *pszB;
}

// The id of a path in the group's spelling, whose leading separator marks an absolute path:
// the same id Lua_GetScriptID gives, without its warning.
unsigned long SpelledScriptID(const char* pszPath)
{
    return Lua_GetScriptID(IsSeparator(pszPath[0]) ? pszPath + 1 : pszPath);
}

void SetPath(KScriptPath* pPath, const char* pszPath)
{
    pPath->pszPath = pszPath;
    pPath->dwScriptID = pszPath ? SpelledScriptID(pszPath) : 0;
}

// Whether the ".." segments of pszPath (relative) climb above where it starts.
bool Climbs(const char* pszPath)
{
    int nDepth = 0;
    for (size_t i = 0; pszPath[i];)
    {
        KSegment seg = SegmentAt(pszPath, i);
        size_t uLen = seg.uEnd - seg.uStart;
        if (IsDotDot(pszPath + seg.uStart, uLen))
        {
            if (--nDepth < 0)
                return true;
        }
        else if (uLen && !IsDot(pszPath, seg))
            nDepth++;
        i = seg.uNext;
    }
    return false;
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

void NormaliseScriptPath(const char* pszPath, KScriptPath* pPath)
{
    SetPath(pPath, NormalisePath(pszPath, pPath->szBuf, sizeof(pPath->szBuf)));
}

int IsSameScriptFile(const char* pszA, const char* pszB)
{
    if (IsSameSpelling(pszA, pszB))
        return 1;
    if (IsSeparator(pszA[0]) == IsSeparator(pszB[0]))
        return 0;
    const char* pszAbsolute = IsSeparator(pszA[0]) ? pszA : pszB;
    const char* pszRelative = IsSeparator(pszA[0]) ? pszB : pszA;
    char szJoined[SCRIPT_PATH_MAX];
    if (!getcwd(szJoined, sizeof(szJoined)))
        return 0;
    size_t uDir = strlen(szJoined);
    if (uDir + 1 + strlen(pszRelative) >= sizeof(szJoined))
        return 0;
    szJoined[uDir] = '/';
    strcpy(szJoined + uDir + 1, pszRelative);
    KScriptPath joined;
    NormaliseScriptPath(szJoined, &joined);
    return joined.pszPath && IsSameSpelling(joined.pszPath, pszAbsolute);
}

const char* ConfineScriptPath(const char* pszFolder, const char* pszFileName, KScriptPath* pPath)
{
    SetPath(pPath, NULL);
    // The one leading separator the loads drop; a second one makes the path absolute.
    const char* pszRelative = IsSeparator(pszFileName[0]) ? pszFileName + 1 : pszFileName;
    if (IsSeparator(pszRelative[0]))
        return "absolute path";
    if (Climbs(pszRelative))
        return pszFolder[0] ? "'..' climbs out of the group's folder"
                            : "'..' climbs out of the working folder";
    if (!pszFolder[0])
        return SetPath(pPath, NormalisePath(pszRelative, pPath->szBuf, sizeof(pPath->szBuf))),
               nullptr;
    char szJoined[SCRIPT_PATH_MAX];
    size_t uFolder = strlen(pszFolder);
    if (uFolder + 1 + strlen(pszRelative) >= sizeof(szJoined))
        return NULL; // too long to join: no path, which the load reports
    memcpy(szJoined, pszFolder, uFolder);
    szJoined[uFolder] = '/';
    strcpy(szJoined + uFolder + 1, pszRelative);
    NormaliseScriptPath(szJoined, pPath);
    if (pPath->pszPath == szJoined) // used as it was: it must outlive this frame
    {
        strcpy(pPath->szBuf, szJoined);
        pPath->pszPath = pPath->szBuf;
    }
    return NULL;
}

int LeadsOutOfFolder(const char* pszFolder, const char* pszPath, char* pszTarget,
                     size_t uTargetSize)
{
    char szReal[PATH_MAX];
    char szRoot[PATH_MAX];
    if (!realpath(pszPath, szReal) || !realpath(pszFolder[0] ? pszFolder : ".", szRoot))
        return 0; // a missing file fails as the load opens it
    size_t uRoot = strlen(szRoot);
    bool bInside = strncmp(szReal, szRoot, uRoot) == 0 &&
                   (szReal[uRoot] == '/' || (uRoot == 1 && szRoot[0] == '/'));
    if (bInside)
        return 0;
    snprintf(pszTarget, uTargetSize, "%s", szReal);
    return 1;
}
