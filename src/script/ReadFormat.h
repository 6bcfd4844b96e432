// What a read format asks of the stack, worked out once for formats that are read many times
// (the parameter formats of checked functions).
#pragma once

#include <lua.hpp>

// The most letters a pre-read format holds; longer formats take the general test.
const int KD_N_PLAIN_TYPES_MAX = 8;

// For a format of plain letters only ('d', 'u', 'n', 's', 'f'; no 'o', no '[', nothing else):
// the count of letters, with the Lua type each requires stored in pcTypes. -1 for any other
// format, and for one longer than nMax. Values from index 1 on pass such a format exactly when
// there are at least that many and each has its type; values beyond them do not matter.
int PlainFormatTypes(const char* pszFormat, signed char* pcTypes, int nMax);
