#!/usr/bin/env bash
# Builds luahost and runs the example scene: a script group with a bound class, checked
# natives, host calls into scripts, hot reload and the serialiser, step by step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target luahost_cli
"$build/examples/luahost" run examples/scene
