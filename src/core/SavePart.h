// The serialiser's part of a state's block (serial/SaveValue.cpp).
#pragma once

// Where and why the last save that failed stopped (luahost::last_save_failure); empty after
// one that succeeded.
struct KSavePart
{
    char szSaveFailPath[256];
    char szSaveFailReason[160];
};
