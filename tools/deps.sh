#!/usr/bin/env bash
# Installs what building luahost needs from Debian's packages, when it is missing.
# As root it installs; otherwise it says in one line what to install.
#   tools/deps.sh            build and test dependencies
#   tools/deps.sh --ci       also LuaJIT and the fuzzing, benchmark and valgrind tools
# LUAHOST_LUA_BACKEND=luajit adds LuaJIT's development files.
set -euo pipefail

packages=(g++ cmake make pkg-config liblua5.1-0-dev libgtest-dev libbenchmark-dev)
if [ "${LUAHOST_LUA_BACKEND:-puc}" = "luajit" ]; then
    packages+=(libluajit-5.1-dev)
fi
if [ "${1:-}" = "--ci" ]; then
    packages+=(libluajit-5.1-dev clang libclang-rt-dev clang-format valgrind lua5.1 lua-cjson lua-mpack)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "luahost needs these Debian packages: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
