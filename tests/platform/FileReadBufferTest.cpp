#include "platform/FileReadBuffer.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using Quarn::Platform::FileReadBuffer;

namespace
{
std::string bytesOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
} // namespace

TEST(FileReadBuffer, OneBufferReadsFileAfterFileWhateverTheirSizes)
{
    Quarn::TestSupport::TempTree tree;
    // Over the buffer's first room (a large page), with bytes a text function would stop at.
    std::string big(5 * 1024 * 1024 + 3, 'x');
    big[4096] = '\0';
    big.back() = '\n';
    const std::pair<std::string, std::string> files[] = {
        {"small.i", "int a;"}, {"big.i", big}, {"empty.i", ""}, {"again.i", "int b;"}};
    FileReadBuffer buffer;
    for (const auto& [name, content] : files)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(buffer.read(tree.write(name, content)));
        EXPECT_EQ(buffer.text(), content);
        EXPECT_GE(buffer.capacity(), content.size());
    }
}

TEST(FileReadBuffer, AFileLargerThanItsSizeSaysIsReadToItsEnd)
{
    // The system's own files tell a size of 0 and hold more.
    const std::string path = "/proc/" + std::to_string(::getpid()) + "/cmdline";
    struct stat status
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, 0);
    FileReadBuffer buffer;
    ASSERT_TRUE(buffer.read(path));
    EXPECT_FALSE(buffer.text().empty());
    EXPECT_EQ(buffer.text(), bytesOf(path));
}

TEST(FileReadBuffer, WhatIsNoReadableRegularFileGivesNoTextAndNeverWaits)
{
    Quarn::TestSupport::TempTree tree;
    const std::string text = tree.write("a.i", "int a;");
    tree.write("folder/b.i", "int b;");
    // Opened for reading the usual way, a FIFO without a writer would hold the read forever.
    const std::string fifo = tree.path("fifo.i");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FileReadBuffer buffer;
    for (const std::string& path : {tree.path("missing.i"), tree.path("folder"), fifo})
    {
        SCOPED_TRACE(path);
        ASSERT_TRUE(buffer.read(text));
        EXPECT_FALSE(buffer.read(path));
        EXPECT_TRUE(buffer.text().empty());
    }
}
