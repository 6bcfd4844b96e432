#include "platform/FailedCheck.h"

#include "Platform.h"

void FailedCheck(const char* pszCondition, const char* pszSource, int nLine,
                 const char* pszFunction)
{
    Log(LogType::Debug, "ZQLOG_FAILED_JUMP(%s) at %s:%d in %s", pszCondition, pszSource, nLine,
        pszFunction);
}
