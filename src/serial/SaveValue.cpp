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

#include <type_traits>

#include "platform/FailedCheck.h"
#include "platform/LogLine.h"
#include "core/ErrorGuard.h"
#include "serial/LittleEndian.h"
#include "core/StateBlock.h"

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

// What a run of the writer keeps besides the bytes. The plain write keeps nothing: it is the hot
// path, and an empty record costs it no register. A write that failed is walked again by a
// checking run, which writes nothing and keeps where and why it stopped; a measuring run also
// never runs out of room and keeps the least room each check asked for. On the way out of a
// failure each table puts its key in front of the path, which is built from the end of szPath.
struct KWriteOnly
{
};
struct KSaveRun
{
    int bMeasure;
    int nNeed; // measuring: the least buffer size every room check passes with
    KE_SAVE_STOP eStop;
    int nStopType;     // SAVE_STOP_TYPE: the Lua type
    int bStopAtKey;    // the value that stopped the run is a key
    size_t uStringLen; // SAVE_STOP_STRING: the length
    size_t uPathStart; // the path is szPath + uPathStart
    int bPathCut;      // keys in front of the path did not fit
    char szPath[256];
};

// Measuring starts with this much "room": the room left at a record then tells its position.
const int MEASURE_ROOM = INT_MAX;

void StartRun(KSaveRun* pRun, int bMeasure)
{
    pRun->bMeasure = bMeasure;
    pRun->nNeed = 0;
    pRun->eStop = SAVE_STOP_NONE;
    pRun->bStopAtKey = 0;
    pRun->uPathStart = sizeof(pRun->szPath) - 1;
    pRun->bPathCut = 0;
    pRun->szPath[pRun->uPathStart] = '\0';
}

template <typename TRun> constexpr bool IsWrite()
{
    return std::is_same<TRun, KWriteOnly>::value;
}

// Notes the innermost failure; the tables around it add their keys as the run unwinds.
int Stop(KWriteOnly, KE_SAVE_STOP, int nRet)
{
    return nRet;
}
int Stop(KSaveRun* pRun, KE_SAVE_STOP eStop, int nRet)
{
    if (pRun->eStop == SAVE_STOP_NONE)
        pRun->eStop = eStop;
    return nRet;
}

// The table writer's failure line, written by the plain write; returns the failed result so
// call sites can return it.
template <typename TRun> int FailedRet(const char* pszCondition, int nRet, int nLine)
{
    if (IsWrite<TRun>())
        luahost::write_log(luahost::log_owner{}, luahost::log_kind::failed_check, LogType::Error,
                           "ZQLOG_FAILED_RET_CODE(%s, %d) at line %d in %s\n", pszCondition, nRet,
                           nLine, "XLuaScript::_SaveTable2Buffer");
    return nRet;
}

// Room for nRoom bytes, with nBufSize bytes left. Measuring, every check passes and the buffer
// the value needs grows to cover it (the room left counts down from MEASURE_ROOM); an amount no
// int holds stops the run.
bool HasRoom(KWriteOnly, int nBufSize, int nRoom)
{
    return nBufSize >= nRoom;
}
bool HasRoom(KSaveRun* pRun, int nBufSize, int nRoom)
{
    if (!pRun->bMeasure)
        return nBufSize >= nRoom;
    if (nRoom > nBufSize)
        return Stop(pRun, SAVE_STOP_SIZE, 0), false;
    int nEnd = MEASURE_ROOM - nBufSize + nRoom;
    if (nEnd > pRun->nNeed)
        pRun->nNeed = nEnd;
    return true;
}

// The result of a room check that failed: -1 for lack of room, 0 when measuring found the
// value too big to count.
int NoRoom(KWriteOnly)
{
    return -1;
}
int NoRoom(KSaveRun* pRun)
{
    return pRun->bMeasure ? 0 : Stop(pRun, SAVE_STOP_ROOM, -1);
}

// Where the writer goes on, nLen bytes further; nowhere for a run that does not write.
template <typename TRun> unsigned char* Ahead(unsigned char* pbyBuf, int nLen)
{
    return IsWrite<TRun>() ? pbyBuf + nLen : NULL;
}

template <typename TRun> void PutByte(unsigned char* pbyBuf, int nAt, unsigned char byValue)
{
    if (IsWrite<TRun>())
        pbyBuf[nAt] = byValue;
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

template <typename TRun> int PutTag(TRun run, unsigned char* pbyBuf, int nBufSize, char cTag)
{
    if (!HasRoom(run, nBufSize, 1))
        return NoRoom(run);
    PutByte<TRun>(pbyBuf, 0, static_cast<unsigned char>(cTag));
    return 1;
}

template <typename TRun>
int PutNumber(TRun run, unsigned char* pbyBuf, int nBufSize, lua_Number dValue)
{
    const bool bWrite = IsWrite<TRun>();
    int nValue = 0;
    if (!HasRoom(run, nBufSize, NUMBER_ROOM))
        return NoRoom(run);
    if (!IsIntegral(dValue, nValue))
    {
        if (bWrite)
        {
            pbyBuf[0] = 'n';
            PutDouble(pbyBuf + 1, dValue);
        }
        return 9;
    }
    if (nValue >= 0 && nValue <= 9)
    {
        PutByte<TRun>(pbyBuf, 0, static_cast<unsigned char>('0' + nValue));
        return 1;
    }
    if (nValue >= 10 && nValue <= 255)
    {
        if (bWrite)
        {
            pbyBuf[0] = 'b';
            pbyBuf[1] = static_cast<unsigned char>(nValue);
        }
        return 2;
    }
    if (nValue >= 256 && nValue <= 65535)
    {
        if (bWrite)
        {
            pbyBuf[0] = 'w';
            PutU16(pbyBuf + 1, static_cast<unsigned int>(nValue));
        }
        return 3;
    }
    if (bWrite)
    {
        pbyBuf[0] = 'd';
        PutU32(pbyBuf + 1, static_cast<uint32_t>(nValue));
    }
    return 5;
}

void NoteLongString(KWriteOnly, size_t) {}
void NoteLongString(KSaveRun* pRun, size_t uLen)
{
    pRun->uStringLen = uLen;
}

// A string too long for the length field cannot be represented, whatever the room.
template <typename TRun>
int PutString(TRun run, lua_State* L, int nIndex, unsigned char* pbyBuf, int nBufSize)
{
    size_t uLen = 0;
    const char* pszValue = lua_tolstring(L, nIndex, &uLen);
    if (uLen > static_cast<size_t>(MAX_STRING_LEN))
        return NoteLongString(run, uLen), Stop(run, SAVE_STOP_STRING, 0);
    int nLen = static_cast<int>(uLen);
    if (!HasRoom(run, nBufSize, 3 + nLen))
        return NoRoom(run);
    if (IsWrite<TRun>())
    {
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

void PrependKey(KWriteOnly, lua_State*, int) {}

void PrependIndex(KWriteOnly, lua_State*, int) {}

void PrependIndex(KSaveRun* pRun, lua_State* L, int nElement)
{
    lua_pushinteger(L, nElement);
    PrependKey(pRun, L, lua_gettop(L));
    lua_pop(L, 1);
}

void NoteKeyStop(KWriteOnly) {}
void NoteKeyStop(KSaveRun* pRun)
{
    pRun->bStopAtKey = 1;
}
void NoteTypeStop(KWriteOnly, lua_State*, int) {}
void NoteTypeStop(KSaveRun* pRun, lua_State* L, int nIndex)
{
    pRun->nStopType = lua_type(L, nIndex);
}

template <typename TRun>
int SaveValue(TRun run, lua_State* L, int nIndex, unsigned char* pbyBuf, int nBufSize,
              int nReadTop);

// The table at the absolute index nTable, which stays there; the stack is as on entry whatever
// the result. nReadTop: the reader's stack height when it starts this record.
//
// One traversal visits every entry. Lua's traversal starts with the array slots in order, so
// the elements it gives as keys 1, 2, 3 ... are written as they come; at the first other key
// the rest of the array part (elements that live in the hash) is fetched by index, and the
// traversal goes on from that key writing pairs. The entries already passed are all array
// elements, so the pairs come out in the traversal's order, as if it had started from nil.
template <typename TRun>
int SaveTable(TRun run, lua_State* L, int nTable, unsigned char* pbyBuf, int nBufSize, int nReadTop)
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
        Stop(run, SAVE_STOP_DEPTH, 0);
        nResult = FailedRet<TRun>("nTopIndex < KD_N_BASE_CALL_STACK - 100", 0, __LINE__);
        goto Exit0;
    }
    if (!lua_checkstack(L, TABLE_STACK_SLOTS))
    {
        Stop(run, SAVE_STOP_STACK, 0);
        nResult = FailedRet<TRun>("lua_checkstack(L, TABLE_STACK_SLOTS)", 0, __LINE__);
        goto Exit0;
    }
    if (!HasRoom(run, nBufSize, 2))
    {
        nResult = FailedRet<TRun>("nBufSize >= 2", NoRoom(run), __LINE__);
        goto Exit0;
    }
    PutByte<TRun>(pbyBuf, 0, '{');

    // Array elements in the array slots: key and value on top, the value written in place.
    lua_pushnil(L);
    while ((bHasKey = lua_next(L, nTable)) != 0 && IsNextElement(L, -2, nArrayCount + 1))
    {
        nRet =
            SaveValue(run, L, nTop + 2, Ahead<TRun>(pbyBuf, nLen), nBufSize - nLen, nReadTop + 1);
        if (!(nRet > 0))
        {
            PrependIndex(run, L, nArrayCount + 1);
            nResult = FailedRet<TRun>("nRet > 0", nRet, __LINE__);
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
        nRet = SaveValue(run, L, lua_gettop(L), Ahead<TRun>(pbyBuf, nLen), nBufSize - nLen,
                         nReadTop + 1);
        if (!(nRet > 0))
        {
            PrependIndex(run, L, nArrayCount + 1);
            nResult = FailedRet<TRun>("nRet > 0", nRet, __LINE__);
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
            if (!HasRoom(run, nBufSize - nLen, 2))
            {
                nResult = FailedRet<TRun>("nBufSize - nLen >= 2", NoRoom(run), __LINE__);
                goto Exit0;
            }
            PutByte<TRun>(pbyBuf, nLen++, ';');
            bHasPairs = 1;
        }
        nRet =
            SaveValue(run, L, nTop + 1, Ahead<TRun>(pbyBuf, nLen), nBufSize - nLen, nReadTop + 1);
        if (!(nRet > 0))
        {
            // The key itself stopped the run, or, a table, something inside it did.
            if (lua_type(L, nTop + 1) == LUA_TTABLE)
                PrependKey(run, L, nTop + 1);
            else
                NoteKeyStop(run);
            nResult = FailedRet<TRun>("nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        nRet =
            SaveValue(run, L, nTop + 2, Ahead<TRun>(pbyBuf, nLen), nBufSize - nLen, nReadTop + 2);
        if (!(nRet > 0))
        {
            PrependKey(run, L, nTop + 1);
            nResult = FailedRet<TRun>("nRet > 0", nRet, __LINE__);
            goto Exit0;
        }
        nLen += nRet;
        lua_settop(L, nTop + 1);
    }

    if (!HasRoom(run, nBufSize - nLen, 1))
    {
        nResult = FailedRet<TRun>("nBufSize - nLen >= 1", NoRoom(run), __LINE__);
        goto Exit0;
    }
    PutByte<TRun>(pbyBuf, nLen++, '}');
    nResult = nLen;

Exit0:
    lua_settop(L, nTop);
    return nResult;
}

// The value at the absolute index nIndex; the stack is as on entry whatever the result.
template <typename TRun>
int SaveValue(TRun run, lua_State* L, int nIndex, unsigned char* pbyBuf, int nBufSize, int nReadTop)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNIL: return PutTag(run, pbyBuf, nBufSize, 'N');
    case LUA_TBOOLEAN: return PutTag(run, pbyBuf, nBufSize, lua_toboolean(L, nIndex) ? 'T' : 'F');
    case LUA_TNUMBER: return PutNumber(run, pbyBuf, nBufSize, lua_tonumber(L, nIndex));
    case LUA_TSTRING: return PutString(run, L, nIndex, pbyBuf, nBufSize);
    case LUA_TTABLE: return SaveTable(run, L, nIndex, pbyBuf, nBufSize, nReadTop);
    default: return NoteTypeStop(run, L, nIndex), Stop(run, SAVE_STOP_TYPE, 0);
    }
}

// A run over the value on top, which stays; the reader would start it at the height below it.
// Checking (bMeasure 0) with nBufSize bytes of room, or measuring. The bytes its record takes,
// or the failed result.
int RunOnTop(KSaveRun* pRun, lua_State* L, int bMeasure, int nBufSize)
{
    int nTop = lua_gettop(L);
    StartRun(pRun, bMeasure);
    return SaveValue(pRun, L, nTop, NULL, bMeasure ? MEASURE_ROOM : nBufSize, nTop - 1);
}

// Why the run stopped, in words; nBufSize is the room the failed write had.
void DescribeStop(const KSaveRun* pRun, int nBufSize, char* pszReason, size_t uSize)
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
    case SAVE_STOP_ROOM: snprintf(pszReason, uSize, "no room in %d bytes", nBufSize); break;
    case SAVE_STOP_SIZE: snprintf(pszReason, uSize, "more than %d bytes", INT_MAX); break;
    default: pszReason[0] = '\0'; break;
    }
}

// Keeps where and why the run stopped in the state's block, for last_save_failure; after a
// run that succeeded, nothing.
void KeepFailure(KStateBlock* pBlock, const KSaveRun* pRun, int nBufSize)
{
    pBlock->Save.szSaveFailPath[0] = '\0';
    pBlock->Save.szSaveFailReason[0] = '\0';
    if (pRun->eStop == SAVE_STOP_NONE)
        return;
    const char* pszPath = pRun->szPath + pRun->uPathStart;
    if (pszPath[0] == '.')
        pszPath++; // the first key is named without the dot
    snprintf(pBlock->Save.szSaveFailPath, sizeof(pBlock->Save.szSaveFailPath), "%s%s",
             pRun->bPathCut ? "..." : "", pszPath);
    DescribeStop(pRun, nBufSize, pBlock->Save.szSaveFailReason,
                 sizeof(pBlock->Save.szSaveFailReason));
}

// After a write of the value on top that failed: walks it again to keep where and why, and
// after running out of room measures it, to tell how big a buffer would have done or why none
// would.   [-0, +0, m]
void ExplainFailedWrite(lua_State* L, KStateBlock* pBlock, int nBufSize)
{
    KSaveRun check;
    RunOnTop(&check, L, 0, nBufSize);
    KeepFailure(pBlock, &check, nBufSize);
    if (check.eStop != SAVE_STOP_ROOM)
        return;
    KSaveRun measure;
    if (RunOnTop(&measure, L, 1, 0) > 0)
        return void(snprintf(pBlock->Save.szSaveFailReason, sizeof(pBlock->Save.szSaveFailReason),
                             "no room in %d bytes: %d would do", nBufSize, measure.nNeed));
    KeepFailure(pBlock, &measure, nBufSize);
    char szWhy[100];
    DescribeStop(&measure, nBufSize, szWhy, sizeof(szWhy));
    snprintf(pBlock->Save.szSaveFailReason, sizeof(pBlock->Save.szSaveFailReason),
             "no room in %d bytes, and no buffer would do: %s", nBufSize, szWhy);
}

// serialised_size of the value on top, which stays; a failure is kept as a save's is.
luahost::serialised_size_result MeasureValue(lua_State* L, KStateBlock* pBlock)
{
    KSaveRun measure;
    int nBytes = RunOnTop(&measure, L, 1, 0);
    KeepFailure(pBlock, &measure, 0);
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
// height below it. A failure is walked again, for last_save_failure.
int XLuaScript::_SaveValue2Buffer(unsigned char* pbyBuf, int nBufSize)
{
    lua_State* L = m_pLuaState;
    int nTop = lua_gettop(L);
    int nResult = SaveValue(KWriteOnly(), L, nTop, pbyBuf, nBufSize, nTop - 1);
    if (m_pBlock && nResult <= 0)
        ExplainFailedWrite(L, m_pBlock, nBufSize);
    else if (m_pBlock)
        m_pBlock->Save.szSaveFailPath[0] = m_pBlock->Save.szSaveFailReason[0] = '\0';
    lua_settop(L, nTop - 1);
    return nResult;
}

// The table on top; it stays there.
int XLuaScript::_SaveTable2Buffer(unsigned char* pbyBuf, int nBufSize)
{
    int nTop = lua_gettop(m_pLuaState);
    return SaveTable(KWriteOnly(), m_pLuaState, nTop, pbyBuf, nBufSize, nTop - 1);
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
    if (!pBlock)
        return lua_settop(L, nTop), size;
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
    return save_failure{pBlock->Save.szSaveFailPath, pBlock->Save.szSaveFailReason};
}
