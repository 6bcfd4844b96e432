#!/usr/bin/env bash
# Installs luahost into a temporary prefix and moves the installed tree elsewhere, then builds
# and runs, without LD_LIBRARY_PATH: the consumer project in tests/consumer through
# find_package, the same program through pkg-config, and the installed luahost command. Last,
# the consumer project with luahost added by add_subdirectory. LUAHOST_LUA_BACKEND picks the
# backend, puc (default) or luajit.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/backend.sh
root="$(pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$work/lib" -DCMAKE_BUILD_TYPE=Release -DLUAHOST_BUILD_TESTS=OFF \
    -DLUAHOST_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$work/first" "${backend_args[@]}" >/dev/null
cmake --build "$work/lib" -j"$(nproc)" >/dev/null
cmake --install "$work/lib" >/dev/null
# Nothing may point at the prefix the tree was installed to.
mv "$work/first" "$work/prefix"
prefix="$work/prefix"

echo "== consumer through find_package ($backend)"
cmake -S tests/consumer -B "$work/pkg" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/pkg" >/dev/null
"$work/pkg/consumer"

echo "== consumer through pkg-config"
PKG_CONFIG_PATH="$(find "$prefix" -name pkgconfig -type d | head -n1)"
export PKG_CONFIG_PATH
libdir="$(pkg-config --variable=libdir luahost)"
case "$libdir" in
"$prefix"/*) ;;
*) echo "luahost.pc names libdir '$libdir', outside the moved prefix" >&2; exit 1 ;;
esac
# The consumer's own RPATH finds the library; <luahost/Script.h> and "Script.h" both work.
sed 's|#include "Script.h"|#include <luahost/Script.h>|' tests/consumer/main.cpp >"$work/main.cpp"
for source in tests/consumer/main.cpp "$work/main.cpp"; do
    g++ -std=c++17 "$source" -o "$work/pc-consumer" $(pkg-config --cflags --libs luahost) \
        -Wl,-rpath,"$libdir"
    "$work/pc-consumer"
done

echo "== the installed luahost command"
printf 'function main() return 6 * 7 end\n' >"$work/answer.lua"
result="$(env -u LD_LIBRARY_PATH "$prefix/bin/luahost" run "$work/answer.lua")"
[ "$result" = "42" ] || { echo "luahost run printed '$result', not 42" >&2; exit 1; }
echo "luahost run: $result"

echo "== consumer through add_subdirectory"
cmake -S tests/consumer -B "$work/sub" -DLUAHOST_SOURCE_DIR="$root" \
    -DLUAHOST_LUA_BACKEND="$backend" >/dev/null
cmake --build "$work/sub" -j"$(nproc)" >/dev/null
"$work/sub/consumer"
