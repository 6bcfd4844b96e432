// The directory walk with UTF-8 paths, as the library uses it inside; TraverseDir is its wide
// form for hosts.
#pragma once

namespace luahost
{
namespace detail
{
// Called for each file (and, when asked, each directory) with its path and its path below the
// walked directory; the result is not used.
typedef int (*walk_callback)(const char* pszPath, const char* pszRelative, void* pContext);

// Walks pszDir as TraverseDir does, in the same order, giving the callback UTF-8 paths.
void walk_dir(const char* pszDir, walk_callback pfnCallback, void* pContext, int bRecursive,
              int bReportDirs);
} // namespace detail
} // namespace luahost
