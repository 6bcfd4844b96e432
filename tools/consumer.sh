#!/usr/bin/env bash
# Installs luahost into a temporary prefix, then builds and runs the small consumer project in
# tests/consumer against it twice: through find_package and through add_subdirectory.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$work/lib" -DCMAKE_BUILD_TYPE=Release -DLUAHOST_BUILD_TESTS=OFF \
    -DLUAHOST_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/lib" -j"$(nproc)" >/dev/null
cmake --install "$work/lib" >/dev/null

echo "== consumer through find_package"
cmake -S tests/consumer -B "$work/pkg" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/pkg" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib/x86_64-linux-gnu" "$work/pkg/consumer"

echo "== consumer through pkg-config"
PKG_CONFIG_PATH="$(find "$work/prefix" -name pkgconfig -type d | head -n1)"
export PKG_CONFIG_PATH
g++ -std=c++17 tests/consumer/main.cpp -o "$work/pc-consumer" $(pkg-config --cflags --libs luahost)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir luahost)" "$work/pc-consumer"

echo "== consumer through add_subdirectory"
cmake -S tests/consumer -B "$work/sub" -DLUAHOST_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/sub" -j"$(nproc)" >/dev/null
"$work/sub/consumer"
