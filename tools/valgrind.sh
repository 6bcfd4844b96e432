#!/usr/bin/env bash
# Builds the tests without sanitizers and runs the whole suite once under valgrind's memcheck:
# any invalid access, use of uninitialised memory or leak fails the run. The thread test makes
# fewer calls here (LUAHOST_THREAD_CALLS, default 20000 in this script): valgrind runs one
# thread at a time, and the million calls are made by the normal and ThreadSanitizer runs.
# On LuaJIT states are opened on the C library's allocator, which memcheck sees (LuaJIT's own
# hides Lua's memory from it). The run ends after LUAHOST_VALGRIND_TIMEOUT seconds (default 1500) at most.
#   BUILD_DIR picks the build folder, default build-valgrind (build-valgrind-luajit on LuaJIT);
#   LUAHOST_LUA_BACKEND picks the backend, puc (default) or luajit.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/backend.sh
build="$(build_dir build-valgrind)"
export LUAHOST_THREAD_CALLS="${LUAHOST_THREAD_CALLS:-20000}"

# On PUC Lua the system allocator is Lua's own: the configuration is tools/test.sh's, so CI runs
# memcheck on that build (BUILD_DIR=build).
allocator_args=()
if [ "$backend" = "luajit" ]; then
    allocator_args=(-DLUAHOST_SYSTEM_ALLOCATOR=ON)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUAHOST_BUILD_TESTS=ON \
    "${backend_args[@]}" "${allocator_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target luahost_tests
# Tests whose next call must fit a time limit after a deadline stop scale that limit by this.
export LUAHOST_TIME_SCALE="${LUAHOST_TIME_SCALE:-10}"
timeout "${LUAHOST_VALGRIND_TIMEOUT:-1500}" valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --quiet \
    --suppressions=tools/valgrind.supp \
    "$build/tests/luahost_tests" --gtest_brief=1
