// Writing one Lua value into a host buffer in the tagged value format.
//
// Nesting rule. The reader refuses a table whose record it starts at a stack height of
// KD_N_BASE_CALL_STACK - 100 or more, and its height grows as it descends: one slot for the
// table it is filling, so an array element or a key starts one slot higher than its table, and
// a pair's value two slots higher (the key waits below it). The writer tracks that same height,
// nReadTop, for every record it writes, starting from the height of the host stack without the
// value, and refuses a table exactly where the reader would. So whatever it writes from a stack
// of height h reads back from a stack of height h, and a table that contains itself, being
// nested without end, is refused at that depth. The writer's own stack runs higher than
// nReadTop inside tables (it keeps the traversal key and value and an element fetched by
// index), so each table asks Lua for the few slots it needs.
#include "Script.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "platform/FailedCheck.h"
#include "platform/LogLine.h"
#include "script/ErrorGuard.h"
#include "script/LittleEndian.h"
#include "script/StateBlock.h"

namespace
{
const int MAX_STRING_LEN = 65535; // the length field has 16 bits
const int NUMBER_ROOM = 9;        // numbers ask for the room of the longest number record
const int TABLE_STACK_SLOTS = 3;  // traversal key and value, and an element fetched by index
const size_t KEY_TEXT_MAX = 40;   // a longer string key is shown cut short in a failure's path

// What stopped a save, for luahost::last_save_failure.
enum KE_SAVE_STOP
{
    SAVE_STOP_NONE,
    SAVE_STOP_TYPE,   // a value or key of a type the format has no record for
    SAVE_STOP_STRING, // a string too long for the length field
    SAVE_STOP_DEPTH,  // nested deeper than the reader accepts
    SAVE_STOP_STACK,  // no Lua stack room for the walk
    SAVE_STOP_ROOM,   // the buffer is full
    SAVE_STOP_SIZE,   // measuring: more bytes than an int counts
};

// One run of the writer over a value. With a buffer it writes, as SaveValue2Buffer does; without
// one (measuring) it writes nothing, never runs out of room and keeps the least room each check
// asked for. When a run fails, the innermost failure says what stopped it and each table on
// the way out puts its key in front of the path, which is built from the end of szPath.
struct KSaveRun
{
    unsigned char* pbyBuf; // null: measuring
    int nBufSize;
    int nNeed; // measuring: the least buffer size every room check passes with
    int bLog;  // write the table writer's failure lines
    KE_SAVE_STOP eStop;
    int nStopType;     // SAVE_STOP_TYPE: the Lua type
    int bStopAtKey;    // the value that stopped the run is a key
    size_t uStringLen; // SAVE_STOP_STRING: the length
    size_t uPathStart; // the path is szPath + uPathStart
    int bPathCut;      // keys in front of the path did not fit
    char szPath[256];
};

void StartRun(KSaveRun* pRun, unsigned char* pbyBuf, int nBufSize, int bLog)
{
    pRun->pbyBuf = pbyBuf;
    pRun->nBufSize = nBufSize;
    pRun->nNeed = 0;
    pRun->bLog = bLog;
    pRun->eStop = SAVE_STOP_NONE;
    pRun->uPathStart = sizeof(pRun->szPath) - 1;
    pRun->bPathCut = 0;
    pRun->szPath[pRun->uPathStart] = '\0';
}

// Notes the innermost failure; the tables around it add their keys as the run unwinds.
int Stop(KSaveRun* pRun, KE_SAVE_STOP eStop, int nRet)
{
    if (pRun->eStop == SAVE_STOP_NONE)
        pRun->eStop = eStop;
    return nRet;
}

// The table writer's failure line; returns the failed result so call sites can return it.
int FailedRet(const KSaveRun* pRun, const char* pszCondition, int nRet, int nLine)
{
    if (pRun->bLog)
        luahost::write_log(luahost::log_owner{}, luahost::log_kind::failed_check, LogType::Error,
                           "ZQLOG_FAILED_RET_CODE(%s, %d) at line %d in %s\n", pszCondition, nRet,
                           nLine, "XLuaScript::_SaveTable2Buffer");
    return nRet;
}

// Room for nRoom bytes at nPos. Measuring, every check passes and the buffer the value needs
// grows to cover it; an amount no int holds stops the run.
bool HasRoom(KSaveRun* pRun, int nPos, int nRoom)
{
    if (pRun->pbyBuf)
        return pRun->nBufSize - nPos >= nRoom;
    if (nPos > INT_MAX - nRoom)
        return Stop(pRun, SAVE_STOP_SIZE, 0), false;
    if (nPos + nRoom > pRun->nNeed)
        pRun->nNeed = nPos + nRoom;
    return true;
}

// The result of a room check that failed: -1 for lack of room, 0 when measuring found the
// value too big to count.
int NoRoom(KSaveRun* pRun)
{
    return pRun->pbyBuf ? Stop(pRun, SAVE_STOP_ROOM, -1) : 0;
}

void PutByte(KSaveRun* pRun, int nPos, unsigned char byValue)
{
    if (pRun->pbyBuf)
        pRun->pbyBuf[nPos] = byValue;
}

// Integral: equal to an integer of the signed 32-bit range. NaN fails both comparisons; negative
// zero is 0.
bool IsIntegral(lua_Number dValue, int& nValue)
{
    if (!(dValue >= -2147483648.0 && dValue <= 2147483647.0))
        return false;
    nValue = static_cast<int>(dValue);
    return static_cast<lua_Number>(nValue) == dValue;
}

int PutTag(KSaveRun* pRun, int nPos, char cTag)
{
    if (!HasRoom(pRun, nPos, 1))
        return NoRoom(pRun);
    PutByte(pRun, nPos, static_cast<unsigned char>(cTag));
    return 1;
}

int PutNumber(KSaveRun* pRun, int nPos, lua_Number dValue)
{
    int nValue = 0;
    unsigned char* pbyBuf = pRun->pbyBuf ? pRun->pbyBuf + nPos : NULL;
    if (!HasRoom(pRun, nPos, NUMBER_ROOM))
        return NoRoom(pRun);
    if (!IsIntegral(dValue, nValue))
    {
        if (pbyBuf)
        {
            pbyBuf[0] = 'n';
            PutDouble(pbyBuf + 1, dValue);
        }
        return 9;
    }
    if (nValue >= 0 && nValue <= 9)
    {
        PutByte(pRun, nPos, static_cast<unsigned char>('0' + nValue));
        return 1;
    }
    if (nValue >= 10 && nValue <= 255)
    {
        if (pbyBuf)
        {
            pbyBuf[0] = 'b';
            pbyBuf[1] = static_cast<unsigned char>(nValue);
        }
        return 2;
    }
    if (nValue >= 256 && nValue <= 65535)
    {
        if (pbyBuf)
        {
            pbyBuf[0] = 'w';
            PutU16(pbyBuf + 1, static_cast<unsigned int>(nValue));
        }
        return 3;
    }
    if (pbyBuf)
    {
        pbyBuf[0] = 'd';
        PutU32(pbyBuf + 1, static_cast<uint32_t>(nValue));
    }
    return 5;
}

// A string too long for the length field cannot be represented, whatever the room.
int PutString(KSaveRun* pRun, lua_State* L, int nIndex, int nPos)
{
    size_t uLen = 0;
    const char* pszValue = lua_tolstring(L, nIndex, &uLen);
    if (uLen > static_cast<size_t>(MAX_STRING_LEN))
        return pRun->uStringLen = uLen, Stop(pRun, SAVE_STOP_STRING, 0);
    int nLen = static_cast<int>(uLen);
    if (!HasRoom(pRun, nPos, 3 + nLen))
        return NoRoom(pRun);
    if (pRun->pbyBuf)
    {
        unsigned char* pbyBuf = pRun->pbyBuf + nPos;
        pbyBuf[0] = 's';
        PutU16(pbyBuf + 1, static_cast<unsigned int>(nLen));
        memcpy(pbyBuf + 3, pszValue, uLen);
    }
    return 3 + nLen;
}

// A key the array part already holds: integral and from 1 to the array count.
bool IsArrayKey(lua_State* L, int nIndex, int nArrayCount)
{
    int nKey = 0;
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    return IsIntegral(lua_tonumber(L, nIndex), nKey) && nKey >= 1 && nKey <= nArrayCount;
}

// The key lua_next would give for the next element of the array part: the number nNext.
bool IsNextElement(lua_State* L, int nIndex, int nNext)
{
    return lua_type(L, nIndex) == LUA_TNUMBER && lua_tonumber(L, nIndex) == nNext;
}

bool IsIdentifier(const char* psz, size_t uLen)
{
    if (!uLen || (psz[0] >= '0' && psz[0] <= '9'))
        return false;
    for (size_t i = 0; i < uLen; i++)
    {
        char c = psz[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Puts the segment of the key at nKey in front of the failure's path: .name, ["text"], [3],
// [true], [{...}]. Nothing here may change the key: the traversal goes on from it.
void PrependKey(KSaveRun* pRun, lua_State* L, int nKey)
{
    char szSegment[KEY_TEXT_MAX + 16];
    size_t uLen = 0;
    const char* pszText = NULL;
    switch (lua_type(L, nKey))
    {
    case LUA_TSTRING:
        pszText = lua_tolstring(L, nKey, &uLen);
        if (IsIdentifier(pszText, uLen) && uLen <= KEY_TEXT_MAX)
            snprintf(szSegment, sizeof(szSegment), ".%s", pszText);
        else
            snprintf(szSegment, sizeof(szSegment), "[\"%.*s%s\"]",
                     static_cast<int>(uLen < KEY_TEXT_MAX ? uLen : KEY_TEXT_MAX), pszText,
                     uLen > KEY_TEXT_MAX ? "..." : "");
        break;
    case LUA_TNUMBER:
        snprintf(szSegment, sizeof(szSegment), "[%.14g]", lua_tonumber(L, nKey));
        break;
    case LUA_TBOOLEAN:
        snprintf(szSegment, sizeof(szSegment), "[%s]", lua_toboolean(L, nKey) ? "true" : "false");
        break;
    default: snprintf(szSegment, sizeof(szSegment), "[{...}]"); break;
    }
    size_t uSegment = strlen(szSegment);
    if (pRun->bPathCut || uSegment > pRun->uPathStart)
        return void(pRun->bPathCut = 1);
    pRun->uPathStart -= uSegment;
    memcpy(pRun->szPath + pRun->uPathStart, szSegment, uSegment);
}

void PrependIndex(KSaveRun* pRun, lua_State* L, int nElement)
{
    lua_pushinteger(L, nElement);
    PrependKey(pRun, L, lua_gettop(L));
    lua_pop(L, 1);
}

int SaveValue(KSaveRun* pRun, lua_State* L, int nIndex, int nPos, int nReadTop, int bKey);

// The table at the absolute index nTable, which stays there, written at nPos; the stack is as on
// entry whatever the result. nReadTop: the reader's stack height when it starts this record.
//
// One traversal visits every entry. Lua's traversal starts with the array slots in order, so
// the elements it gives as keys 1, 2, 3 ... are written as they come; at the first other key
// the rest of the array part (elements that live in the hash) is fetched by index, and the
// traversal goes on from that key writing pairs. The entries already passed are all array
// elements, so the pairs come out in the traversal's order, as if it had started from nil.
int SaveTable(KSaveRun* pRun, lua_State* L, int nTable, int nPos, int nReadTop)
{
    int nTop = lua_gettop(L);
    int nTopIndex = nReadTop;
    int nLen = 1;
    int nArrayCount = 0;
    int bHasKey = 0;
    int bHasPairs = 0;
    int nRet = 0;
    int nResult = 0;

    if (!(nTopIndex < KD_N_BASE_CALL_STACK - 100))
    {
        Stop(pRun, SAVE_STOP_DEPTH, 0);
        nResult = FailedRet(pRun, "nTopIndex < KD_N_BASE_CALL_STACK - 100", 0, __LINE__);
        goto Exit0;
    }
    if (!lua_checkstack(L, TABLE_STACK_SLOTS))
    {
        Stop(pRun, SAVE_STOP_STACK, 0);
        nResult = FailedRet(pRun, "lua_checkstack(L, TABLE_STACK_SLOTS)", 0, __LINE__);
        goto Exit0;
    }
    if (!HasRoom(pRun, nPos, 2))
    {
        nResult = FailedRet(pRun, "nBufSize >= 2", NoRoom(pRun), __LINE__);
        goto Exit0;
    }
    PutByte(pRun, nPos, '{');

    // Array elements in the array slots: key and value on top, the value written in place.
    lua_pushnil(L);
    while ((bHasKey = lua_next(L, nTable)) != 0 && IsNextElement(L, -2, nArrayCount + 1))
    {
        nRet = SaveValue(pRun, L, nTop + 2, nPos + nLen, nReadTop + 1, 0);
        if (!(nRet > 0))
        {
            PrependIndex(pRun, L, nArrayCount + 1);
            nResult = FailedRet(pRun, "nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        nArrayCount++;
        lua_settop(L, nTop + 1);
    }

    // Array elements in the hash, above the traversal's key and value (if any).
    lua_rawgeti(L, nTable, nArrayCount + 1);
    while (!lua_isnil(L, -1))
    {
        nRet = SaveValue(pRun, L, lua_gettop(L), nPos + nLen, nReadTop + 1, 0);
        if (!(nRet > 0))
        {
            PrependIndex(pRun, L, nArrayCount + 1);
            nResult = FailedRet(pRun, "nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        nArrayCount++;
        lua_settop(L, -2);
        lua_rawgeti(L, nTable, nArrayCount + 1);
    }
    lua_settop(L, -2);

    // Pairs, from the key the first loop stopped at: key at nTop + 1, value at nTop + 2.
    for (; bHasKey; bHasKey = lua_next(L, nTable))
    {
        if (IsArrayKey(L, nTop + 1, nArrayCount))
        {
            lua_settop(L, nTop + 1);
            continue;
        }
        if (!bHasPairs)
        {
            if (!HasRoom(pRun, nPos + nLen, 2))
            {
                nResult = FailedRet(pRun, "nBufSize - nLen >= 2", NoRoom(pRun), __LINE__);
                goto Exit0;
            }
            PutByte(pRun, nPos + nLen++, ';');
            bHasPairs = 1;
        }
        nRet = SaveValue(pRun, L, nTop + 1, nPos + nLen, nReadTop + 1, 1);
        if (!(nRet > 0))
        {
            // A key that is a table failed inside: the path goes on in that key.
            if (lua_type(L, nTop + 1) == LUA_TTABLE)
                PrependKey(pRun, L, nTop + 1);
            nResult = FailedRet(pRun, "nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        nRet = SaveValue(pRun, L, nTop + 2, nPos + nLen, nReadTop + 2, 0);
        if (!(nRet > 0))
        {
            PrependKey(pRun, L, nTop + 1);
            nResult = FailedRet(pRun, "nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        lua_settop(L, nTop + 1);
    }

    if (!HasRoom(pRun, nPos + nLen, 1))
    {
        nResult = FailedRet(pRun, "nBufSize - nLen >= 1", NoRoom(pRun), __LINE__);
        goto Exit0;
    }
    PutByte(pRun, nPos + nLen++, '}');
    nResult = nLen;

Exit0:
    lua_settop(L, nTop);
    return nResult;
}

// The value at the absolute index nIndex, written at nPos; the stack is as on entry whatever the
// result. bKey: the value is a key of a pair.
int SaveValue(KSaveRun* pRun, lua_State* L, int nIndex, int nPos, int nReadTop, int bKey)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNIL: return PutTag(pRun, nPos, 'N');
    case LUA_TBOOLEAN: return PutTag(pRun, nPos, lua_toboolean(L, nIndex) ? 'T' : 'F');
    case LUA_TNUMBER: return PutNumber(pRun, nPos, lua_tonumber(L, nIndex));
    case LUA_TSTRING: pRun->bStopAtKey = bKey; return PutString(pRun, L, nIndex, nPos);
    case LUA_TTABLE: return SaveTable(pRun, L, nIndex, nPos, nReadTop);
    default:
        pRun->nStopType = lua_type(L, nIndex);
        pRun->bStopAtKey = bKey;
        return Stop(pRun, SAVE_STOP_TYPE, 0);
    }
}

// Measures the value on top, which stays; the reader would start it at the height below it.
// The bytes its record takes, or 0 when it cannot be represented.
int MeasureTop(KSaveRun* pRun, lua_State* L)
{
    int nTop = lua_gettop(L);
    StartRun(pRun, NULL, 0, 0);
    return SaveValue(pRun, L, nTop, 0, nTop - 1, 0);
}

// Why the run stopped, in words.
void DescribeStop(const KSaveRun* pRun, char* pszReason, size_t uSize)
{
    const char* pszWhat = pRun->bStopAtKey ? "a key of type" : "a value of type";
    switch (pRun->eStop)
    {
    case SAVE_STOP_TYPE:
        snprintf(pszReason, uSize, "%s %s cannot be saved", pszWhat,
                 lua_typename(NULL, pRun->nStopType));
        break;
    case SAVE_STOP_STRING:
        snprintf(pszReason, uSize, "%s of %zu bytes is longer than %d",
                 pRun->bStopAtKey ? "a key string" : "a string", pRun->uStringLen, MAX_STRING_LEN);
        break;
    case SAVE_STOP_DEPTH:
        snprintf(pszReason, uSize,
                 "tables nested deeper than a reader accepts (a table that contains itself "
                 "never ends)");
        break;
    case SAVE_STOP_STACK: snprintf(pszReason, uSize, "no Lua stack room"); break;
    case SAVE_STOP_ROOM: snprintf(pszReason, uSize, "no room in %d bytes", pRun->nBufSize); break;
    case SAVE_STOP_SIZE: snprintf(pszReason, uSize, "more than %d bytes", INT_MAX); break;
    default: pszReason[0] = '\0'; break;
    }
}

// Keeps where and why the run stopped in the state's block, for last_save_failure; after a
// run that succeeded, nothing.
void KeepFailure(KStateBlock* pBlock, const KSaveRun* pRun)
{
    if (!pBlock)
        return;
    pBlock->szSaveFailPath[0] = '\0';
    pBlock->szSaveFailReason[0] = '\0';
    if (pRun->eStop == SAVE_STOP_NONE)
        return;
    const char* pszPath = pRun->szPath + pRun->uPathStart;
    if (pszPath[0] == '.')
        pszPath++; // the first key is named without the dot
    snprintf(pBlock->szSaveFailPath, sizeof(pBlock->szSaveFailPath), "%s%s",
             pRun->bPathCut ? "..." : "", pszPath);
    DescribeStop(pRun, pBlock->szSaveFailReason, sizeof(pBlock->szSaveFailReason));
}

// After a run that ran out of room writing the value on top: says how big a buffer would have
// done, or why none would.   [-0, +0, m]
void ExplainNoRoom(lua_State* L, KStateBlock* pBlock, int nBufSize)
{
    KSaveRun measure;
    if (MeasureTop(&measure, L) > 0)
        return void(snprintf(pBlock->szSaveFailReason, sizeof(pBlock->szSaveFailReason),
                             "no room in %d bytes: %d would do", nBufSize, measure.nNeed));
    KeepFailure(pBlock, &measure);
    char szWhy[100];
    DescribeStop(&measure, szWhy, sizeof(szWhy));
    snprintf(pBlock->szSaveFailReason, sizeof(pBlock->szSaveFailReason),
             "no room in %d bytes, and no buffer would do: %s", nBufSize, szWhy);
}
// serialised_size of the value on top, which stays; a failure is kept as a save's is.
luahost::serialised_size_result MeasureValue(lua_State* L, KStateBlock* pBlock)
{
    KSaveRun measure;
    int nBytes = MeasureTop(&measure, L);
    KeepFailure(pBlock, &measure);
    if (nBytes <= 0)
        return luahost::serialised_size_result{0, 0};
    return luahost::serialised_size_result{nBytes, measure.nNeed};
}
} // namespace

int XLuaScript::SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize, int nIndex)
{
    if (!m_pLuaState)
        return FailedCheck("m_pLuaState", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::SaveValue2Buffer"),
               0;
    if (!pbyBuf)
        return FailedCheck("pbyBuf", LUAHOST_SRC_SCRIPT, __LINE__, "XLuaScript::SaveValue2Buffer"),
               0;
    if (!(nBufSize > 0))
        return FailedCheck("nBufSize > 0", LUAHOST_SRC_SCRIPT, __LINE__,
                           "XLuaScript::SaveValue2Buffer"),
               0;

    lua_State* L = m_pLuaState;
    int nTop = lua_gettop(L);
    int nRet = 0;
    lua_pushvalue(L, nIndex);
    LUAHOST_GUARDED(L, m_pBlock, "XLuaScript::SaveValue2Buffer", nTop, 0,
                    nRet = _SaveValue2Buffer(pbyBuf, nBufSize));
    return nRet;
}

// The value on top, which is popped whatever the result; the reader would start it at the
// height below it. A failure is kept for last_save_failure; after running out of room the
// value is measured, to tell what would have done.
int XLuaScript::_SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize)
{
    lua_State* L = m_pLuaState;
    int nTop = lua_gettop(L);
    KSaveRun run;
    StartRun(&run, pbyBuf, nBufSize, 1);
    int nResult = SaveValue(&run, L, nTop, 0, nTop - 1, 0);
    KeepFailure(m_pBlock, &run);
    if (run.eStop == SAVE_STOP_ROOM && m_pBlock)
        ExplainNoRoom(L, m_pBlock, nBufSize);
    lua_settop(L, nTop - 1);
    return nResult;
}

// The table on top; it stays there.
int XLuaScript::_SaveTable2Buffer(unsigned char* pbyBuf, int nBufSize)
{
    KSaveRun run;
    StartRun(&run, pbyBuf, nBufSize, 1);
    int nTop = lua_gettop(m_pLuaState);
    return SaveTable(&run, m_pLuaState, nTop, 0, nTop - 1);
}

luahost::serialised_size_result luahost::serialised_size(XLuaScript& script, int index)
{
    lua_State* L = script.GetLuaState();
    if (!L)
        return LUAHOST_FAILED_CHECK(script.GetLuaState()), serialised_size_result{0, 0};
    int nTop = lua_gettop(L);
    KStateBlock* pBlock = StateBlockOf(L);
    serialised_size_result size = {0, 0};
    lua_pushvalue(L, index);
    LUAHOST_GUARDED(L, pBlock, "luahost::serialised_size", nTop, size,
                    size = MeasureValue(L, pBlock));
    lua_settop(L, nTop);
    return size;
}

luahost::save_failure luahost::last_save_failure(XLuaScript& script)
{
    KStateBlock* pBlock = script.GetLuaState() ? StateBlockOf(script.GetLuaState()) : NULL;
    if (!pBlock)
        return save_failure{"", ""};
    return save_failure{pBlock->szSaveFailPath, pBlock->szSaveFailReason};
}
