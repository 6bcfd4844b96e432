// Push and read formats, arbitrary text against a prepared stack.
//
// Input: byte 0 picks the side (bit 0: read) and, for reads, the start index; then the format
// up to a zero byte; the bytes after it choose the arguments. The format is copied into an
// exactly sized buffer, so any read past its zero is an overflow ASan reports.
//
// Arguments are passed with the very types the letters take (no reinterpretation through
// va_arg): CallPush and CallRead build the argument pack one consuming letter at a time, a
// switch per letter, up to a fixed number of letters per call.
//
// Push: the format is pushed one top-level item per PushList call (the list pushes item after
// item, so the stack effect is the same), or whole when it has few enough consuming letters.
// A model of the letter language predicts each result and the stack height after it: the
// count on success, and on failure what the failing item's predecessors and the item itself
// leave. A failing item's text is passed up to the character that failed it, so the list
// must stop there. A "v" index is always one that is valid when its item is pushed.
// Read: ReadList and CheckList agree, neither changes the height, the count is in range, and
// every text stored is readable.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "FuzzClasses.h"

namespace
{
const char* const TARGET = "arg_list_fuzzer";
const size_t FORMAT_MAX = 1024;

// ---- Argument choices ----------------------------------------------------------------------

class KChoices
{
public:
    KChoices(const uint8_t* pbyData, size_t uSize) : m_pbyData(pbyData), m_uSize(uSize), m_uPos(0)
    {
    }
    unsigned int Next()
    {
        if (m_uPos >= m_uSize)
            return 0;
        return m_pbyData[m_uPos++];
    }

private:
    const uint8_t* m_pbyData;
    size_t m_uSize;
    size_t m_uPos;
};

const int INTS[] = {0, 1, -1, 7, 100, INT_MIN, INT_MAX};
const unsigned int UINTS[] = {0u, 1u, 4294967295u, 2147483648u, 12345u};
const double DOUBLES[] = {0.0, 0.5, -1.0, 1e300, -1e-300, 4294967296.0};
const char* const TEXTS[] = {"", "a", "hello world", NULL, "%s%d"};

int FnOne(lua_State*)
{
    return 0;
}
int FnTwo(lua_State* L)
{
    return lua_gettop(L);
}
const lua_CFunction FUNCTIONS[] = {FnOne, FnTwo};

template <typename T, size_t N> const T& Pick(const T (&aTable)[N], unsigned int uChoice)
{
    return aTable[uChoice % N];
}

// A valid index for a stack of nHeight values (nHeight > 0), positive or negative.
int ValidIndex(int nHeight, unsigned int uChoice)
{
    int nIndex = static_cast<int>(uChoice % static_cast<unsigned int>(nHeight)) + 1;
    return (uChoice & 0x80) ? -nIndex : nIndex;
}

// ---- Push side: one argument slot per consuming letter -------------------------------------

enum KSlotType
{
    SLOT_INT,
    SLOT_UINT,
    SLOT_DOUBLE,
    SLOT_TEXT,
    SLOT_FUNCTION,
    SLOT_OBJECT,
    SLOT_VEC_INT,
    SLOT_VEC_UINT,
    SLOT_VEC_DOUBLE,
    SLOT_VEC_TEXT,
    SLOT_VEC_FUNCTION,
};

struct KSlot
{
    KSlotType eType;
    int nInt;
    unsigned int uUint;
    double dDouble;
    const char* pszText;
    lua_CFunction pfn;
    KLunaBase* pObject;
    const std::vector<int>* pvInt;
    const std::vector<unsigned int>* pvUint;
    const std::vector<double>* pvDouble;
    const std::vector<const char*>* pvText;
    const std::vector<lua_CFunction>* pvFunction;
};

// Vectors live as long as the run; a deque keeps their addresses.
struct KVectors
{
    std::deque<std::vector<int>> dqInt;
    std::deque<std::vector<unsigned int>> dqUint;
    std::deque<std::vector<double>> dqDouble;
    std::deque<std::vector<const char*>> dqText;
    std::deque<std::vector<lua_CFunction>> dqFunction;
};

template <typename T, typename F>
const std::vector<T>* MakeVector(std::deque<std::vector<T>>& dq, KChoices& choices, F fnElement)
{
    unsigned int uShape = choices.Next();
    if (uShape % 8 == 7)
        return NULL; // the library reports it and pushes an empty table
    dq.emplace_back();
    for (unsigned int i = 0; i < uShape % 5; i++)
        dq.back().push_back(fnElement(choices.Next()));
    return &dq.back();
}

// The model of one push item at the cursor, with nHeight values on the stack before it. Fills
// the slots its consuming letters take, in order; sets nLeft to what the item leaves (1 on
// success). Returns 1 for success, 0 for failure, -1 when the item needs something this target
// cannot give (a "v" with no valid index). The cursor ends after the item, or on the character
// that failed it (never past the zero).
int ModelPushItem(const char*& pszCursor, int nHeight, std::vector<KSlot>& vecSlots,
                  KChoices& choices, KVectors& vectors, int& nLeft)
{
    char c = *pszCursor;
    nLeft = 0;
    if (c == '\0')
        return 0;
    pszCursor++;
    KSlot slot = {};
    switch (c)
    {
    case 'N': nLeft = 1; return 1;
    case 'd':
        slot.eType = SLOT_INT;
        slot.nInt = Pick(INTS, choices.Next());
        break;
    case 'u':
        slot.eType = SLOT_UINT;
        slot.uUint = Pick(UINTS, choices.Next());
        break;
    case 'n':
        slot.eType = SLOT_DOUBLE;
        slot.dDouble = Pick(DOUBLES, choices.Next());
        break;
    case 's':
        slot.eType = SLOT_TEXT;
        slot.pszText = Pick(TEXTS, choices.Next());
        break;
    case 'f':
        slot.eType = SLOT_FUNCTION;
        slot.pfn = Pick(FUNCTIONS, choices.Next());
        break;
    case 'o':
        slot.eType = SLOT_OBJECT;
        slot.pObject = (choices.Next() & 1) ? &FuzzHero() : NULL;
        break;
    case 'v':
        if (nHeight == 0)
            return -1;
        slot.eType = SLOT_INT;
        slot.nInt = ValidIndex(nHeight, choices.Next());
        break;
    case '{':
        for (;;)
        {
            if (*pszCursor == '}')
            {
                pszCursor++;
                nLeft = 1;
                return 1;
            }
            int nInnerLeft = 0;
            int nRet =
                ModelPushItem(pszCursor, nHeight + 1, vecSlots, choices, vectors, nInnerLeft);
            if (nRet <= 0)
            {
                nLeft = 1 + nInnerLeft;
                return nRet;
            }
        }
    case '*':
    {
        char e = *pszCursor;
        if (e != '\0')
            pszCursor++;
        switch (e)
        {
        case 'd':
            slot.eType = SLOT_VEC_INT;
            slot.pvInt =
                MakeVector(vectors.dqInt, choices, [](unsigned int u) { return Pick(INTS, u); });
            break;
        case 'v':
            // Elements are pushed with the new table on top: nHeight + 1 values.
            slot.eType = SLOT_VEC_INT;
            slot.pvInt =
                MakeVector(vectors.dqInt, choices,
                           [nHeight](unsigned int u) { return ValidIndex(nHeight + 1, u); });
            break;
        case 'u':
            slot.eType = SLOT_VEC_UINT;
            slot.pvUint =
                MakeVector(vectors.dqUint, choices, [](unsigned int u) { return Pick(UINTS, u); });
            break;
        case 'n':
            slot.eType = SLOT_VEC_DOUBLE;
            slot.pvDouble = MakeVector(vectors.dqDouble, choices,
                                       [](unsigned int u) { return Pick(DOUBLES, u); });
            break;
        case 's':
            slot.eType = SLOT_VEC_TEXT;
            slot.pvText =
                MakeVector(vectors.dqText, choices, [](unsigned int u) { return Pick(TEXTS, u); });
            break;
        case 'f':
            slot.eType = SLOT_VEC_FUNCTION;
            slot.pvFunction = MakeVector(vectors.dqFunction, choices,
                                         [](unsigned int u) { return Pick(FUNCTIONS, u); });
            break;
        default: nLeft = 1; return 0; // an empty table, then failure
        }
        break;
    }
    default: return 0;
    }
    vecSlots.push_back(slot);
    nLeft = 1;
    return 1;
}

const size_t SLOTS_PER_CALL = 3;

// PushList(pszFormat, args..., then one argument per remaining slot, typed as its letter takes).
template <typename... A>
int CallPush(XLuaScript& script, const char* pszFormat, const KSlot* pSlot, size_t uLeft, A... args)
{
    if (uLeft == 0)
        return script.PushList(pszFormat, args...);
    if constexpr (sizeof...(A) >= SLOTS_PER_CALL)
    {
        FuzzFail(TARGET, "too many slots for one call");
    }
    else
    {
        const KSlot& s = *pSlot;
        switch (s.eType)
        {
        case SLOT_INT: return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.nInt);
        case SLOT_UINT: return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.uUint);
        case SLOT_DOUBLE:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.dDouble);
        case SLOT_TEXT:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pszText);
        case SLOT_FUNCTION:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pfn);
        case SLOT_OBJECT:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pObject);
        case SLOT_VEC_INT:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pvInt);
        case SLOT_VEC_UINT:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pvUint);
        case SLOT_VEC_DOUBLE:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pvDouble);
        case SLOT_VEC_TEXT:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pvText);
        case SLOT_VEC_FUNCTION:
            return CallPush(script, pszFormat, pSlot + 1, uLeft - 1, args..., s.pvFunction);
        }
    }
    return 0;
}

// Checks the stack against the expectation; values pushed by earlier items stay as they were.
void CheckHeight(lua_State* L, int nExpected, const char* pszWhat)
{
    if (lua_gettop(L) != nExpected)
        FuzzFail(TARGET, pszWhat);
}

void FuzzPush(XLuaScript& script, const char* pszFormat, KChoices& choices)
{
    lua_State* L = script.GetLuaState();
    int nBase = lua_gettop(L);
    KVectors vectors;

    // Model the whole format first: items, their slots, where each ends.
    struct KItem
    {
        size_t uStart, uEnd;
        size_t uFirstSlot, uSlotCount;
        int nRet, nLeft;
    };
    std::vector<KItem> vecItems;
    std::vector<KSlot> vecSlots;
    const char* pszCursor = pszFormat;
    int nHeight = nBase;
    while (*pszCursor)
    {
        KItem item = {static_cast<size_t>(pszCursor - pszFormat), 0, vecSlots.size(), 0, 0, 0};
        item.nRet = ModelPushItem(pszCursor, nHeight, vecSlots, choices, vectors, item.nLeft);
        if (item.nRet < 0)
            break; // this and later items are left out
        item.uSlotCount = vecSlots.size() - item.uFirstSlot;
        if (item.uSlotCount > SLOTS_PER_CALL)
            break;
        // A failing item ends just after the character that failed it (or on the zero).
        item.uEnd = static_cast<size_t>(pszCursor - pszFormat);
        vecItems.push_back(item);
        nHeight += item.nLeft;
        if (item.nRet == 0)
            break;
    }
    // Only the slots of the modelled items.
    vecSlots.resize(vecItems.empty() ? 0 : vecItems.back().uFirstSlot + vecItems.back().uSlotCount);
    // One slot per value at most, plus the open tables: the format's length bounds it.
    if (!lua_checkstack(L, static_cast<int>(strlen(pszFormat)) + 8))
        return;

    bool bWhole = vecSlots.size() <= SLOTS_PER_CALL && (choices.Next() & 1);
    if (bWhole && !vecItems.empty())
    {
        // The format up to the end of the last modelled item, in one call.
        size_t uLen = vecItems.back().uEnd;
        char* pszWhole = ExactCopy(pszFormat, uLen);
        int nExpectedRet = vecItems.back().nRet ? static_cast<int>(vecItems.size()) : -1;
        int nRet = CallPush(script, pszWhole, vecSlots.data(), vecSlots.size());
        free(pszWhole);
        if (nRet != nExpectedRet)
            FuzzFail(TARGET, "a whole push list returned other than the model says");
        CheckHeight(L, nHeight, "a whole push list left other than the model says");
        return;
    }

    int nExpectedHeight = nBase;
    for (const KItem& item : vecItems)
    {
        char* pszItem = ExactCopy(pszFormat + item.uStart, item.uEnd - item.uStart);
        int nRet = CallPush(script, pszItem, vecSlots.data() + item.uFirstSlot, item.uSlotCount);
        free(pszItem);
        nExpectedHeight += item.nLeft;
        if (nRet != (item.nRet ? 1 : -1))
            FuzzFail(TARGET, "a push item returned other than the model says");
        CheckHeight(L, nExpectedHeight, "a push item left other than the model says");
    }
}

// ---- Read side ------------------------------------------------------------------------------

struct KReadTargets
{
    int anInt[8];
    unsigned int auUint[8];
    double adDouble[8];
    const char* apszText[8];
    lua_CFunction apfn[8];
    KLunaBase* apObject[8];
};

const size_t READ_SLOTS_MAX = 4;

// ReadList(nIndex, pszFormat, args..., then one pointer per remaining consuming letter).
template <typename... A>
int CallRead(XLuaScript& script, int nIndex, const char* pszFormat, const char* pszLetters,
             KReadTargets& t, A... args)
{
    if (*pszLetters == '\0')
        return script.ReadList(nIndex, pszFormat, args...);
    if constexpr (sizeof...(A) >= READ_SLOTS_MAX)
    {
        FuzzFail(TARGET, "too many read letters for one call");
    }
    else
    {
        const size_t k = sizeof...(A);
        switch (*pszLetters)
        {
        case 'd':
            return CallRead(script, nIndex, pszFormat, pszLetters + 1, t, args..., &t.anInt[k]);
        case 'u':
            return CallRead(script, nIndex, pszFormat, pszLetters + 1, t, args..., &t.auUint[k]);
        case 'n':
            return CallRead(script, nIndex, pszFormat, pszLetters + 1, t, args..., &t.adDouble[k]);
        case 's':
            return CallRead(script, nIndex, pszFormat, pszLetters + 1, t, args..., &t.apszText[k]);
        case 'f':
            return CallRead(script, nIndex, pszFormat, pszLetters + 1, t, args..., &t.apfn[k]);
        case 'o':
            return CallRead(script, nIndex, pszFormat, pszLetters + 1, t, args..., &t.apObject[k]);
        }
    }
    return 0;
}

void FuzzRead(XLuaScript& script, const char* pszFormat, int nIndex)
{
    lua_State* L = script.GetLuaState();
    int nTop = lua_gettop(L);

    int nCheck = script.CheckList(nIndex, pszFormat);
    CheckHeight(L, nTop, "CheckList changed the stack");

    // The consuming letters in text order: the list takes a prefix of them.
    char szLetters[READ_SLOTS_MAX + 1];
    size_t uLetters = 0;
    for (const char* p = pszFormat; *p; p++)
    {
        if (!strchr("dunsfo", *p))
            continue;
        if (uLetters == READ_SLOTS_MAX)
            return;
        szLetters[uLetters++] = *p;
    }
    szLetters[uLetters] = '\0';

    KReadTargets targets;
    memset(&targets, 0, sizeof(targets));
    int nRead = CallRead(script, nIndex, pszFormat, szLetters, targets);
    CheckHeight(L, nTop, "ReadList changed the stack");
    if ((nRead >= 0) != (nCheck == 1))
        FuzzFail(TARGET, "ReadList and CheckList disagree");
    int nAbsolute = nIndex < 0 ? nIndex + nTop + 1 : nIndex;
    if (nRead > 0 && nRead > nTop - nAbsolute + 1)
        FuzzFail(TARGET, "ReadList counted more positions than there are");
    for (const char* pszText : targets.apszText)
        if (pszText)
            (void)strlen(pszText);
}

// ---- The prepared state --------------------------------------------------------------------

// Values of every kind, boxes and userdata that only look like boxes.
void PrepareStack(XLuaScript& script)
{
    lua_State* L = script.GetLuaState();
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_pushnumber(L, 12.75);
    lua_pushstring(L, "text");
    luaL_loadstring(L, "return { 1, 'a', { 2, { 3 } }, -4.5, nil, true, n = 1 }");
    lua_call(L, 0, 1);
    luaL_loadstring(L, "return function() end");
    lua_call(L, 0, 1);
    lua_pushcfunction(L, FnTwo);
    FuzzHero().PushToLua(L);
    FuzzHero().PushCopyToLua(L);
    lua_pushboolean(L, 1);
    lua_pushlightuserdata(L, &FuzzHero());
    // Userdata with the class metatable that are no boxes: zero-size, pointer-size, and the
    // size of a box by pointer with a mode byte of 2.
    const size_t auSizes[] = {0, sizeof(void*), 2 * sizeof(void*)};
    for (size_t uSize : auSizes)
    {
        unsigned char* pbyBlock = static_cast<unsigned char*>(lua_newuserdata(L, uSize));
        memset(pbyBlock, uSize == 2 * sizeof(void*) ? 2 : 0, uSize);
        lua_getfield(L, LUA_REGISTRYINDEX, KFuzzHero::ms_pszLunaClassName);
        lua_setmetatable(L, -2);
    }
    lua_newthread(L);
    lua_pushinteger(L, 0);
}

XLuaScript& Script()
{
    static XLuaScript* s_pScript = NULL;
    if (!s_pScript)
    {
        FuzzQuietLog();
        s_pScript = new XLuaScript(1);
        FuzzPrepareState(*s_pScript);
    }
    return *s_pScript;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t uSize)
{
    if (uSize < 1)
        return 0;
    XLuaScript& script = Script();
    lua_State* L = script.GetLuaState();

    const char* pszInput = reinterpret_cast<const char*>(pbyData + 1);
    size_t uLen = strnlen(pszInput, uSize - 1);
    if (uLen > FORMAT_MAX)
        return 0;
    char* pszFormat = ExactCopy(pszInput, uLen);
    size_t uRest = uLen + 1 < uSize - 1 ? uSize - 1 - (uLen + 1) : 0;
    KChoices choices(pbyData + 1 + uLen + 1, uRest);

    PrepareStack(script);
    if (pbyData[0] & 1)
        FuzzRead(script, pszFormat, static_cast<int>(static_cast<int8_t>(pbyData[0]) >> 1) % 24);
    else
        FuzzPush(script, pszFormat, choices);
    lua_settop(L, 0);
    free(pszFormat);
    return 0;
}
