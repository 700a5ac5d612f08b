/*
 * Checks getDiskFreeSpace against a real temporary directory and a missing one, where ENOENT comes
 * back and the output keeps its old value. Then it checks an injected provider whose error and
 * byte count pass through unchanged. Passing nullptr restores the real measurement.
 */
#include "platform/DiskSpace.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace Quarn::Platform;

TEST(DiskSpace, MeasuresTheFileSystemOfADirectory)
{
    Quarn::TestSupport::TempTree tree;
    Poco::UInt64 bytes = 0;
    EXPECT_EQ(getDiskFreeSpace(tree.root(), bytes), 0);
    EXPECT_GT(bytes, 0u);
    bytes = 7;
    EXPECT_EQ(getDiskFreeSpace(tree.path("missing/dir"), bytes), ENOENT);
    EXPECT_EQ(bytes, 7u);
}

TEST(DiskSpace, TestsCanFeedTheMeasurement)
{
    const std::pair<int, Poco::UInt64> table[] = {{0, 0}, {0, 500ull << 20}, {EIO, 0}};
    for (const auto& [error, free] : table)
    {
        setDiskFreeSpaceProvider(
            [error = error, free = free](const std::string&, Poco::UInt64& out)
            {
                out = free;
                return error;
            });
        // Starting at 1 shows that a provider's 0 really was written.
        Poco::UInt64 bytes = 1;
        EXPECT_EQ(getDiskFreeSpace("/anywhere", bytes), error);
        EXPECT_EQ(bytes, free);
    }
    setDiskFreeSpaceProvider(nullptr);
    Poco::UInt64 bytes = 0;
    EXPECT_EQ(getDiskFreeSpace("/", bytes), 0);
}
