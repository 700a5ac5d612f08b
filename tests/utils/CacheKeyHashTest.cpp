// The hashing of the cache's keys on its own (no database), and the cache's own
// names for it.

#include "utils/CacheKeyHash.h"
#include "CacheTestHarness.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "utils/CacheKeyDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;
using Quarn::Utils::CacheKeyHash;

// Checks four well-known SHA-1 test vectors, one of them a million 'a' bytes, then checks that
// each file's digest equals the text digest of the same bytes.
TEST(CacheHashing, Sha1VectorsAndFilesOfEveryBlockEdge)
{
    TempTree tree;
    LogCapture log;
    EXPECT_EQ(CacheKeyHash::ofText("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(CacheKeyHash::ofText(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(CacheKeyHash::ofText("The quick brown fox jumps over the lazy dog"),
              "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
    EXPECT_EQ(CacheKeyHash::ofText(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // The sizes are zero and values on each side of 1000 and 65536. A reader that works in blocks
    // of those lengths therefore meets a short, an exact and a one-over final block.
    for (size_t size : {0, 999, 1000, 1001, 2500, 65535, 65536, 65537, 200000})
    {
        std::string content;
        for (size_t i = 0; i < size; ++i)
            content += static_cast<char>((i * 7 + size) % 256);
        const std::string file = tree.write("hash/" + std::to_string(size), content);
        EXPECT_EQ(CacheKeyHash::ofFile(file), CacheKeyHash::ofText(content)) << size;
        EXPECT_EQ(CacheKeyHash::ofFile(file), CacheKeyHash::ofFile(file));
        // Hashing without links gives the same digest as ofFile for a plain file with no link
        // anywhere on its path.
        EXPECT_EQ(CacheKeyHash::ofFileWithoutLinks(file), CacheKeyHash::ofText(content)) << size;
    }
    // A missing file gives an empty digest rather than an exception. The failure is logged under
    // the cache's method name, not under CacheKeyHash's.
    EXPECT_EQ(CacheKeyHash::ofFile(tree.path("missing")), "");
    EXPECT_TRUE(log.contains("Cache::createHashForFile() exited with error : "));
}

// The digest of bytes given block by block, as a copy hashes what it writes,
// is the file's digest whatever the blocks' lengths.
TEST(CacheHashing, ADigestOfBlocksIsTheFilesDigestForEverySplit)
{
    TempTree tree;
    std::string content;
    // 200001 bytes is divided evenly only by the block lengths 1 and 200001, so every other split
    // in the list ends on a short block.
    for (size_t i = 0; i < 200001; ++i)
        content += static_cast<char>((i * 13 + i / 256) % 256);
    const std::string file = CacheKeyHash::ofFile(tree.write("blocks/input.i", content));
    ASSERT_EQ(file, CacheKeyHash::ofText(content));
    for (size_t block : {1, 63, 4096, 65536, 65537, 200001})
    {
        Quarn::Utils::CacheKeyDigest digest;
        // std::min passes only the bytes that remain. With block 65536, for example, the last call
        // gets 200001 - 196608 = 3393 bytes.
        for (size_t start = 0; start < content.size(); start += block)
            digest.add(content.data() + start, std::min(block, content.size() - start));
        EXPECT_EQ(digest.finish(), file) << block;
    }
    // A digest given no bytes at all must finish to the digest of empty text.
    Quarn::Utils::CacheKeyDigest none;
    EXPECT_EQ(none.finish(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The cache's own createHashForString and createHashForFile give CacheKeyHash's digests. They
// return an empty string for a missing file and log the same error line.
TEST(CacheHashing, TheCacheHashesAsCacheKeyHashUnderItsOwnNames)
{
    Quarn::CacheTesting::CacheHarness h;
    auto& cache = h.cache();
    EXPECT_EQ(cache.createHashForString("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const std::string file = h.tree.write("hash/object", std::string(2500, 'x'));
    EXPECT_EQ(cache.createHashForFile(file), CacheKeyHash::ofText(std::string(2500, 'x')));
    EXPECT_EQ(cache.createHashForFile(h.tree.path("missing")), "");
    EXPECT_TRUE(h.log.contains("Cache::createHashForFile() exited with error : "));
}

// A digest taken without links reads no file through a link, at the name or in
// a folder on the way, nor anything but a regular file.
TEST(CacheHashing, ADigestWithoutLinksReadsNothingThroughALink)
{
    TempTree tree;
    LogCapture log;
    const std::string file = tree.write("other/input.i", "int other;\n");
    // One link points at the file itself and the other at its folder, so "folder/input.i" reaches
    // the file through a linked directory on the way.
    ASSERT_EQ(::symlink(file.c_str(), tree.path("at-the-name.i").c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("other").c_str(), tree.path("folder").c_str()), 0);
    EXPECT_EQ(CacheKeyHash::ofFileWithoutLinks(file), CacheKeyHash::ofText("int other;\n"));
    // Each of these gives an empty digest: the linked name, the path through the linked folder, a
    // directory (which is not a regular file) and a missing name.
    for (const std::string& refused :
         {tree.path("at-the-name.i"), tree.path("folder/input.i"), tree.path("other"), tree.path("missing")})
        EXPECT_EQ(CacheKeyHash::ofFileWithoutLinks(refused), "") << refused;
    EXPECT_TRUE(log.contains("Cache::createHashForFile() exited with error : "));
}
