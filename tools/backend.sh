# Sourced by the tools/ scripts: the Lua backend to build on, from LUAHOST_LUA_BACKEND (puc, the
# default, or luajit), and the default build folder for it.
#   backend           puc or luajit
#   backend_args      the cmake arguments that select it
#   build_dir NAME    BUILD_DIR when set; else NAME on PUC Lua and NAME-luajit on LuaJIT
backend="${LUAHOST_LUA_BACKEND:-puc}"
backend_args=(-DLUAHOST_LUA_BACKEND="$backend")
build_dir() {
    if [ -n "${BUILD_DIR:-}" ]; then
        echo "$BUILD_DIR"
    elif [ "$backend" = "puc" ]; then
        echo "$1"
    else
        echo "$1-$backend"
    fi
}
