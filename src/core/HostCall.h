// The protected call every host entry into scripts ends in: the format calls, the typed calls,
// value handles, chunks run by DoBuffer and DoFile, and the reads that run a metamethod. It
// holds the entry's budgets, logs a failure once and keeps it as the state's last error.
#pragma once

#include <stddef.h>

#include <lua.hpp>

struct KStateBlock;

// Pushes the state's message handler, which adds the traceback to an error.   [-0, +1, -]
void PushMessageHandler(lua_State* L, const KStateBlock* pBlock);
// Calls the function below the top nArgs values with the message handler at nHandler, as a host
// entry, and removes the handler. 1 with nResults results where the function was; 0 after
// logging the error and keeping it as the last error, with the function and its arguments
// gone.   [-(nArgs+1), +(nResults|0), -]
int CallWithHandler(lua_State* L, KStateBlock* pBlock, int nArgs, int nResults, int nHandler);
// Keeps the error value on top (a message with the traceback the handler added) as the state's
// last error, split into message and traceback.   [-0, +0, -]
void RecordLastError(lua_State* L, KStateBlock* pBlock);
// Keeps pszText as the state's last error, without a traceback.   [-0, +0, -]
void RecordLastErrorText(KStateBlock* pBlock, const char* pszText);
// The text of the error value on top, without converting it in place (a number's text takes
// memory): a string as it is, a number written into pszNumber, else a fixed text.
//   [-0, +0, -]
const char* ErrorValueText(lua_State* L, char* pszNumber, size_t uSize);
