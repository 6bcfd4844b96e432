// Reading one value in the tagged value format from a host buffer onto the Lua stack. Every
// record is bounds-checked before its bytes are read, so no byte outside the buffer is touched.
#include "Script.h"

#include "platform/FailedCheck.h"
#include "core/ErrorGuard.h"
#include "serial/LittleEndian.h"

namespace
{
// Two's complement without relying on how the compiler narrows unsigned values.
lua_Number SignedFrom32(uint32_t uValue)
{
    if (uValue < 0x80000000u)
        return static_cast<lua_Number>(uValue);
    return static_cast<lua_Number>(uValue) - 4294967296.0;
}

// A key that can index a table: neither nil nor NaN (lua_settable would raise for both).
bool KeyCanIndex(lua_State* L, int nIndex)
{
    int nType = lua_type(L, nIndex);
    if (nType != LUA_TNUMBER)
        return nType != LUA_TNIL;
    lua_Number dKey = lua_tonumber(L, nIndex);
    return dKey == dKey;
}
} // namespace

namespace luahost
{
namespace
{
int read_value(lua_State* L, const unsigned char* pbyBuf, int nBufSize, int nHidden);
int read_table(lua_State* L, const unsigned char* pbyBuf, int nBufSize, int nHidden);
} // namespace
} // namespace luahost

// Writes the failed-check line for a condition of _LoadBuffer2Table and leaves its loop.
#define LOAD_TABLE_CHECK(cond)                                                                     \
    if (!(cond))                                                                                   \
    {                                                                                              \
        FailedCheck(#cond, LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::_LoadBuffer2Table");         \
        goto Exit0;                                                                                \
    }

int XLuaScript::LoadBuffer2Value(const unsigned char* pbyBuf, int nBufSize)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::LoadBuffer2Value"),
               0;
    if (!pbyBuf)
        return FailedCheck("pbyBuf", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::LoadBuffer2Value"),
               0;
    if (!(nBufSize > 0))
        return FailedCheck("nBufSize > 0", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::LoadBuffer2Value"),
               0;

    lua_State* L = m_pLuaState;
    int bRetCode = 0;
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::LoadBuffer2Value", lua_gettop(L), 0,
                    bRetCode = _LoadBuffer2Value(pbyBuf, nBufSize) > 0);
    if (!bRetCode)
        return FailedCheck("bRetCode", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::LoadBuffer2Value"),
               0;
    return 1;
}

// The caller guarantees at least the tag byte.
int XLuaScript::_LoadBuffer2Value(const unsigned char* pbyBuf, int nBufSize)
{
    return luahost::read_value(m_pLuaState, pbyBuf, nBufSize, 0);
}

int XLuaScript::_LoadBuffer2Table(const unsigned char* pbyBuf, int nBufSize)
{
    return luahost::read_table(m_pLuaState, pbyBuf, nBufSize, 0);
}

namespace luahost
{
namespace
{
// A table's entries wait on the stack above its slot until their count is known, so the table
// is made once at its size instead of being rehashed as it fills. Past this many slots (or
// where the stack cannot grow) the table is made and grows as entries arrive.
constexpr int staged_slots_max = 512;
constexpr int staged_slots_step = 64;

// A table being read: its slot, and what waits above it while it is not made yet.
struct table_read
{
    int slot;
    bool made;
    int staged_array; // elements at slot + 1 onwards
    int staged_pairs; // key and value pairs above the elements
    int room;         // slots the stack was checked to hold above the slot
};

int staged_slots(const table_read& t)
{
    return t.staged_array + 2 * t.staged_pairs;
}

// Makes the table and stores what waited, in the order it was read. Unsized, the stores repeat
// exactly what storing each entry on arrival into an empty table does, so the table's layout
// (which decides where a length border falls) is the same as if nothing had waited.
void make_table(lua_State* L, table_read& t, bool sized)
{
    lua_createtable(L, sized ? t.staged_array : 0, sized ? t.staged_pairs : 0);
    lua_replace(L, t.slot);
    for (int i = 1; i <= t.staged_array; i++)
    {
        lua_pushvalue(L, t.slot + i);
        lua_rawseti(L, t.slot, i);
    }
    int nPair = t.slot + t.staged_array + 1;
    for (int i = 0; i < t.staged_pairs; i++, nPair += 2)
    {
        lua_pushvalue(L, nPair);
        lua_pushvalue(L, nPair + 1);
        // The table is new and has no metatable, so a raw set stores what an ordinary one
        // would, without looking for a metamethod first.
        lua_rawset(L, t.slot);
    }
    lua_settop(L, t.slot);
    t.made = true;
}

// Room above the waiting entries for nSlots more and for what reading them takes; where the
// stack cannot give it, the table is made and the entries stop waiting.
void reserve_staged(lua_State* L, table_read& t, int nSlots)
{
    if (t.made || staged_slots(t) + nSlots <= t.room)
        return;
    if (staged_slots(t) + nSlots <= staged_slots_max &&
        lua_checkstack(L, staged_slots_step + 3 + LUA_MINSTACK))
    {
        t.room = staged_slots(t) + staged_slots_step;
        return;
    }
    make_table(L, t, true);
}

// The slots a nested read sees as its own: the waiting entries are not part of the nesting.
int hidden_by(const table_read& t, int nHidden)
{
    return t.made ? nHidden : nHidden + staged_slots(t);
}

int read_value(lua_State* L, const unsigned char* pbyBuf, int nBufSize, int nHidden)
{
    const char* pszFunction = "XLuaScript::_LoadBuffer2Value";
    int nStrLen = 0;
    int nRet = 0;

    switch (pbyBuf[0])
    {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': lua_pushnumber(L, pbyBuf[0] - '0'); return 1;
    case 'b':
        if (!(nBufSize >= 2))
            return FailedCheck("nBufSize >= 2", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, pbyBuf[1]);
        return 2;
    case 'w':
        if (!(nBufSize >= 3))
            return FailedCheck("nBufSize >= 3", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, GetU16(pbyBuf + 1));
        return 3;
    case 'd':
        if (!(nBufSize >= 5))
            return FailedCheck("nBufSize >= 5", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, SignedFrom32(GetU32(pbyBuf + 1)));
        return 5;
    case 'n':
        if (!(nBufSize >= 9))
            return FailedCheck("nBufSize >= 9", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        lua_pushnumber(L, GetDouble(pbyBuf + 1));
        return 9;
    case 's':
        if (!(nBufSize >= 3))
            return FailedCheck("nBufSize >= 3", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        nStrLen = static_cast<int>(GetU16(pbyBuf + 1));
        if (!(nBufSize >= 3 + nStrLen))
            return FailedCheck("nBufSize >= 3 + nStrLen", LUAHOST_SRC_SCRIPT, __LINE__,
                               pszFunction),
                   0;
        lua_pushlstring(L, reinterpret_cast<const char*>(pbyBuf + 3), static_cast<size_t>(nStrLen));
        return 3 + nStrLen;
    case 'T': lua_pushboolean(L, 1); return 1;
    case 'F': lua_pushboolean(L, 0); return 1;
    case 'N': lua_pushnil(L); return 1;
    case '{':
        nRet = read_table(L, pbyBuf, nBufSize, nHidden);
        if (!nRet)
            return FailedCheck("nRet", LUAHOST_SRC_SCRIPT, __LINE__, pszFunction), 0;
        return nRet;
    default:
        return FailedCheck("pbyBuf[0] >= '0' && pbyBuf[0] <= '9'", LUAHOST_SRC_SCRIPT, __LINE__,
                           pszFunction),
               0;
    }
}

// pbyBuf points at the "{". The bound on the stack height at the start of a table bounds the
// nesting: every table being read holds at least one slot above its parent (entries waiting for
// their table to be made are left out of the height, so the bound does not depend on them).
int read_table(lua_State* L, const unsigned char* pbyBuf, int nBufSize, int nHidden)
{
    int nBase = lua_gettop(L);
    int nTopIndex = nBase - nHidden;
    int nLen = 1;
    int nArrayIndex = 1;
    int nRet = 0;
    table_read t = {nBase + 1, false, 0, 0, 0};

    LOAD_TABLE_CHECK(nTopIndex < KD_N_BASE_CALL_STACK - 100);
    // The table, a key and a value, and the slots the API itself may use.
    LOAD_TABLE_CHECK(lua_checkstack(L, 3 + LUA_MINSTACK));
    lua_pushnil(L);

    for (;;)
    {
        LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
        if (pbyBuf[nLen] == ';')
        {
            nLen++;
            LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
            break;
        }
        if (pbyBuf[nLen] == '}')
            break;
        // A nil element still uses up its index; where one sits, the array part is built as
        // it always was, one element at a time.
        if (!t.made && pbyBuf[nLen] == 'N')
            make_table(L, t, false);
        reserve_staged(L, t, 1);
        nRet = read_value(L, pbyBuf + nLen, nBufSize - nLen, hidden_by(t, nHidden));
        LOAD_TABLE_CHECK(nRet > 0);
        nLen += nRet;
        if (t.made)
            lua_rawseti(L, t.slot, nArrayIndex);
        else
            t.staged_array++;
        nArrayIndex++;
    }

    for (;;)
    {
        LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
        if (pbyBuf[nLen] == '}')
            break;
        reserve_staged(L, t, 2);
        int nPairHidden = hidden_by(t, nHidden);
        nRet = read_value(L, pbyBuf + nLen, nBufSize - nLen, nPairHidden);
        LOAD_TABLE_CHECK(nRet > 0);
        nLen += nRet;
        LOAD_TABLE_CHECK(KeyCanIndex(L, -1));
        LOAD_TABLE_CHECK(nBufSize - nLen >= 1);
        nRet = read_value(L, pbyBuf + nLen, nBufSize - nLen, nPairHidden);
        LOAD_TABLE_CHECK(nRet > 0);
        nLen += nRet;
        if (t.made)
            lua_rawset(L, t.slot);
        else
            t.staged_pairs++;
    }
    if (!t.made)
        make_table(L, t, true);
    return nLen + 1;

Exit0:
    lua_settop(L, nBase);
    return 0;
}
} // namespace
} // namespace luahost
