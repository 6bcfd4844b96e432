// Encoding and decoding a representative table (50 small integers in the array part, 40 string
// keys with short string values, a nested table of 10 fractional numbers) with the value
// serialiser, beside the same table done by lua-cjson and lua-mpack (loaded with `require` from
// Lua's default module path; a missing module skips its cases) and beside a plain Lua C API
// walk (encode) and build (decode) of the same table, which bound what any encoder can reach.
#include <benchmark/benchmark.h>

#include "BenchCase.h"

#include <stdio.h>
#include <string>
#include <vector>

#include "Script.h"

namespace
{
const char* const TABLE_CHUNK = "local t = {}\n"
                                "for i = 1, 50 do t[i] = i % 100 end\n"
                                "for i = 1, 40 do t['key' .. i] = 'value' .. i end\n"
                                "local f = {}\n"
                                "for i = 1, 10 do f[i] = i + 0.25 end\n"
                                "t.fractions = f\n"
                                "return t";

void DiscardLog(int, const char*, void*) {}

// A state with the table at index 1.
struct KBench
{
    KBench() : script(1), L(script.GetLuaState())
    {
        SetLogSink(&DiscardLog, NULL);
        luaL_dostring(L, TABLE_CHUNK);
    }
    ~KBench() { SetLogSink(NULL, NULL); }

    XLuaScript script;
    lua_State* L;
};

// Pushes module.function; false (with the reason in strError) when the module cannot be loaded.
bool PushModuleFunction(lua_State* L, const char* pszModule, const char* pszFunction,
                        std::string& strError)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "require");
    lua_pushstring(L, pszModule);
    if (lua_pcall(L, 1, 1, 0) != 0)
    {
        strError = std::string(pszModule) + " not installed, skipped: " + lua_tostring(L, -1);
        lua_settop(L, -2);
        return false;
    }
    lua_getfield(L, -1, pszFunction);
    lua_remove(L, -2);
    return true;
}

// Calls the function at nFunc with the value at nArg; leaves the result on top.
void CallOne(lua_State* L, int nFunc, int nArg)
{
    lua_pushvalue(L, nFunc);
    lua_pushvalue(L, nArg);
    lua_call(L, 1, 1);
}

void SetCounters(benchmark::State& state, size_t uEncoded)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(uEncoded));
    // A label, not a counter: the CSV output wants the same counters in every case.
    char szLabel[32];
    snprintf(szLabel, sizeof(szLabel), "encoded_bytes=%zu", uEncoded);
    state.SetLabel(szLabel);
}

void BM_Encode_Luahost(benchmark::State& state)
{
    KBench b;
    unsigned char abyBuf[4096];
    int nLen = 0;
    for (auto _ : state)
    {
        nLen = b.script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), 1);
        benchmark::DoNotOptimize(abyBuf);
    }
    if (nLen <= 0)
        state.SkipWithError("SaveValue2Buffer failed");
    SetCounters(state, static_cast<size_t>(nLen));
}

void EncodeWithModule(benchmark::State& state, const char* pszModule, const char* pszFunction)
{
    KBench b;
    std::string strError;
    if (!PushModuleFunction(b.L, pszModule, pszFunction, strError))
    {
        state.SkipWithError(strError.c_str());
        return;
    }
    size_t uLen = 0;
    for (auto _ : state)
    {
        CallOne(b.L, 2, 1);
        uLen = lua_objlen(b.L, -1);
        lua_settop(b.L, 2);
    }
    SetCounters(state, uLen);
}

void BM_Encode_Cjson(benchmark::State& state)
{
    EncodeWithModule(state, "cjson", "encode");
}

void BM_Encode_Mpack(benchmark::State& state)
{
    EncodeWithModule(state, "mpack", "pack");
}

// Visits every key and value and reads it, as an encoder must, and writes nothing.
size_t Walk(lua_State* L, int nTable)
{
    size_t uSeen = 0;
    size_t uLen = 0;
    lua_pushnil(L);
    while (lua_next(L, nTable))
    {
        for (int i = -2; i <= -1; i++)
        {
            switch (lua_type(L, i))
            {
            case LUA_TNUMBER: uSeen += static_cast<size_t>(lua_tonumber(L, i)); break;
            case LUA_TSTRING: uSeen += lua_tolstring(L, i, &uLen) != NULL ? uLen : 0; break;
            case LUA_TTABLE: uSeen += Walk(L, lua_gettop(L) + i + 1); break;
            }
        }
        lua_settop(L, -2);
    }
    return uSeen;
}

void BM_Encode_LuaApiWalk(benchmark::State& state)
{
    KBench b;
    unsigned char abyBuf[4096];
    int nLen = b.script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Walk(b.L, 1));
    SetCounters(state, static_cast<size_t>(nLen));
}

void BM_Decode_Luahost(benchmark::State& state)
{
    KBench b;
    unsigned char abyBuf[4096];
    int nLen = b.script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), 1);
    for (auto _ : state)
    {
        if (!b.script.LoadBuffer2Value(abyBuf, nLen))
            state.SkipWithError("LoadBuffer2Value failed");
        lua_settop(b.L, 1);
    }
    SetCounters(state, static_cast<size_t>(nLen));
}

void DecodeWithModule(benchmark::State& state, const char* pszModule, const char* pszEncode,
                      const char* pszDecode)
{
    KBench b;
    std::string strError;
    if (!PushModuleFunction(b.L, pszModule, pszEncode, strError) ||
        !PushModuleFunction(b.L, pszModule, pszDecode, strError))
    {
        state.SkipWithError(strError.c_str());
        return;
    }
    CallOne(b.L, 2, 1); // the encoded text at index 4
    size_t uLen = lua_objlen(b.L, 4);
    for (auto _ : state)
    {
        CallOne(b.L, 3, 4);
        lua_settop(b.L, 4);
    }
    SetCounters(state, uLen);
}

void BM_Decode_Cjson(benchmark::State& state)
{
    DecodeWithModule(state, "cjson", "encode", "decode");
}

void BM_Decode_Mpack(benchmark::State& state)
{
    DecodeWithModule(state, "mpack", "pack", "unpack");
}

// Builds the same table from C data, as a decoder must, parsing nothing.
void BM_Decode_LuaApiBuild(benchmark::State& state)
{
    KBench b;
    unsigned char abyBuf[4096];
    int nLen = b.script.SaveValue2Buffer(abyBuf, sizeof(abyBuf), 1);
    std::vector<std::string> vecKeys, vecValues;
    char szText[32];
    for (int i = 1; i <= 40; i++)
    {
        snprintf(szText, sizeof(szText), "key%d", i);
        vecKeys.push_back(szText);
        snprintf(szText, sizeof(szText), "value%d", i);
        vecValues.push_back(szText);
    }
    lua_State* L = b.L;
    for (auto _ : state)
    {
        lua_createtable(L, 0, 0);
        for (int i = 1; i <= 50; i++)
        {
            lua_pushnumber(L, i % 100);
            lua_rawseti(L, -2, i);
        }
        for (int i = 0; i < 40; i++)
        {
            lua_pushlstring(L, vecKeys[i].data(), vecKeys[i].size());
            lua_pushlstring(L, vecValues[i].data(), vecValues[i].size());
            lua_rawset(L, -3);
        }
        lua_pushlstring(L, "fractions", 9);
        lua_createtable(L, 0, 0);
        for (int i = 1; i <= 10; i++)
        {
            lua_pushnumber(L, i + 0.25);
            lua_rawseti(L, -2, i);
        }
        lua_rawset(L, -3);
        lua_settop(L, 1);
    }
    SetCounters(state, static_cast<size_t>(nLen));
}
} // namespace

LUAHOST_BENCHMARK(BM_Encode_Luahost);
LUAHOST_BENCHMARK(BM_Encode_Cjson);
LUAHOST_BENCHMARK(BM_Encode_Mpack);
LUAHOST_BENCHMARK(BM_Encode_LuaApiWalk);
LUAHOST_BENCHMARK(BM_Decode_Luahost);
LUAHOST_BENCHMARK(BM_Decode_Cjson);
LUAHOST_BENCHMARK(BM_Decode_Mpack);
LUAHOST_BENCHMARK(BM_Decode_LuaApiBuild);
