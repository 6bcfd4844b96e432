#!/usr/bin/env bash
# Builds luahost and runs every test. Extra arguments go to cmake's configure step, e.g.
#   tools/test.sh -DLUAHOST_SANITIZE=ON      (BUILD_DIR picks the build folder, default build)
# LUAHOST_LUA_BACKEND=luajit builds on LuaJIT 2.1 (default build folder build-luajit).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/backend.sh
bash tools/deps.sh
build="$(build_dir build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUAHOST_BUILD_TESTS=ON "${backend_args[@]}" \
    "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
