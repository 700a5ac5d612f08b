#include "platform/AllocatorCaches.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quarn;

namespace
{
// The arenas the allocator has made so far, as malloc_info lists them.
int arenaCount()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    malloc_info(0, stream);
    std::fclose(stream);
    const std::string info(text, size);
    std::free(text);
    int count = 0;
    for (size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1))
        ++count;
    return count;
}

// Starts the threads and has each allocate while every other one holds its
// block too, so that each wants an arena of its own; the arenas after that.
int arenasAfterThreadsAllocateAtOnce(int threads)
{
    std::mutex mutex;
    std::condition_variable allocated;
    int holding = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(
            [&]
            {
                void* block = std::malloc(1024);
                std::unique_lock<std::mutex> lock(mutex);
                ++holding;
                allocated.notify_all();
                allocated.wait(lock, [&] { return holding == threads; });
                lock.unlock();
                std::free(block);
            });
    for (auto& worker : workers)
        worker.join();
    return arenaCount();
}

// Each row runs in a process of its own: the allocator's bounds are the
// whole process's and are read once, at its first thread's allocation.
class AllocatorCachesTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
} // namespace

TEST_F(AllocatorCachesTest, ThreadsAllocatingAtOnceShareTheBoundedArenas)
{
    constexpr int kThreads = 16;
    EXPECT_EXIT(
        {
            Platform::boundAllocatorCaches(2);
            std::exit(arenasAfterThreadsAllocateAtOnce(kThreads) <= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Without the bound the same threads make arenas of their own (the test
    // sees the difference it guards).
    EXPECT_EXIT({ std::exit(arenasAfterThreadsAllocateAtOnce(kThreads) > 2 ? 0 : 1); },
                ::testing::ExitedWithCode(0), "");
}

TEST_F(AllocatorCachesTest, ABlockAtTheThresholdIsMappedAloneEvenAfterOneWasFreed)
{
    // The allocator by itself raises its threshold to a mapped block freed, so
    // that the next block of that size stays in its heap once the block goes.
    const auto mappedAfterFreeAndAgain = []
    {
        std::free(std::malloc(Platform::kAllocatorMapThresholdBytes * 2));
        void* again = std::malloc(Platform::kAllocatorMapThresholdBytes * 2);
        const size_t mapped = mallinfo2().hblks;
        std::free(again);
        return mapped;
    };
    EXPECT_EXIT(
        {
            Platform::boundAllocatorCaches(2);
            std::exit(mappedAfterFreeAndAgain() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT({ std::exit(mappedAfterFreeAndAgain() == 0 ? 0 : 1); }, ::testing::ExitedWithCode(0), "");
}
