// The hook's own reading of a pre-processed source with its macros kept, alone:
// the check for words that road cannot compile (KeptMacrosCheck::find) and the
// digest of the cache key (CacheKeyHash::ofText), on the files that
// $QUARN_BENCH_INPUTS names (separated by colons; sources pre-processed with
// "/clang:-frewrite-includes", as bench/kept-macros-check-bench.sh makes them).
// Each file's verdict is printed once, so that a faster check can be seen to
// find the same.

#include "hooks/quarn-cl/KeptMacrosCheck.h"
#include "utils/CacheKeyHash.h"
#include "utils/File.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using Quarn::Hook::KeptMacrosCheck;

namespace
{
// The texts of the inputs, read once; empty when none is named.
const std::vector<std::string>& inputs()
{
    static const std::vector<std::string> texts = []
    {
        std::vector<std::string> read;
        const char* named = std::getenv("QUARN_BENCH_INPUTS");
        std::istringstream paths(named ? named : "");
        for (std::string path; std::getline(paths, path, ':');)
        {
            std::string text;
            if (!path.empty() && Quarn::Utils::readFile(path, text))
            {
                std::fprintf(stderr, "verdict on %s: \"%s\"\n", path.c_str(),
                             KeptMacrosCheck::find(text).c_str());
                read.push_back(std::move(text));
            }
        }
        return read;
    }();
    return texts;
}

// Runs `work` on every input per iteration, its bytes counted.
template <typename Work> void overInputs(benchmark::State& state, Work work)
{
    if (inputs().empty())
    {
        state.SkipWithError(
            "QUARN_BENCH_INPUTS names no input (bench/kept-macros-check-bench.sh makes some)");
        return;
    }
    int64_t bytes = 0;
    for (const std::string& text : inputs())
        bytes += static_cast<int64_t>(text.size());
    for (auto _ : state)
        for (const std::string& text : inputs())
            benchmark::DoNotOptimize(work(text));
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
    state.counters["sources"] = static_cast<double>(inputs().size());
}

void checkKeptMacros(benchmark::State& state)
{
    overInputs(state, [](const std::string& text) { return KeptMacrosCheck::find(text); });
}
BENCHMARK(checkKeptMacros)->Unit(benchmark::kMillisecond);

void hashPreProcessedText(benchmark::State& state)
{
    overInputs(state, [](const std::string& text) { return Quarn::Utils::CacheKeyHash::ofText(text); });
}
BENCHMARK(hashPreProcessedText)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
