#!/usr/bin/env bash
# Builds the fault-injection configuration (the Lua allocator can be told to refuse memory) with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, and runs the fault tests beside
# the whole test suite. BUILD_DIR picks the build folder, default build-faults (build-faults-luajit
# with LUAHOST_LUA_BACKEND=luajit).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/backend.sh
build="$(build_dir build-faults)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUAHOST_FAULT_INJECTION=ON \
    -DLUAHOST_SANITIZE=ON -DLUAHOST_BUILD_TESTS=ON -DLUAHOST_BUILD_BENCH=OFF \
    -DLUAHOST_BUILD_EXAMPLES=OFF "${backend_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
