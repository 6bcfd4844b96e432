#!/usr/bin/env bash
# Builds luahost and runs every test. Extra arguments go to cmake's configure step, e.g.
#   tools/test.sh -DLUAHOST_SANITIZE=ON      (BUILD_DIR picks the build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUAHOST_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
