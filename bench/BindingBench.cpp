// Bound objects as scripts use them, each beside the same work written with the plain Lua C
// API in two forms: the idiomatic one (luaL_checkudata, which finds the metatable in the
// registry by name on every call) and the quicker one that compares the box's metatable with
// one kept as an upvalue. Every case runs a Lua loop of LOOP_CALLS operations per iteration.
//   Method: o:Add(1), a method with the parameter format "od" that adds to a field; the same
//     through a typed method (LuaRegisterMethod of a member function taking an int).
//   Member: o.hp = o.hp + 1, one read and one write of an integer field; the same through a
//     typed data member (LUNA_MEMBER), a typed double and a typed property (LUNA_PROPERTY).
//   New: K.new(1, 2), a constructor making a two-number object in a box Lua owns, for a class
//     deriving from KLunaBase and one bound with the builder; the plain side is a function that
//     checks two numbers and makes a userdata with its metatable.
//   Add: a + b on such objects, an operator that makes a new object; the plain side is a
//     userdata with an "__add" of the same work.
// The library cases also give the allocator requests per operation.
#include <benchmark/benchmark.h>

#include "BenchCase.h"

#include <string.h>

#include "AllocCounter.h"
#include "PlainLua.h"
#include "LuaTyped.h"
#include "Script.h"

namespace
{
const int LOOP_CALLS = 1000;
const char* const PLAIN_CLASS = "PlainObj";

const char* const SCRIPT = R"(
function Methods(o, n)
    for i = 1, n do o:Add(1) end
end
function TypedMethods(o, n)
    for i = 1, n do o:TypedAdd(1) end
end
function Members(o, n)
    for i = 1, n do o.hp = o.hp + 1 end
end
function TypedMembers(o, n)
    for i = 1, n do o.hpm = o.hpm + 1 end
end
function TypedDoubles(o, n)
    for i = 1, n do o.x = o.x + 1 end
end
function TypedProperties(o, n)
    for i = 1, n do o.hpp = o.hpp + 1 end
end
function News(K, n)
    for i = 1, n do local v = K.new(1, 2) end
end
function Adds(a, n)
    for i = 1, n do local v = a + a end
end
)";

class KBenchObj : public KLunaBase
{
    LUNA_DECLARE_CLASS(KBenchObj);

public:
    KBenchObj() : m_nHp(0) {}
    int GetHp() const { return m_nHp; }
    void SetHp(int nHp) { m_nHp = nHp; }
    // o:Add(n): the format has proved argument 2 a number.
    int LuaAdd(XLuaScript* pScript)
    {
        int nAmount = 0;
        pScript->ReadList(2, "d", &nAmount);
        m_nHp += nAmount;
        return 0;
    }
    // o:TypedAdd(n), a typed method (LuaRegisterMethod): its signature tests the argument.
    void Add(int nAmount) { m_nHp += nAmount; }

    int m_nHp;
    double m_dX = 0;
};

LUNA_CLASS_BEGIN(KBenchObj)
LUNA_DATA_INTEGER("hp", "hit points", &KBenchObj::GetHp, &KBenchObj::SetHp)
LUNA_MEMBER("hpm", "hit points, typed", &KBenchObj::m_nHp)
LUNA_MEMBER("x", "a double, typed", &KBenchObj::m_dX)
LUNA_PROPERTY("hpp", "hit points, typed accessors", &KBenchObj::GetHp, &KBenchObj::SetHp)
LUNA_FUNC("Add", "adds to hp", &KBenchObj::LuaAdd, "od", "self, amount", NULL)
LUNA_CLASS_END(KBenchObj)

// A two-number value class deriving from KLunaBase, and the same bound without it.
class KBenchVec : public KLunaBase
{
    LUNA_DECLARE_CLASS(KBenchVec);

public:
    KBenchVec(double dX, double dY) : x(dX), y(dY) {}
    KBenchVec operator+(const KBenchVec& o) const { return KBenchVec(x + o.x, y + o.y); }
    double x;
    double y;
};
LUNA_CLASS_BEGIN(KBenchVec)
LUNA_MEMBER("x", NULL, &KBenchVec::x)
LUNA_CLASS_END(KBenchVec)
} // namespace

struct KBenchPoint
{
    KBenchPoint(double dX, double dY) : x(dX), y(dY) {}
    KBenchPoint operator+(const KBenchPoint& o) const { return KBenchPoint(x + o.x, y + o.y); }
    double x;
    double y;
};
LUAHOST_CLASS(KBenchPoint);

namespace
{
const char* const PLAIN_VEC = "PlainVec";

struct KPlainVec
{
    double x;
    double y;
};

// Makes a plain vector with the metatable at upvalue 1.   [-0, +1, m]
KPlainVec* NewPlainVec(lua_State* L, double dX, double dY)
{
    KPlainVec* pVec = static_cast<KPlainVec*>(lua_newuserdata(L, sizeof(KPlainVec)));
    pVec->x = dX;
    pVec->y = dY;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_setmetatable(L, -2);
    return pVec;
}

int PlainVecNew(lua_State* L)
{
    NewPlainVec(L, luaL_checknumber(L, 1), luaL_checknumber(L, 2));
    return 1;
}

int PlainVecAdd(lua_State* L)
{
    KPlainVec* pA = static_cast<KPlainVec*>(luaL_checkudata(L, 1, PLAIN_VEC));
    KPlainVec* pB = static_cast<KPlainVec*>(luaL_checkudata(L, 2, PLAIN_VEC));
    NewPlainVec(L, pA->x + pB->x, pA->y + pB->y);
    return 1;
}

// The bound vectors of both kinds and the plain one, as the globals KBenchVec, KBenchPoint and
// PlainVec (a table with new).
void BindVectors(XLuaScript& script)
{
    KBenchVec::Register(script.GetLuaState());
    LuaClass<KBenchVec>(script).Constructor<double, double>().Operator<luahost::op::add>();
    LuaClass<KBenchPoint>(script, "KBenchPoint")
        .Constructor<double, double>()
        .Operator<luahost::op::add>();
    lua_State* L = script.GetLuaState();
    luaL_newmetatable(L, PLAIN_VEC);
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, PlainVecAdd, 1);
    lua_setfield(L, -2, "__add");
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, PlainVecNew, 1);
    lua_setfield(L, -2, "new");
    lua_setglobal(L, PLAIN_VEC);
    lua_pop(L, 1);
}

// The plain object: a full userdata holding the field.
struct KPlainObj
{
    int nHp;
};

KPlainObj* CheckByName(lua_State* L)
{
    return static_cast<KPlainObj*>(luaL_checkudata(L, 1, PLAIN_CLASS));
}

// The box's metatable against upvalue 1; raises like luaL_checkudata.
KPlainObj* CheckByUpvalue(lua_State* L)
{
    void* pvObj = lua_touserdata(L, 1);
    if (pvObj && lua_getmetatable(L, 1))
    {
        int bSame = lua_rawequal(L, -1, lua_upvalueindex(1));
        lua_settop(L, -2);
        if (bSame)
            return static_cast<KPlainObj*>(pvObj);
    }
    luaL_typerror(L, 1, PLAIN_CLASS);
    return NULL;
}

template <KPlainObj* (*Check)(lua_State*)> int PlainAddMethod(lua_State* L)
{
    KPlainObj* pObj = Check(L);
    pObj->nHp += static_cast<int>(luaL_checkinteger(L, 2));
    return 0;
}

// __index: methods from the method table at upvalue 2, the field by name.
template <KPlainObj* (*Check)(lua_State*)> int PlainIndex(lua_State* L)
{
    KPlainObj* pObj = Check(L);
    const char* pszKey = luaL_checkstring(L, 2);
    if (strcmp(pszKey, "hp") == 0)
    {
        lua_pushinteger(L, pObj->nHp);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    return 1;
}

template <KPlainObj* (*Check)(lua_State*)> int PlainNewIndex(lua_State* L)
{
    KPlainObj* pObj = Check(L);
    const char* pszKey = luaL_checkstring(L, 2);
    if (strcmp(pszKey, "hp") != 0)
        return luaL_error(L, "no field %s", pszKey);
    pObj->nHp = static_cast<int>(luaL_checkinteger(L, 3));
    return 0;
}

// Pushes a plain object whose metatable (registered under PLAIN_CLASS) is given to every
// function as upvalue 1, and the method table as upvalue 2 of __index.
template <KPlainObj* (*Check)(lua_State*)> void PushPlainObj(lua_State* L)
{
    KPlainObj* pObj = static_cast<KPlainObj*>(lua_newuserdata(L, sizeof(KPlainObj)));
    pObj->nHp = 0;
    luaL_newmetatable(L, PLAIN_CLASS);
    int nMeta = lua_gettop(L);
    lua_createtable(L, 0, 1);
    int nMethods = lua_gettop(L);
    lua_pushvalue(L, nMeta);
    lua_pushcclosure(L, &PlainAddMethod<Check>, 1);
    lua_setfield(L, nMethods, "Add");
    lua_pushvalue(L, nMeta);
    lua_pushvalue(L, nMethods);
    lua_pushcclosure(L, &PlainIndex<Check>, 2);
    lua_setfield(L, nMeta, "__index");
    lua_pushvalue(L, nMeta);
    lua_pushcclosure(L, &PlainNewIndex<Check>, 1);
    lua_setfield(L, nMeta, "__newindex");
    lua_settop(L, nMeta);
    lua_setmetatable(L, -2);
}

void DiscardLog(int, const char*, void*) {}

// Runs pszLoop(object, LOOP_CALLS) per iteration, the object pushed by pfnPush.
void RunLoop(benchmark::State& state, const char* pszLoop, void (*pfnPush)(lua_State*))
{
    SetLogSink(&DiscardLog, NULL);
    XLuaScript script(1);
    lua_State* L = script.GetLuaState();
    KBenchObj::Register(L);
    LuaRegisterMethod<KBenchObj>(script, "TypedAdd", &KBenchObj::Add);
    BindVectors(script);
    script.DoBuffer(SCRIPT, "bench");
    lua_pushcfunction(L, PlainTraceback);
    int nHandler = lua_gettop(L);
    pfnPush(L);
    int nObj = lua_gettop(L);
    KAllocCounter counter(L);
    for (auto _ : state)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, pszLoop);
        lua_pushvalue(L, nObj);
        lua_pushinteger(L, LOOP_CALLS);
        if (lua_pcall(L, 2, 0, nHandler) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    double dOps = static_cast<double>(state.iterations()) * LOOP_CALLS;
    state.SetItemsProcessed(static_cast<int64_t>(dOps));
    counter.Report(state, dOps);
    SetLogSink(NULL, NULL);
}

KBenchObj s_Obj;

void PushLib(lua_State* L)
{
    s_Obj.PushToLua(L);
}

void BM_Method_Lib(benchmark::State& state)
{
    RunLoop(state, "Methods", &PushLib);
}
LUAHOST_BENCHMARK(BM_Method_Lib);

void BM_Method_Typed(benchmark::State& state)
{
    RunLoop(state, "TypedMethods", &PushLib);
}
LUAHOST_BENCHMARK(BM_Method_Typed);

void BM_Method_PlainCheckUdata(benchmark::State& state)
{
    RunLoop(state, "Methods", &PushPlainObj<CheckByName>);
}
LUAHOST_BENCHMARK(BM_Method_PlainCheckUdata);

void BM_Method_PlainUpvalueMeta(benchmark::State& state)
{
    RunLoop(state, "Methods", &PushPlainObj<CheckByUpvalue>);
}
LUAHOST_BENCHMARK(BM_Method_PlainUpvalueMeta);

void BM_Member_Lib(benchmark::State& state)
{
    RunLoop(state, "Members", &PushLib);
}
LUAHOST_BENCHMARK(BM_Member_Lib);

void BM_Member_Typed(benchmark::State& state)
{
    RunLoop(state, "TypedMembers", &PushLib);
}
LUAHOST_BENCHMARK(BM_Member_Typed);

void BM_Member_TypedDouble(benchmark::State& state)
{
    RunLoop(state, "TypedDoubles", &PushLib);
}
LUAHOST_BENCHMARK(BM_Member_TypedDouble);

void BM_Member_TypedProperty(benchmark::State& state)
{
    RunLoop(state, "TypedProperties", &PushLib);
}
LUAHOST_BENCHMARK(BM_Member_TypedProperty);

void BM_Member_PlainCheckUdata(benchmark::State& state)
{
    RunLoop(state, "Members", &PushPlainObj<CheckByName>);
}
LUAHOST_BENCHMARK(BM_Member_PlainCheckUdata);

void BM_Member_PlainUpvalueMeta(benchmark::State& state)
{
    RunLoop(state, "Members", &PushPlainObj<CheckByUpvalue>);
}
LUAHOST_BENCHMARK(BM_Member_PlainUpvalueMeta);

void PushClassTable(lua_State* L, const char* pszName)
{
    lua_getglobal(L, pszName);
}

void PushLunaClass(lua_State* L)
{
    PushClassTable(L, "KBenchVec");
}

void PushBuilderClass(lua_State* L)
{
    PushClassTable(L, "KBenchPoint");
}

void PushPlainClass(lua_State* L)
{
    PushClassTable(L, PLAIN_VEC);
}

// One object made by the class table on top's new(1, 2), in place of the table.
template <void (*PushClass)(lua_State*)> void PushMadeVec(lua_State* L)
{
    PushClass(L);
    lua_getfield(L, -1, "new");
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    lua_call(L, 2, 1);
    lua_remove(L, -2);
}

void BM_New_Luna(benchmark::State& state)
{
    RunLoop(state, "News", &PushLunaClass);
}
LUAHOST_BENCHMARK(BM_New_Luna);

void BM_New_Builder(benchmark::State& state)
{
    RunLoop(state, "News", &PushBuilderClass);
}
LUAHOST_BENCHMARK(BM_New_Builder);

void BM_New_Plain(benchmark::State& state)
{
    RunLoop(state, "News", &PushPlainClass);
}
LUAHOST_BENCHMARK(BM_New_Plain);

void BM_Add_Luna(benchmark::State& state)
{
    RunLoop(state, "Adds", &PushMadeVec<PushLunaClass>);
}
LUAHOST_BENCHMARK(BM_Add_Luna);

void BM_Add_Builder(benchmark::State& state)
{
    RunLoop(state, "Adds", &PushMadeVec<PushBuilderClass>);
}
LUAHOST_BENCHMARK(BM_Add_Builder);

void BM_Add_Plain(benchmark::State& state)
{
    RunLoop(state, "Adds", &PushMadeVec<PushPlainClass>);
}
LUAHOST_BENCHMARK(BM_Add_Plain);
} // namespace
