// The class tests of the binding: a box's class and a descriptor's owner.
#include "luna/ClassRecord.h"

#include <stdint.h>

int LunaClassAccepts(const KLunaBase::KLunaClass* pClass, const KLunaBase::KLunaClass* pBoxClass)
{
    return pBoxClass == pClass;
}

const KLunaBase::KLuaData* LunaClassDescriptor(const KLunaBase::KLunaClass* pClass,
                                               const void* pvData)
{
    // Compared as numbers: the address may point anywhere, and it is only read once it is
    // known to be one of the array's entries.
    uintptr_t uData = reinterpret_cast<uintptr_t>(pvData);
    uintptr_t uFirst = reinterpret_cast<uintptr_t>(pClass->pLuaData);
    if (uData < uFirst)
        return NULL;
    uintptr_t uOffset = uData - uFirst;
    if (uOffset % sizeof(KLunaBase::KLuaData) != 0 ||
        uOffset / sizeof(KLunaBase::KLuaData) >= static_cast<uintptr_t>(pClass->nDataCount))
        return NULL;
    return static_cast<const KLunaBase::KLuaData*>(pvData);
}
