// Runs one script through the library and checks the value it computed, once through the format
// API and once through the typed layer's installed headers.
#include <stdio.h>

#include "LuaTyped.h"
#include "Script.h"

int main()
{
    XLuaScript script(1);
    if (!script.DoBuffer("answer = 6 * 7 function Twice(n) return Mul(n, 2) end", "consumer"))
        return 1;
    lua_State* L = script.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "answer");
    int nAnswer = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    printf("consumer: answer = %d\n", nAnswer);

    LuaRegisterFunction(script, "Mul", [](int a, int b) { return a * b; });
    std::optional<int> nTwice = LuaCall<int>(script, "Twice", 21);
    printf("consumer: typed answer = %d\n", nTwice ? *nTwice : 0);
    return nAnswer == 42 && nTwice == 42 ? 0 : 1;
}
