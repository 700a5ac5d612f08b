// Cache figures with 100000 entries: load at start, lookups, batched add/update of
// status entries and a size purge of half the index.

#include "support/TempTree.h"
#include "utils/Cache.h"

#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace Quarn;
using Utils::Cache;
using Utils::CacheEntry;
using Utils::CacheEntryMap;

namespace
{
constexpr int kEntries = 100000;
const std::string kAgent = "0f6a3c1e-6f7e-4b7e-9c1a-2b3c4d5e6f70";

// Builds a 40-character hash from the salt character followed by i in hex, zero-padded to 39
// digits, so hashOf(255, 'c') is "c", 37 zeros, then "ff"; the buffer holds those 40 characters
// plus the terminator.
std::string hashOf(int i, char salt)
{
    char text[41];
    std::snprintf(text, sizeof(text), "%c%039x", salt, i);
    return text;
}

// Gives each entry its own command and file hash ('c' and 'f' salts) and a timestamp of 1000 + i,
// so no two entries share a key or an age.
CacheEntryMap makeEntries(int count, Poco::UInt64 size)
{
    CacheEntryMap map;
    for (int i = 0; i < count; ++i)
        Utils::insertCacheEntry(map,
                                std::make_shared<CacheEntry>(hashOf(i, 'c'), hashOf(i, 'f'), kAgent,
                                                             "src.cpp", Poco::Timestamp(1000 + i), size, ""));
    return map;
}

// A scheduler index of 100000 entries of 1 MB each, written once per run.
struct Index
{
    // Fills a fresh directory once and times only the batched add, so BM_UpdateOrAddEntrys can
    // report it while the other benchmarks reuse the written index.
    Index()
    {
        Poco::Logger::root().setLevel("error");
        directory = tree.path("cache");
        Cache cache;
        cache.initialize(true, directory, "quarn-scheduler", 500, false, 500);
        CacheEntryMap entries = makeEntries(kEntries, 1048576);
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        cache.updateOrAddEntrys(entries);
        // Poco's Stopwatch counts microseconds, so 2500000 becomes 2.5 s, and 100000 entries over
        // that is 40000 entries_per_s.
        addSeconds = static_cast<double>(stopwatch.elapsed()) / 1e6;
    }
    // Declared before directory, so the tree exists when the constructor asks it for a path, and
    // it keeps the files until the static instance dies at exit.
    TestSupport::TempTree tree;
    std::string directory;
    double addSeconds = 0;
};

Index& index()
{
    // Built on first call, so whichever benchmark runs first pays for the write.
    static Index instance;
    return instance;
}

void BM_UpdateOrAddEntrys(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.SetIterationTime(index().addSeconds);
        state.counters["entries_per_s"] = kEntries / index().addSeconds;
    }
}
BENCHMARK(BM_UpdateOrAddEntrys)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadAtStart(benchmark::State& state)
{
    for (auto _ : state)
    {
        Cache cache;
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        // Only this call is timed; the same arguments as the writer's let it read the index
        // written by index().
        cache.initialize(true, index().directory, "quarn-scheduler", 500, false, 500);
        state.SetIterationTime(static_cast<double>(stopwatch.elapsed()) / 1e6);
        if (cache.getEntryCount() != kEntries)
            state.SkipWithError("not every entry was loaded");
    }
}
BENCHMARK(BM_LoadAtStart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state)
{
    Cache cache;
    cache.initialize(true, index().directory, "quarn-scheduler", 500, false, 500);
    std::vector<std::pair<std::string, std::string>> hashes;
    for (int i = 0; i < kEntries; ++i)
        hashes.emplace_back(hashOf(i, 'c'), hashOf(i, 'f'));
    size_t i = 0;
    for (auto _ : state)
    {
        // Wraps with the modulo, so runs of more than 100000 iterations cycle over the same keys.
        const auto& [cmd, file] = hashes[i++ % hashes.size()];
        benchmark::DoNotOptimize(cache.getEntry(cmd, file, kAgent));
    }
    state.counters["lookups_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Lookup);

void BM_PurgeHalfBySize(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        TestSupport::TempTree tree;
        Cache cache;
        // The limit of kEntries / 2 is what the check below expects the purge to leave: 50000
        // entries.
        cache.initialize(true, tree.path("cache"), "quarn-scheduler", kEntries / 2, false, 500);
        CacheEntryMap entries = makeEntries(kEntries, 1048576);
        cache.updateOrAddEntrys(entries);
        // Timing is manual, so only the stopwatch around the purge counts toward the reported
        // time.
        state.ResumeTiming();
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        cache.purgeToMaxSize();
        const double seconds = static_cast<double>(stopwatch.elapsed()) / 1e6;
        state.SetIterationTime(seconds);
        // For example, 50000 removed in 0.5 s gives 100000 purged_per_s.
        state.counters["purged_per_s"] = (kEntries - static_cast<double>(cache.getEntryCount())) / seconds;
        if (cache.getEntryCount() != kEntries / 2)
            state.SkipWithError("purge did not stop at half");
    }
}
BENCHMARK(BM_PurgeHalfBySize)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
