// The scan of a received pre-processed input (RewrittenInputScan::findInFile),
// alone, on the file $QUARN_BENCH_INPUT: a source pre-processed with
// "/clang:-frewrite-includes" (bench/rewritten-input-scan-bench.sh makes one of
// sources on large standard headers and runs this). The file's verdict is
// printed once, so that a faster scan can be seen to find the same.

#include "agent/RewrittenInputScan.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using Quarn::Agent::RewrittenInputScan;

namespace
{
void scanReceivedInput(benchmark::State& state)
{
    const char* input = std::getenv("QUARN_BENCH_INPUT");
    if (input == nullptr)
    {
        state.SkipWithError(
            "QUARN_BENCH_INPUT names no input (bench/rewritten-input-scan-bench.sh makes one)");
        return;
    }
    const auto bytes = static_cast<double>(std::ifstream(input, std::ios::binary | std::ios::ate).tellg());
    std::string found;
    for (auto _ : state)
    {
        found = RewrittenInputScan::findInFile(input);
        benchmark::DoNotOptimize(found);
    }
    static bool printed = false;
    if (!printed)
    {
        std::fprintf(stderr, "verdict on %s: \"%s\"\n", input, found.c_str());
        printed = true;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
    state.counters["bytes"] = bytes;
}
BENCHMARK(scanReceivedInput)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

BENCHMARK_MAIN();
