#include "CacheTestHarness.h"
#include "support/TextAndWaits.h"

#include <Poco/Thread.h>

#include <thread>

using namespace Quarn::CacheTesting;

// Lookups, the status sender's take and restore, touches, adds and purges at once:
// nothing a reader holds is freed under it, and afterwards memory, database and
// store still agree.
TEST(CacheConcurrency, LookupsNewEntriesAddsAndPurgesAtOnce)
{
    CacheHarness h("quarn-agent", 0, false, 8);
    auto& cache = h.cache();
    std::vector<std::pair<std::string, std::string>> hashes;
    for (int seed = 0; seed < 16; ++seed)
    {
        const std::string key = h.addObject(seed, 64);
        hashes.emplace_back(key.substr(41), key.substr(0, 40));
    }
    for (int seed = 100; seed < 110; ++seed)
        h.objectFile(seed, 64);

    std::atomic<bool> done{false};
    std::atomic<long> lookups{0};
    std::atomic<long> readerPasses{0};
    std::atomic<long> takes{0};
    std::atomic<bool> added{false};
    std::vector<std::thread> threads;
    for (int reader = 0; reader < 2; ++reader)
    {
        threads.emplace_back(
            [&]
            {
                while (!done.load())
                {
                    for (const auto& [cmd, file] : hashes)
                    {
                        if (auto entry = cache.getEntry(cmd, file, kAgent))
                        {
                            EXPECT_EQ(entry->getAgentUuid(), kAgent);
                            EXPECT_FALSE(entry->getKey().empty());
                            if (lookups++ % 200 == 0)
                                cache.updateEntry(entry);
                        }
                        std::vector<CacheEntryPtr> all;
                        cache.getEntrys(cmd, file, all);
                    }
                    ++readerPasses;
                }
            });
    }
    threads.emplace_back(
        [&]
        {
            while (!done.load())
            {
                CacheEntryMap taken;
                cache.takeNewEntrys(taken);
                for (const auto& node : taken)
                {
                    Poco::JSON::Object object;
                    node.second->toJSON(object);
                }
                cache.restoreNewEntrys(taken);
                cache.getNewEntrysCount();
                cache.getLastPurged();
                ++takes;
                Poco::Thread::yield();
            }
        });
    threads.emplace_back(
        [&]
        {
            for (int seed = 100; seed < 110 && !done.load(); ++seed)
            {
                const std::string file = h.objectFile(seed, 64);
                cache.addEntry(h.commandHash(seed), cache.createHashForFile(file), "s.cpp", file, "", kAgent);
            }
            added = true;
        });

    // Every thread is at work before the purge and the operation, and the
    // readers and the status sender go on after them.
    using Quarn::TestSupport::waitFor;
    EXPECT_TRUE(waitFor([&] { return lookups.load() > 0 && takes.load() > 0; }, 60));
    cache.purgeToMaxSize(); // a maximum of 0: everything goes
    cache.cacheOperation(Quarn::Utils::CacheOperation(2, kAgent), true);
    const long passesBefore = readerPasses.load();
    const long takesBefore = takes.load();
    EXPECT_TRUE(waitFor(
        [&] { return added.load() && readerPasses.load() > passesBefore + 1 && takes.load() > takesBefore; },
        60));
    done = true;
    for (auto& thread : threads)
        thread.join();
    // The operation started above may still be running: the next one is taken once it has ended.
    EXPECT_TRUE(waitFor(
        [&]
        {
            try
            {
                cache.cacheOperation(Quarn::Utils::CacheOperation(0), true);
                return true;
            }
            catch (const Quarn::Utils::CacheOperationException&)
            {
                return false;
            }
        },
        10));
    EXPECT_GT(lookups.load(), 0);
    h.restart();
    h.expectConsistent("after the race");
}
