// The one place that writes a broken precondition to the log.
#pragma once

// Source names shown in failed-check lines, one per subsystem.
#define LUAHOST_SRC_SCRIPT "Script.cpp"
#define LUAHOST_SRC_LUNA "Luna.cpp"
#define LUAHOST_SRC_GROUP "ScriptGroup.cpp"

// Writes "ZQLOG_FAILED_JUMP(<condition>) at <source>:<line> in <function>" at level 3.
// Call sites name the condition as source text and return their failure value:
//     return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::Init"), 0;
void FailedCheck(const char* pszCondition, const char* pszSource, int nLine,
                 const char* pszFunction);
