// Which Lua the tests run on. A few texts and bits that Lua itself makes differ by backend (the
// README's table of backend differences); tests that pin them expect each backend's own.
#pragma once

#include <lua.hpp>

#if defined(LUAJIT_VERSION)
const bool IS_LUAJIT = true;
#else
const bool IS_LUAJIT = false;
#endif
