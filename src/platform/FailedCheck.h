// The one place that writes a broken precondition to the log.
#pragma once

#include "Platform.h"

// Source names shown in failed-check lines, one per subsystem.
#define LUAHOST_SRC_SCRIPT "Script.cpp"
#define LUAHOST_SRC_LUNA "Luna.cpp"
#define LUAHOST_SRC_GROUP "ScriptGroup.cpp"

// Writes "ZQLOG_FAILED_JUMP(<condition>) at <source>:<line> in <function>" at level 3.
// Call sites name the condition as source text and return their failure value:
//     return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::Init"), 0;
void FailedCheck(const char* pszCondition, const char* pszSource, int nLine,
                 const char* pszFunction);
// The same line as another kind than a failed check: the line that belongs to a refusal.
void FailedCheckAs(luahost::log_kind eKind, const char* pszCondition, const char* pszSource,
                   int nLine, const char* pszFunction);

// Checks of the library's own, beyond the documented preconditions, use LUAHOST_FAILED_CHECK
// (Platform.h), which names the real file and function.
