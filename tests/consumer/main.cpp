// Runs one script through the library and checks the value it computed.
#include <stdio.h>

#include "Script.h"

int main()
{
    XLuaScript script(1);
    if (!script.DoBuffer("answer = 6 * 7", "consumer"))
        return 1;
    lua_State* L = script.GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "answer");
    int nAnswer = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    printf("consumer: answer = %d\n", nAnswer);
    return nAnswer == 42 ? 0 : 1;
}
