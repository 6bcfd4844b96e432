// How the benchmark cases are registered. LUAHOST_BENCH_ITERATIONS=N runs every case exactly N
// iterations, in one go: tools/callgrind.sh counts a case's instructions at two such counts and
// takes the difference, which leaves out the case's setup and the framework's own search for
// an iteration count.
#pragma once

#include <stdlib.h>

#include <benchmark/benchmark.h>

namespace luahost
{
namespace bench
{
inline void fixed_iterations(benchmark::internal::Benchmark* b)
{
    const char* text = getenv("LUAHOST_BENCH_ITERATIONS");
    long iterations = text ? strtol(text, nullptr, 10) : 0;
    if (iterations > 0)
        b->Iterations(iterations);
}
} // namespace bench
} // namespace luahost

#define LUAHOST_BENCHMARK(fn) BENCHMARK(fn)->Apply(&luahost::bench::fixed_iterations)
