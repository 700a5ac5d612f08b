// What a compile wrote in its folder is counted and removed as itself: a link
// below it is neither followed into nor through.

#include "utils/Build/WrittenFiles.h"
#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <unistd.h>

using namespace Quarn::Utils::Build;
using Quarn::TestSupport::TempTree;

namespace
{
// Writes the given count of 'x' bytes, replacing any file already at path.
void writeBytes(const std::string& path, std::size_t bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << std::string(bytes, 'x');
}

class WrittenFilesTest : public ::testing::Test
{
protected:
    // job holds 500000 bytes in two real files, plus links to a 5000000-byte file and to a folder
    // outside it. Following the file link would push the count past the 1000000 bound the tests
    // check.
    void SetUp() override
    {
        Poco::File(tree.path("job/deeper")).createDirectories();
        Poco::File(tree.path("outside/folder")).createDirectories();
        writeBytes(tree.path("job/a.obj"), 300000);
        writeBytes(tree.path("job/deeper/extra"), 200000);
        writeBytes(tree.path("outside/big"), 5000000);
        writeBytes(tree.path("outside/folder/kept"), 10);
        ::symlink(tree.path("outside/big").c_str(), tree.path("job/to-big").c_str());
        ::symlink(tree.path("outside/folder").c_str(), tree.path("job/to-folder").c_str());
    }

    TempTree tree;
};
} // namespace

TEST_F(WrittenFilesTest, CountsTheFilesBelowTheFolderAndNoLinksTarget)
{
    const unsigned long long bytes = WrittenFiles::bytesBelow(tree.path("job"), 100);
    // At least the 300000 + 200000 bytes of the two real files, and below 1000000, so the 5000000
    // bytes behind to-big were not counted.
    EXPECT_GE(bytes, 500000u);
    EXPECT_LT(bytes, 1000000u);
    // A trailing separator names the same folder.
    EXPECT_EQ(WrittenFiles::bytesBelow(tree.path("job") + "/", 100), bytes);
    // A folder that does not exist counts as 0 bytes.
    EXPECT_EQ(WrittenFiles::bytesBelow(tree.path("missing"), 100), 0u);
}

TEST_F(WrittenFilesTest, AFolderOfMoreEntriesThanAllowedCountsAsUnbounded)
{
    // job now has over 20 entries, more than a limit of 10, so the count is the largest unsigned
    // long long. With a limit of 100 the same folder is still counted.
    for (int index = 0; index < 20; ++index)
        writeBytes(tree.path("job/many" + std::to_string(index)), 0);
    EXPECT_EQ(WrittenFiles::bytesBelow(tree.path("job"), 10), std::numeric_limits<unsigned long long>::max());
    EXPECT_LT(WrittenFiles::bytesBelow(tree.path("job"), 100), 1000000u);
}

TEST_F(WrittenFilesTest, RemovesTheFolderWithEverythingInItAndNothingALinkLeadsTo)
{
    // Removal deletes the links themselves. Their targets outside job survive.
    EXPECT_TRUE(WrittenFiles::removeFolder(tree.path("job") + "/"));
    EXPECT_FALSE(Poco::File(tree.path("job")).exists());
    EXPECT_TRUE(Poco::File(tree.path("outside/big")).exists());
    EXPECT_TRUE(Poco::File(tree.path("outside/folder/kept")).exists());
    // Removing a folder that is already gone still reports success.
    EXPECT_TRUE(WrittenFiles::removeFolder(tree.path("job")));
}

TEST_F(WrittenFilesTest, ALinkAtTheFoldersNameGoesAsItself)
{
    const std::string link = tree.path("link-to-folder");
    ASSERT_EQ(::symlink(tree.path("outside/folder").c_str(), link.c_str()), 0);
    // A trailing separator would normally make the path resolve through the link. Here only the
    // link is removed, and the folder it names and that folder's file stay.
    EXPECT_TRUE(WrittenFiles::removeFolder(link + "/"));
    EXPECT_TRUE(Poco::File(tree.path("outside/folder/kept")).exists());
    EXPECT_GT(WrittenFiles::bytesBelow(tree.path("outside/folder"), 100), 0u);
}
