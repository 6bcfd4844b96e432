#!/usr/bin/env bash
# Builds luahost and runs the example host on the bundled example scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target run_script
"$build/examples/run_script" examples/hello.lua
echo "-- a failing script: the error is logged with its traceback"
if "$build/examples/run_script" examples/broken.lua; then
    echo "examples/broken.lua was expected to fail" >&2
    exit 1
fi
