// Translation units the typed layer must refuse: each case, selected by LUAHOST_CASE, is built
// on its own and expected not to compile; without a case the file compiles, so a refusal means
// the case itself was refused.
#include "LuaTyped.h"

namespace
{
struct KUnmapped
{
};

[[maybe_unused]] void Cases(XLuaScript& sc)
{
    (void)sc;
#if LUAHOST_CASE == 1 // an argument type without a mapping
    LuaCall(sc, "f", KUnmapped());
#elif LUAHOST_CASE == 2 // a result type without a mapping
    LuaCall<KUnmapped>(sc, "f");
#elif LUAHOST_CASE == 3 // a native parameter without a mapping
    LuaRegisterFunction(sc, "f", [](KUnmapped) {});
#elif LUAHOST_CASE == 4 // a native result without a mapping
    LuaRegisterFunction(sc, "f", [] { return KUnmapped(); });
#elif LUAHOST_CASE == 5 // a double given to "d"
    LuaCallFormat(sc, "f", 0, LUA_FORMAT("d"), 3.5);
#elif LUAHOST_CASE == 6 // a std::string given to "s"
    LuaCallFormat(sc, "f", 0, LUA_FORMAT("s"), std::string("x"));
#elif LUAHOST_CASE == 7 // a missing argument
    LuaPushFormat(sc, LUA_FORMAT("dd"), 1);
#elif LUAHOST_CASE == 8 // a read letter given the wrong pointer
    double d = 0;
    LuaReadFormat(sc, 1, LUA_FORMAT("d"), &d);
#elif LUAHOST_CASE == 9 // a call's text result that would dangle
    LuaCall<const char*>(sc, "f");
#endif
}
} // namespace
