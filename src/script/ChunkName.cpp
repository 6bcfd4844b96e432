// File chunk names.
#include "script/ChunkName.h"

#include <stdlib.h>
#include <string.h>

const char* FileChunkName(const XLuaScript* pScript, const char* pszPath, char** ppszOwned)
{
    *ppszOwned = NULL;
    if (!pScript || !pScript->GetFileChunkNames())
        return pszPath;
    // The C heap, not a Lua string: making a Lua string could raise outside a protected call.
    size_t uLen = strlen(pszPath);
    char* pszName = static_cast<char*>(malloc(uLen + 2));
    if (!pszName)
        return pszPath;
    pszName[0] = '@';
    memcpy(pszName + 1, pszPath, uLen + 1);
    *ppszOwned = pszName;
    return pszName;
}
