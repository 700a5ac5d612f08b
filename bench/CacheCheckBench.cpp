// The check of stored objects before they are served, alone: for every object
// file of a store, its size, its digest file and the CRC-32 of its bytes, as the
// agent checks a hit. The store is $QUARN_BENCH_STORE (the "files" directory of
// an agent's cache, as bench/cache-check-bench.sh passes it); without it, 50
// objects of 200 KB each are written to a temporary store first.

#include "support/TempTree.h"
#include "utils/CacheObjectDigest.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using Quarn::Utils::CacheObjectDigest;

namespace
{
void collectObjects(const std::string& directory, std::vector<std::string>& objects)
{
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it)
    {
        if (it->isDirectory())
            collectObjects(it.path().toString(), objects);
        else if (it.path().getExtension() == "obj")
            objects.push_back(it.path().toString());
    }
}

// A store of 50 objects with their digests, for a run without a given store.
std::string writeStore(Quarn::TestSupport::TempTree& tree)
{
    for (int i = 0; i < 50; ++i)
    {
        std::string bytes(200 * 1024, static_cast<char>('a' + i % 26));
        bytes[0] = static_cast<char>(i);
        const std::string path = tree.write("files/o" + std::to_string(i) + ".obj", bytes);
        CacheObjectDigest digest;
        CacheObjectDigest::ofFile(path, digest);
        tree.write("files/o" + std::to_string(i) + ".crc", digest.fileContent());
    }
    return tree.path("files");
}

void checkStoredObjects(benchmark::State& state)
{
    Quarn::TestSupport::TempTree tree;
    const char* given = std::getenv("QUARN_BENCH_STORE");
    const std::string store = given ? given : writeStore(tree);
    std::vector<std::string> objects;
    collectObjects(store, objects);
    Poco::UInt64 bytes = 0;
    for (const auto& object : objects)
        bytes += Poco::File(object).getSize();
    for (auto _ : state)
    {
        for (const auto& object : objects)
        {
            CacheObjectDigest digest;
            const bool passed =
                CacheObjectDigest::readFile(CacheObjectDigest::digestFilePath(object), digest) &&
                digest.matchesFile(object);
            if (!passed)
                state.SkipWithError(("an object fails its check: " + object).c_str());
            benchmark::DoNotOptimize(passed);
        }
    }
    state.counters["objects"] = static_cast<double>(objects.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(checkStoredObjects)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
