#include "platform/AllocatorCaches.h"
#include "platform/SystemCounters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Quarn::Platform;

namespace
{
constexpr Poco::UInt64 kMegabyte = 1024 * 1024;

Poco::UInt64 ownPages()
{
    return readProcessMemory(readProcFile).privateBytes;
}

std::unique_ptr<char[]> touchedBlock(size_t bytes)
{
    std::unique_ptr<char[]> block(new char[bytes]);
    std::memset(block.get(), 1, bytes);
    return block;
}

// Blocks of `bytes` allocated by a thread of their own, each followed by a
// small block that stays, so that no freed block lies at the top of its heap.
struct Interleaved
{
    std::vector<std::unique_ptr<char[]>> freed;
    std::vector<std::unique_ptr<char[]>> kept;
    Interleaved(size_t count, size_t bytes)
    {
        std::thread worker(
            [&]
            {
                for (size_t i = 0; i < count; ++i)
                {
                    freed.push_back(touchedBlock(bytes));
                    kept.push_back(touchedBlock(64));
                }
            });
        worker.join();
    }
};
} // namespace

TEST(AllocatorCaches, FreedBlocksGoBackToTheSystem)
{
    boundAllocatorCaches(2);
    // A large block freed would otherwise raise the threshold for mapping a
    // block alone, and blocks of an input's size would stay in the heaps.
    touchedBlock(32 * kMegabyte).reset();
    const Poco::UInt64 before = ownPages();
    {
        Interleaved inputs(48, kMegabyte);
        EXPECT_GT(ownPages(), before + 40 * kMegabyte);
        inputs.freed.clear();
        EXPECT_LT(ownPages(), before + 8 * kMegabyte) << "blocks of a megabyte are mapped alone";

        // Small blocks stay in the heaps until the free pages are given back.
        Interleaved messages(512, 64 * 1024);
        messages.freed.clear();
        releaseFreeMemory();
        EXPECT_LT(ownPages(), before + 8 * kMegabyte) << "the free pages between the kept blocks went back";
    }
}
