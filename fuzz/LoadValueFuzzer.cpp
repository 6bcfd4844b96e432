// LoadBuffer2Value on arbitrary bytes. It must never crash or read outside the input, must leave
// the stack as it was when it fails, and every value it accepts must write back to bytes that
// read back to an equal value (deep comparison, NaN equal to NaN, table keys by structure).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "Script.h"

namespace
{
// Set when the writer refused a table for its nesting depth.
bool s_bNestingRefused = false;

void WatchLog(int, const char* pszText, void*)
{
    static const char s_szNesting[] =
        "ZQLOG_FAILED_RET_CODE(nTopIndex < KD_N_BASE_CALL_STACK - 100, 0)";
    if (strncmp(pszText, s_szNesting, sizeof(s_szNesting) - 1) == 0)
        s_bNestingRefused = true;
}

void Fail(const char* pszWhat)
{
    fprintf(stderr, "load_value_fuzzer: %s\n", pszWhat);
    abort();
}

bool DeepEqual(lua_State* L, int nA, int nB);

// The number of entries of table t whose key is a table and whose key and value equal those at
// nKey and nValue.
int CountTableKeyed(lua_State* L, int nTable, int nKey, int nValue)
{
    int nCount = 0;
    lua_pushnil(L);
    while (lua_next(L, nTable))
    {
        int nTop = lua_gettop(L);
        if (lua_istable(L, nTop - 1) && DeepEqual(L, nTop - 1, nKey) && DeepEqual(L, nTop, nValue))
            nCount++;
        lua_settop(L, -2);
    }
    return nCount;
}

int CountEntries(lua_State* L, int nTable)
{
    int nCount = 0;
    lua_pushnil(L);
    while (lua_next(L, nTable))
    {
        nCount++;
        lua_settop(L, -2);
    }
    return nCount;
}

// Keys that are not tables are found by lookup; table keys, which read back as new tables, are
// matched by counting equal pairs on both sides.
bool TablesEqual(lua_State* L, int nA, int nB)
{
    if (CountEntries(L, nA) != CountEntries(L, nB))
        return false;
    bool bEqual = true;
    int nTop = lua_gettop(L);
    lua_pushnil(L);
    while (bEqual && lua_next(L, nA))
    {
        int nKey = nTop + 1;
        int nValue = nTop + 2;
        if (lua_istable(L, nKey))
        {
            bEqual = CountTableKeyed(L, nA, nKey, nValue) == CountTableKeyed(L, nB, nKey, nValue);
        }
        else
        {
            lua_pushvalue(L, nKey);
            lua_rawget(L, nB);
            bEqual = !lua_isnil(L, -1) && DeepEqual(L, nValue, nValue + 1);
        }
        lua_settop(L, nKey);
    }
    lua_settop(L, nTop);
    return bEqual;
}

bool DeepEqual(lua_State* L, int nA, int nB)
{
    if (!lua_checkstack(L, 8))
        Fail("comparison ran out of Lua stack");
    int nType = lua_type(L, nA);
    if (nType != lua_type(L, nB))
        return false;
    switch (nType)
    {
    case LUA_TNIL: return true;
    case LUA_TBOOLEAN: return lua_toboolean(L, nA) == lua_toboolean(L, nB);
    case LUA_TNUMBER:
    {
        lua_Number dA = lua_tonumber(L, nA), dB = lua_tonumber(L, nB);
        return dA == dB || (isnan(dA) && isnan(dB));
    }
    case LUA_TSTRING: return lua_rawequal(L, nA, nB) != 0;
    case LUA_TTABLE: return TablesEqual(L, nA, nB);
    default: return false; // the reader makes no other kind
    }
}

XLuaScript& Script()
{
    static XLuaScript* s_pScript = NULL;
    if (!s_pScript)
    {
        SetLogSink(&WatchLog, NULL);
        s_pScript = new XLuaScript(1);
    }
    return *s_pScript;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t uSize)
{
    if (uSize > 1 << 20)
        return 0;
    XLuaScript& script = Script();
    lua_State* L = script.GetLuaState();
    const int nSize = static_cast<int>(uSize);

    // Read at height 1, then move the value to index 1: the writer then works from the same
    // height the reader started at, so its nesting rule accepts exactly what was read.
    lua_settop(L, 0);
    lua_pushnil(L);
    if (!script.LoadBuffer2Value(pbyData, nSize))
    {
        if (lua_gettop(L) != 1)
            Fail("a failed read changed the stack");
        return 0;
    }
    if (lua_gettop(L) != 2)
        Fail("a read pushed other than one value");
    lua_replace(L, 1);

    // The writer's encoding may be longer than the input (a nil element turns the elements after
    // it into pairs with keys) and numbers ask for 9 bytes of room: plenty of room here.
    std::vector<unsigned char> vecOut(16 * uSize + 64);
    const int nOutSize = static_cast<int>(vecOut.size());
    s_bNestingRefused = false;
    int nWritten = script.SaveValue2Buffer(vecOut.data(), nOutSize, 1);
    if (lua_gettop(L) != 1)
        Fail("writing changed the stack");
    // Elements after a nil in an array part become pairs when written, and a pair's value nests
    // two stack slots deeper than an element: near the bound such a value can be read but not
    // written back from the same height. The writer must then refuse it for its depth, since
    // the reader would refuse what it would write.
    if (nWritten == 0 && s_bNestingRefused)
        return 0;
    if (nWritten <= 0)
        Fail("an accepted value did not write back");

    if (!script.LoadBuffer2Value(vecOut.data(), nWritten))
        Fail("written bytes did not read back");
    if (!DeepEqual(L, 1, 2))
        Fail("the value read back differs");

    // The record's length does not depend on the order a table's pairs are visited in. Written
    // from the same height again, as the nesting rule asks.
    lua_remove(L, 1);
    if (script.SaveValue2Buffer(vecOut.data(), nOutSize, 1) != nWritten)
        Fail("the value read back writes to another length");
    lua_settop(L, 0);
    return 0;
}
