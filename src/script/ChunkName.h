// The chunk name a file is compiled under: its path, or "@path" when the script object asks for
// Lua's form for files (XLuaScript::SetFileChunkNames).
#pragma once

#include "Script.h"

// The name for pszPath. A name made here lives in *ppszOwned, which the caller frees (null when
// the path itself is the name); without memory for it the path is the name.
const char* FileChunkName(const XLuaScript* pScript, const char* pszPath, char** ppszOwned);
