// Compiling chunks for scripts, in pieces that charge the budget, without precompiled chunks
// where the scripts are untrusted.
#include "sandbox/ChunkLoad.h"

#include "core/CallDepth.h"
#include "sandbox/ScriptWork.h"
#include "core/StateBlock.h"

namespace luahost
{
namespace
{
// The most of a text the parser gets at once: it parses a piece without a look at the budget.
const size_t PIECE_MAX = 16 * 1024;

// Whether a chunk's first byte makes Lua read it as a precompiled one. Both loaders decide on
// the first byte alone (LuaJIT refuses bytecode behind a "#" line or a byte-order mark).
bool is_binary(const char* pcChunk, size_t uSize)
{
    return uSize > 0 && pcChunk[0] == LUA_SIGNATURE[0];
}

// Hands the parser at most PIECE_MAX bytes of what is left, charged.
const char* next_piece(script_work& work, const char** ppcLeft, size_t* puLeft, size_t* puSize)
{
    size_t uPiece = *puLeft < PIECE_MAX ? *puLeft : PIECE_MAX;
    const char* pcPiece = *ppcLeft;
    *ppcLeft += uPiece;
    *puLeft -= uPiece;
    *puSize = uPiece;
    if (uPiece)
        add_work_bytes(work, uPiece);
    return uPiece ? pcPiece : NULL;
}

struct buffer_reader
{
    script_work work;
    const char* pcLeft;
    size_t uLeft;
};

const char* read_buffer(lua_State*, void* pvReader, size_t* puSize)
{
    buffer_reader* pReader = static_cast<buffer_reader*>(pvReader);
    return next_piece(pReader->work, &pReader->pcLeft, &pReader->uLeft, puSize);
}

// The reader of load: the script's function gives the pieces, each handed on in parts; the
// first byte decides whether the chunk is source text.
struct function_reader
{
    script_work work;
    int bStarted;
    int bRefuseBinary;
    const char* pcLeft;
    size_t uLeft;
};

const char* read_function(lua_State* L, void* pvReader, size_t* puSize)
{
    function_reader* pReader = static_cast<function_reader*>(pvReader);
    if (pReader->uLeft)
        return next_piece(pReader->work, &pReader->pcLeft, &pReader->uLeft, puSize);
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1))
    {
        *puSize = 0;
        return NULL;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, 3); // the reserved slot keeps the piece alive while it is parsed
    pReader->pcLeft = lua_tolstring(L, 3, &pReader->uLeft);
    if (!pReader->bStarted && pReader->uLeft > 0)
    {
        pReader->bStarted = 1;
        if (pReader->bRefuseBinary && is_binary(pReader->pcLeft, pReader->uLeft))
            luaL_error(L, "%s", binary_chunk_refused);
    }
    return next_piece(pReader->work, &pReader->pcLeft, &pReader->uLeft, puSize);
}

// load's and loadstring's results: the function, or nil and the message.
int load_result(lua_State* L, int nStatus)
{
    if (nStatus == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}
} // namespace

void keep_refusal_message(lua_State* L)
{
    lua_pushstring(L, binary_chunk_refused);
    lua_pushboolean(L, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

int refuses_binary_chunks(lua_State* L)
{
    const KStateBlock* pBlock = StateBlockOf(L);
    return pBlock && pBlock->bUntrusted;
}

int load_chunk(lua_State* L, const char* pcChunk, size_t uSize, const char* pszName)
{
    if (is_binary(pcChunk, uSize) && refuses_binary_chunks(L))
    {
        // The message is kept in the registry since the state opened: pushing it allocates
        // nothing, so the refusal cannot fail outside a protected call.
        lua_pushstring(L, binary_chunk_refused);
        return LUA_ERRSYNTAX;
    }
    buffer_reader reader = {work_for(L), pcChunk, uSize};
    return lua_load(L, read_buffer, &reader, pszName);
}

int charged_load(lua_State* L)
{
    const char* pszName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);
    function_reader reader = {work_for(L), 0, refuses_binary_chunks(L), NULL, 0};
    LUAHOST_ENTER_NATIVE(L);
    int nStatus = lua_load(L, read_function, &reader, pszName);
    LUAHOST_LEAVE_NATIVE(L);
    return load_result(L, nStatus);
}

int charged_loadstring(lua_State* L)
{
    size_t uSize = 0;
    const char* pcText = luaL_checklstring(L, 1, &uSize);
    const char* pszName = luaL_optstring(L, 2, pcText);
    return load_result(L, load_chunk(L, pcText, uSize, pszName));
}
} // namespace luahost
