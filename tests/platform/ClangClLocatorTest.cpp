/*
 * Checks the clang-cl search against a table of cases. Each case builds a temporary tree of
 * executable and plain files and replaces "@" in its search path with the tree's root. It then
 * asks a locator rooted at the tree's usr for a compiler and compares the result with the expected
 * path below the tree. The path is searched first, in order, passing over non-executables and
 * folders. Only without a hit there do the numbered installs in usr/bin and usr/lib/llvm-N count,
 * where the highest number wins and the llvm folder wins a tie.
 */
#include "platform/ClangClLocator.h"

#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Quarn;
using Quarn::TestSupport::TempTree;

namespace
{
// Files below the tree, executable unless named in `plain`.
void writeCompilers(const TempTree& tree, const std::vector<std::string>& executables,
                    const std::vector<std::string>& plain = {})
{
    // Executables get a shell script with the executable bit set; the plain files stay without it.
    for (const std::string& name : executables)
        Poco::File(tree.write(name, "#!/bin/sh\n")).setExecutable(true);
    for (const std::string& name : plain)
        tree.write(name, "not a program\n");
}
} // namespace

TEST(ClangClLocator, FindsTheFirstOnThePathThenTheNewestVersionedInstall)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> executables;
        std::vector<std::string> plain;
        std::string searchPath; // "@" stands for the tree's root
        std::string expected;   // below the tree, or empty
    };
    // In the first case "@/none::@/b:@/a" holds a missing folder and an empty entry before b, so
    // b/clang-cl wins over a's, and clang-cl-14 is never reached.
    const std::vector<Case> cases = {
        {"the first executable on the path",
         {"a/clang-cl", "b/clang-cl", "usr/bin/clang-cl-14"},
         {},
         "@/none::@/b:@/a",
         "b/clang-cl"},
        {"a file that is not executable is passed over",
         {"b/clang-cl"},
         {"a/clang-cl"},
         "@/a:@/b",
         "b/clang-cl"},
        {"a folder named clang-cl is passed over",
         {"a/clang-cl/x", "b/clang-cl"},
         {},
         "@/a/:@/b",
         "b/clang-cl"},
        {"without one on the path, the highest number",
         {"usr/bin/clang-cl-9", "usr/bin/clang-cl-14", "usr/lib/llvm-11/bin/clang-cl"},
         {},
         "@/a",
         "usr/bin/clang-cl-14"},
        {"the llvm folder wins a tie",
         {"usr/bin/clang-cl-14", "usr/lib/llvm-14/bin/clang-cl"},
         {},
         "",
         "usr/lib/llvm-14/bin/clang-cl"},
        {"names that are not a number, and non-executables, do not count",
         {"usr/bin/clang-cl-15.orig", "usr/bin/clang-cl-", "usr/lib/llvm-16/bin/clang",
          "usr/bin/clang-cl-13"},
         {"usr/bin/clang-cl-17"},
         "",
         "usr/bin/clang-cl-13"},
        {"none at all", {"usr/bin/clang-14"}, {}, "@/usr/bin", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempTree tree;
        writeCompilers(tree, c.executables, c.plain);
        std::string searchPath = c.searchPath;
        // "@/a:@/b", for example, becomes two absolute folders inside this case's tree.
        for (std::string::size_type at; (at = searchPath.find('@')) != std::string::npos;)
            searchPath.replace(at, 1, tree.root());
        // The locator gets the tree's usr, so the numbered search sees only the files this case
        // wrote.
        const std::string found = Platform::ClangClLocator(tree.path("usr")).find(searchPath);
        // An empty expectation means no compiler was found, and the locator returns an empty
        // string.
        EXPECT_EQ(found, c.expected.empty() ? "" : tree.path(c.expected));
    }
}
