#!/usr/bin/env bash
# Counts with callgrind the machine instructions one operation of each benchmark case takes, for
# the library and for its plain baseline of the same run (the plain Lua C API doing the same
# checked work, or the other module), and prints them as a Markdown table with their ratio.
# Instruction counts do not move with the load of a shared machine, as times do.
#
# Each case runs twice under callgrind, at two fixed iteration counts (LUAHOST_BENCH_ITERATIONS,
# bench/BenchCase.h), collecting only inside the case's function; the difference of the two
# counts divided by the operations in between is the cost of one operation, without the case's
# setup. A loop case makes 1000 operations per iteration; the load cases make a new state per
# iteration on both sides, which their figures include.
#   tools/callgrind.sh                  every case, in build-release
#   FILTER=Native tools/callgrind.sh    only the rows whose text or cases match (grep -E)
# LUAHOST_LUA_BACKEND=luajit counts on LuaJIT (in build-release-luajit). JOBS (default 4) limits
# the build's parallel jobs and the callgrind runs made at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
source tools/backend.sh
build="$(build_dir build-release)"
jobs="${JOBS:-4}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUAHOST_BUILD_BENCH=ON \
    -DLUAHOST_BUILD_TESTS=OFF -DLUAHOST_BUILD_EXAMPLES=OFF "${backend_args[@]}" >/dev/null
cmake --build "$build" -j"$jobs" --target luahost_bench >/dev/null
bench="$build/bench/luahost_bench"

# Each line: case|library benchmark|baseline benchmark|iterations of the first count (the second
# makes three times as many)|operations per iteration.
rows="$(
    cat <<'ROWS'
host call `add(1, 2)` typed, `LuaCall<int>`, vs `lua_pcall` with a traceback handler pushed per call|BM_TypedHostCall_Typed|BM_HostCall_Plain|1000|1
host call through a kept `XLuaRef`, vs the same|BM_TypedHostCall_Handle|BM_HostCall_Plain|1000|1
host call format, `CallGlobalFunction` + `ReadList`, vs the same|BM_HostCall_Lib|BM_HostCall_Plain|1000|1
checked native `f(i, i)` typed, vs `luaL_checknumber` twice|BM_NativeCall_Typed|BM_NativeCall_Plain|1|1000
checked native `f(i, i)` format, body reads with `ReadList`, vs the same|BM_NativeCall_Lib|BM_NativeCall_Plain|1|1000
checked native `f(i, i)` format, body reads the stack, vs the same|BM_NativeCall_LibDirectReads|BM_NativeCall_Plain|1|1000
table native `T.f(i, i)` typed, vs the same plain|BM_NativeCallInTable_Typed|BM_NativeCallInTable_Plain|1|1000
table native `T.f(i, i)` format, `ReadList`, vs the same plain|BM_NativeCallInTable_Lib|BM_NativeCallInTable_Plain|1|1000
table native `T.f(i, i)` format, body reads the stack, vs the same plain|BM_NativeCallInTable_LibDirectReads|BM_NativeCallInTable_Plain|1|1000
member `o.hp = o.hp + 1` format (`LUNA_DATA_INTEGER`), vs `luaL_checkudata`|BM_Member_Lib|BM_Member_PlainCheckUdata|1|1000
member `o.hpm = o.hpm + 1` typed (`LUNA_MEMBER`), vs the same|BM_Member_Typed|BM_Member_PlainCheckUdata|1|1000
member, plain metatable check against an upvalue, vs the same|BM_Member_PlainUpvalueMeta|BM_Member_PlainCheckUdata|1|1000
method `o:Add(1)` format (`LUNA_FUNC`), vs `luaL_checkudata` + `luaL_checkinteger`|BM_Method_Lib|BM_Method_PlainCheckUdata|1|1000
method `o:TypedAdd(1)` typed (`LuaRegisterMethod`), vs the same|BM_Method_Typed|BM_Method_PlainCheckUdata|1|1000
method, plain metatable check against an upvalue, vs the same|BM_Method_PlainUpvalueMeta|BM_Method_PlainCheckUdata|1|1000
method `u:TypedAdd(i)` typed, vs `luaL_checkudata` + `luaL_checknumber`|BM_TypedMethodCall_Typed|BM_TypedMethodCall_Plain|1|1000
method `u:FormatAdd(i)` format, vs the same|BM_TypedMethodCall_Format|BM_TypedMethodCall_Plain|1|1000
encode a 100-value table, vs lua-cjson|BM_Encode_Luahost|BM_Encode_Cjson|100|1
decode the same table, vs lua-cjson|BM_Decode_Luahost|BM_Decode_Cjson|100|1
load 200 files, each in its own environment: `LoadScript`, vs `luaL_loadfile` + `setfenv` + `lua_pcall`|BM_LoadFiles_LoadScript|BM_LoadFiles_Plain|1|1
load 200 files: `LoadScriptInDirectory`, vs the same|BM_LoadFiles_LoadScriptInDirectory|BM_LoadFiles_Plain|1|1
ROWS
)"
if [ -n "${FILTER:-}" ]; then
    rows="$(grep -E -- "$FILTER" <<<"$rows" || true)"
fi

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# The instructions of one case at a fixed iteration count: callgrind's total of what it
# collected inside the case's function.
count() {
    local name="$1" iterations="$2" file="$out/$1.$2"
    LUAHOST_BENCH_ITERATIONS="$iterations" valgrind --tool=callgrind --callgrind-out-file="$file" \
        "--toggle-collect=*$name(*" "$bench" --benchmark_filter="^$name(/|\$)" >/dev/null 2>&1
    awk '/^totals:/ { print $2; exit }' "$file" >"$file.total"
}
export -f count
export out bench

# Every case once per row it appears in is enough: the runs, deduplicated, in parallel.
awk -F'|' '{ print $2, $4; print $2, $4 * 3; print $3, $4; print $3, $4 * 3 }' <<<"$rows" |
    sort -u | xargs -P "$jobs" -n 2 bash -c 'count "$0" "$1"'

lua_version="Lua $(pkg-config --modversion lua5.1)"
[ "$backend" = "luajit" ] && lua_version="LuaJIT $(pkg-config --modversion luajit)"
echo "machine instructions per operation (callgrind), $lua_version, Release build"
echo
echo "| case | library | baseline | ratio |"
echo "|---|---:|---:|---:|"
while IFS='|' read -r label lib base low per; do
    high=$((low * 3))
    per_op() {
        local a b
        a="$(cat "$out/$1.$low.total" 2>/dev/null || true)"
        b="$(cat "$out/$1.$high.total" 2>/dev/null || true)"
        [ -n "$a" ] && [ -n "$b" ] || return 0
        awk -v a="$a" -v b="$b" -v n="$(((high - low) * per))" 'BEGIN { printf "%.0f", (b - a) / n }'
    }
    l="$(per_op "$lib")"
    b="$(per_op "$base")"
    if [ -z "$l" ] || [ -z "$b" ] || [ "$b" -le 0 ]; then
        echo "| $label | ${l:-skipped} | ${b:-skipped} | |"
        continue
    fi
    awk -v label="$label" -v l="$l" -v b="$b" \
        'BEGIN { printf "| %s | %d | %d | %.2f |\n", label, l, b, l / b }'
done <<<"$rows"
