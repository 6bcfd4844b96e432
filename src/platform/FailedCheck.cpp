/*
 * Turns a broken precondition into one error-level log line giving the condition's text and its
 * place. The shorter entry points funnel into FailedCheckAs, which formats the line with an empty
 * owner, so it names no script or group.
 */
#include "platform/FailedCheck.h"

#include "platform/LogLine.h"

void FailedCheck(const char* pszCondition, const char* pszSource, int nLine,
                 const char* pszFunction)
{
    FailedCheckAs(luahost::log_kind::failed_check, pszCondition, pszSource, nLine, pszFunction);
}

void luahost::failed_check_at(const char* condition, const char* file, int line,
                              const char* function)
{
    FailedCheck(condition, file, line, function);
}

void FailedCheckAs(luahost::log_kind eKind, const char* pszCondition, const char* pszSource,
                   int nLine, const char* pszFunction)
{
    luahost::write_log(luahost::log_owner{}, eKind, LogType::Error,
                       "ZQLOG_FAILED_JUMP(%s) at %s:%d in %s", pszCondition, pszSource, nLine,
                       pszFunction);
}
