/*
 * Checks that MappedFile shows a file's exact bytes through text(), that a file larger than an
 * optional size bound stays unmapped with isTooLarge set, and that a missing path or a folder is
 * not open and has empty text.
 */
#include "platform/MappedFile.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

using Quarn::Platform::MappedFile;

TEST(MappedFile, SeesTheBytesOfARegularFile)
{
    Quarn::TestSupport::TempTree tree;
    // Past a page, with bytes a text function would stop at.
    std::string bytes(70000, 'x');
    bytes[4096] = '\0';
    bytes.back() = '\n';
    const std::pair<std::string, std::string> files[] = {
        {"big.i", bytes}, {"empty.i", ""}, {"small.i", "int a;"}};
    for (const auto& [name, content] : files)
    {
        SCOPED_TRACE(name);
        const MappedFile mapped(tree.write(name, content));
        ASSERT_TRUE(mapped.isOpen());
        EXPECT_FALSE(mapped.isTooLarge());
        EXPECT_EQ(mapped.text(), content);
    }
}

TEST(MappedFile, AFileOverTheBoundIsLeftUnmappedAndSaysWhy)
{
    Quarn::TestSupport::TempTree tree;
    const std::string path = tree.write("a.i", "int a;");
    // The bound is inclusive: the 6-byte file maps at a bound of 6 and is refused at 5.
    const MappedFile atTheBound(path, 6);
    EXPECT_TRUE(atTheBound.isOpen());
    EXPECT_EQ(atTheBound.text(), "int a;");
    const MappedFile overIt(path, 5);
    EXPECT_FALSE(overIt.isOpen());
    EXPECT_TRUE(overIt.isTooLarge());
    EXPECT_TRUE(overIt.text().empty());
    // A missing file is not open because it is missing, not because of its size, so isTooLarge
    // stays false and the two reasons stay apart.
    EXPECT_FALSE(MappedFile(tree.path("missing.i"), 5).isTooLarge());
}

TEST(MappedFile, WhatIsNoReadableFileIsNotOpen)
{
    Quarn::TestSupport::TempTree tree;
    tree.write("folder/a.i", "int a;");
    // A folder is not a readable file, even though the path exists.
    for (const std::string& path : {tree.path("missing.i"), tree.path("folder")})
    {
        SCOPED_TRACE(path);
        const MappedFile mapped(path);
        EXPECT_FALSE(mapped.isOpen());
        EXPECT_TRUE(mapped.text().empty());
    }
}
