#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) and runs each, one after another,
# for a bounded time on its seed corpus fuzz/corpus/<name> (the target's name without
# "_fuzzer"). Fails on the first crash, sanitizer report, timeout or broken property.
#   tools/fuzz.sh [seconds]      seconds per target, default 60; BUILD_DIR picks the build
#                                folder, default build-fuzz (build-fuzz-luajit with
#                                LUAHOST_LUA_BACKEND=luajit)
# New inputs libFuzzer finds go to a scratch folder, so the committed corpus stays as it is; a
# crashing input is kept in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
source tools/backend.sh
build="$(build_dir build-fuzz)"
targets=(load_value arg_list global_path script script_debug group script_safe script_deadline)
# FUZZ_TARGETS="script_safe" runs only the named ones.
if [[ -n "${FUZZ_TARGETS:-}" ]]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLUAHOST_BUILD_FUZZ=ON \
    -DLUAHOST_BUILD_TESTS=OFF -DLUAHOST_BUILD_BENCH=OFF -DLUAHOST_BUILD_EXAMPLES=OFF \
    "${backend_args[@]}" >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzzer}"

# LuaJIT (GC64) keeps pointers to its objects tagged in the high bits of its values, which
# LeakSanitizer does not take for pointers: the state a target keeps across inputs shows as
# leaking, during the run and at its end. On LuaJIT the fuzzers run without leak detection; the
# PUC Lua run keeps it.
leak_args=()
if [ "$backend" = "luajit" ]; then
    leak_args=(-detect_leaks=0)
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for name in "${targets[@]}"; do
    echo "== ${name}_fuzzer for ${seconds}s"
    mkdir -p "$scratch/$name"
    # -timeout: an input that runs for minutes is a finding too (the script target bounds each
    # run to well below a second; deep values of the serialiser's target can take seconds).
    # The outer timeout ends a run that hangs in a way libFuzzer does not see. Absolute artifact
    # path: the group target works in a folder of its own while it runs.
    # With the debug library a script can take the finaliser away from a box by copy, which
    # leaks the copy's memory: the library cannot prevent that, and the debug target does not
    # count it (its own default options say so, which an ASAN_OPTIONS from outside overrides).
    target_leak_args=("${leak_args[@]}")
    target_asan="${ASAN_OPTIONS:-}"
    if [ "$name" = "script_debug" ]; then
        target_leak_args=(-detect_leaks=0)
        target_asan="${target_asan:+$target_asan:}detect_leaks=0"
    fi
    ASAN_OPTIONS="$target_asan" timeout $((seconds + 300)) "$build/fuzz/${name}_fuzzer" \
        -max_total_time="$seconds" -timeout=120 -print_final_stats=1 "${target_leak_args[@]}" \
        -artifact_prefix="$(cd "$build" && pwd)/${name}-" "$scratch/$name" "fuzz/corpus/$name"
done
