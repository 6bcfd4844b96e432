// The example bindings that `luahost run` offers every script: a bound class and checked
// native functions (see SceneBindings.cpp and examples/scene/).
#pragma once

#include "Script.h"

// Registers the bound class "KHero" and the native table "Game" in the group's state.
// pszScriptDir is the folder the group loads, which Game.Reload loads again.
void RegisterSceneBindings(XLuaGroup& group, const char* pszScriptDir);
