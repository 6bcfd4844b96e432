#!/usr/bin/env bash
# Builds the library and the tests with ThreadSanitizer and runs the test suite: the test of
# eight groups on eight threads checks that states share nothing unguarded, and that the shared
# log sink and SetOutFormat's texts are only read while the threads run. Lua itself is Debian's
# uninstrumented build; its states share no mutable data.
#   LUAHOST_THREAD_CALLS   calls per thread in that test (default there: 1000000)
#   BUILD_DIR              build folder, default build-tsan (build-tsan-luajit on LuaJIT)
#   LUAHOST_LUA_BACKEND    puc (default) or luajit
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/backend.sh
build="$(build_dir build-tsan)"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUAHOST_BUILD_TESTS=ON \
    -DLUAHOST_BUILD_BENCH=OFF -DLUAHOST_BUILD_EXAMPLES=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" "${backend_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
