#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) and runs each for a bounded time on
# its seed corpus. Fails on any crash, sanitizer report or broken property.
#   tools/fuzz.sh [seconds]      default 60; BUILD_DIR picks the build folder, default build-fuzz
# New inputs libFuzzer finds go to a scratch folder, so the committed corpus stays as it is; a
# crashing input is kept in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${BUILD_DIR:-build-fuzz}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLUAHOST_BUILD_FUZZ=ON \
    -DLUAHOST_BUILD_TESTS=OFF -DLUAHOST_BUILD_BENCH=OFF -DLUAHOST_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target load_value_fuzzer

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$build/fuzz/load_value_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/" "$scratch" fuzz/corpus/load_value
