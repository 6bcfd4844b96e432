#!/usr/bin/env bash
# Builds luahost in Release, runs the benchmark RUNS times pinned to one core and prints, for
# every case, the ratio of the library's time to the plain Lua C API's (or the other module's)
# time measured in the same run: the median over the runs and the range from the lowest to the
# highest. Within a run every case is repeated REPS times and its fastest repetition counts,
# which keeps out most of the noise of a busy machine. Then the allocator requests per operation
# of the library's cases. The tables are in Markdown, as the README shows them. On a machine
# shared with other work, times move however the run is pinned: tools/callgrind.sh counts
# instructions, which do not.
#   tools/bench.sh                  5 runs in build-release, on the last core
#   RUNS=9 REPS=5 tools/bench.sh    more runs and repetitions; BUILD_DIR picks the build folder
#   FILTER=Method tools/bench.sh    only the cases whose name matches (a Google Benchmark regex)
#   CPU=3 tools/bench.sh            the core the runs are pinned to (taskset)
# JOBS (default 4) limits the build's parallel jobs. LUAHOST_LUA_BACKEND=luajit measures on LuaJIT
# (in build-release-luajit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
source tools/backend.sh
build="$(build_dir build-release)"
runs="${RUNS:-5}"
reps="${REPS:-3}"
filter="${FILTER:--Threads}"
cpu="${CPU:-$(($(nproc) - 1))}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUAHOST_BUILD_BENCH=ON \
    -DLUAHOST_BUILD_TESTS=OFF -DLUAHOST_BUILD_EXAMPLES=OFF "${backend_args[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target luahost_bench >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for ((r = 1; r <= runs; r++)); do
    echo "run $r of $runs" >&2
    taskset -c "$cpu" "$build/bench/luahost_bench" --benchmark_filter="$filter" --benchmark_format=csv \
        --benchmark_repetitions="$reps" \
        >"$out/run$r.csv" 2>/dev/null
done

# Each line: case|library benchmark|baseline benchmark|goal (text; empty for none).
cat >"$out/ratios" <<'ROWS'
host calls `add(1, 2)` typed, `LuaCall<int>`, vs `lua_pcall` with a traceback handler pushed per call|BM_TypedHostCall_Typed|BM_HostCall_Plain|<= 1.05
host calls `add(1, 2)` format, `CallGlobalFunction` + `ReadList`, vs the same|BM_HostCall_Lib|BM_HostCall_Plain|<= 1.2
host call through a kept `XLuaRef` vs the same|BM_TypedHostCall_Handle|BM_HostCall_Plain|
host call format vs `lua_pcall` with one handler kept on the stack|BM_HostCall_Lib|BM_HostCall_PlainKeptHandler|
checked native `f(i, i)` typed vs `luaL_checknumber` twice|BM_NativeCall_Typed|BM_NativeCall_Plain|<= 1.15
checked native `f(i, i)` format, body reads with ReadList, vs the same|BM_NativeCall_Lib|BM_NativeCall_Plain|<= 1.5
checked native `f(i, i)` format, body reads the stack directly, vs the same|BM_NativeCall_LibDirectReads|BM_NativeCall_Plain|
table native `T.f(i, i)` typed vs the same plain|BM_NativeCallInTable_Typed|BM_NativeCallInTable_Plain|<= 1.1
table native `T.f(i, i)` format, ReadList, vs the same plain|BM_NativeCallInTable_Lib|BM_NativeCallInTable_Plain|<= 1.4
table native `T.f(i, i)` format, direct reads, vs the same plain|BM_NativeCallInTable_LibDirectReads|BM_NativeCallInTable_Plain|
member `o.hp = o.hp + 1` format vs `luaL_checkudata`|BM_Member_Lib|BM_Member_PlainCheckUdata|<= 0.85
member `o.hpm = o.hpm + 1` typed (LUNA_MEMBER) vs the same|BM_Member_Typed|BM_Member_PlainCheckUdata|<= 0.85
member: a plain metatable check against an upvalue vs the same|BM_Member_PlainUpvalueMeta|BM_Member_PlainCheckUdata|
typed double member `o.x = o.x + 1` vs the format member|BM_Member_TypedDouble|BM_Member_Lib|
typed property (LUNA_PROPERTY) vs the format member|BM_Member_TypedProperty|BM_Member_Lib|
method `o:Add(1)` format (LUNA_FUNC) vs `luaL_checkudata` + `luaL_checkinteger`|BM_Method_Lib|BM_Method_PlainCheckUdata|<= 0.9
method `o:TypedAdd(1)` typed vs the same|BM_Method_Typed|BM_Method_PlainCheckUdata|<= 0.55
method: a plain metatable check against an upvalue vs the same|BM_Method_PlainUpvalueMeta|BM_Method_PlainCheckUdata|
typed method `u:TypedAdd(i)` vs a LUNA_FUNC method|BM_TypedMethodCall_Typed|BM_TypedMethodCall_Format|
typed native `F.TypedAdd(i, 2)` vs a checked native|BM_TypedNativeCall_Typed|BM_TypedNativeCall_Format|
typed host call vs `CallGlobalFunction` + `ReadList`|BM_TypedHostCall_Typed|BM_HostCall_Lib|
encode a 100-value table vs lua-cjson|BM_Encode_Luahost|BM_Encode_Cjson|<= 0.15
encode vs its floor, a plain C API walk of the table|BM_Encode_Luahost|BM_Encode_LuaApiWalk|
a `std::vector<double>` of 100 values to a table and back through its trait vs the plain C API loop|BM_TypedVector_Typed|BM_TypedVector_Plain|
constructor `K.new(1, 2)` of a class deriving from KLunaBase vs a plain `new` making a userdata|BM_New_Luna|BM_New_Plain|
constructor `K.new(1, 2)` of a class bound with the builder vs the same plain `new`|BM_New_Builder|BM_New_Plain|
operator `a + b` making a new object, class deriving from KLunaBase, vs a plain userdata's `__add`|BM_Add_Luna|BM_Add_Plain|
operator `a + b` of a class bound with the builder vs the same plain `__add`|BM_Add_Builder|BM_Add_Plain|
encode vs lua-mpack|BM_Encode_Luahost|BM_Encode_Mpack|
decode the same table vs lua-cjson|BM_Decode_Luahost|BM_Decode_Cjson|<= 0.45
decode vs its floor, a plain C API build of the table|BM_Decode_Luahost|BM_Decode_LuaApiBuild|
decode vs lua-mpack|BM_Decode_Luahost|BM_Decode_Mpack|
load 200 files, each in its own environment: `LoadScriptInDirectory` vs `luaL_loadfile` + `setfenv` + `lua_pcall`|BM_LoadFiles_LoadScriptInDirectory|BM_LoadFiles_Plain|<= 1.05
load 200 files: `LoadScript` vs the same plain load|BM_LoadFiles_LoadScript|BM_LoadFiles_Plain|<= 1.05
string and table calls on short texts under a time budget (their work charged) vs a plain state|BM_ChargedStrings_LibTimeBudget|BM_ChargedStrings_Plain|
the same under a time budget vs the library without limits|BM_ChargedStrings_LibTimeBudget|BM_ChargedStrings_LibNoLimits|
the same, charged vs the same budget with Lua's own functions put back|BM_ChargedStrings_LibTimeBudget|BM_ChargedStrings_LibTimeBudgetOwnFunctions|
the same on texts of 64 KiB under a time budget vs a plain state|BM_ChargedBulk_LibTimeBudget|BM_ChargedBulk_Plain|
the same on texts of 64 KiB under a time budget vs the library without limits|BM_ChargedBulk_LibTimeBudget|BM_ChargedBulk_LibNoLimits|
the same on texts of 64 KiB, charged vs the same budget with Lua's own functions put back|BM_ChargedBulk_LibTimeBudget|BM_ChargedBulk_LibTimeBudgetOwnFunctions|
ROWS

lua_version="Lua $(pkg-config --modversion lua5.1)"
[ "$backend" = "luajit" ] && lua_version="LuaJIT $(pkg-config --modversion luajit)"
echo "$runs runs of $reps repetitions pinned to core $cpu of" \
    "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //') ($(nproc) threads), $lua_version"
echo

# mawk and gawk alike: no asort, so the medians sort by insertion.
awk -F, -v runs="$runs" '
function unquote(s) { gsub(/"/, "", s); return s }
function ns(value, unit) {
    if (unit == "us") return value * 1e3
    if (unit == "ms") return value * 1e6
    if (unit == "s") return value * 1e9
    return value
}
function sortn(a, n,    i, j, v) {
    for (i = 2; i <= n; i++) {
        v = a[i]
        for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]
        a[j + 1] = v
    }
}
function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
FNR == 1 { run++; next }
FILENAME ~ /ratios$/ { next }
{
    name = unquote($1)
    if ($9 == "true") next
    time = ns($4, $5)
    if (!((run, name) in t) || time < t[run, name]) t[run, name] = time
    label = unquote($8)
    if (label ~ /^allocs\/op=/) {
        split(label, parts, /[= ]/)
        allocs[run, name] = parts[2]
        bytes[run, name] = parts[4]
        if (!(name in seen)) { seen[name] = 1; order[++norder] = name }
    }
}
END {
    printf "| case | ratio (median) | range | goal |\n|---|---:|---:|---:|\n"
    while ((getline line < ratios) > 0) {
        split(line, f, "|")
        n = 0
        for (r = 1; r <= runs; r++)
            if (((r, f[2]) in t) && ((r, f[3]) in t) && t[r, f[3]] > 0)
                v[++n] = t[r, f[2]] / t[r, f[3]]
        if (n == 0) { printf "| %s | skipped | | %s |\n", f[1], f[4]; continue }
        sortn(v, n)
        printf "| %s | %.2f | %.2f to %.2f | %s |\n", f[1], median(v, n), v[1], v[n], f[4]
    }
    printf "\n| library case | allocations per operation | bytes per operation |\n|---|---:|---:|\n"
    for (i = 1; i <= norder; i++) {
        name = order[i]
        if (name ~ /Plain/ || name ~ /_(mean|median|stddev|cv)$/) continue
        n = 0
        for (r = 1; r <= runs; r++) if ((r, name) in allocs) { a[++n] = allocs[r, name]; b[n] = bytes[r, name] }
        sortn(a, n); sortn(b, n)
        printf "| %s | %.3f | %.1f |\n", name, median(a, n), median(b, n)
    }
}' ratios="$out/ratios" "$out"/run*.csv
