// A pre-processed input is shown to the compiler under its source's own name
// while the compile runs, and only then; nothing else is ever touched.

#include "utils/Build/SourceNamedInput.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include "support/TempTree.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

using namespace Quarn::Utils::Build;
using Quarn::TestSupport::TempTree;

namespace
{
// Fixture over a temporary tree whose work/s1 folder is the output folder given to every item it
// makes.
class SourceNamedInputTest : public ::testing::Test
{
protected:
    std::string out() const { return tree.path("work/s1") + "/"; }
    // Every other constructor argument is fixed, so the cases differ only in build type, input
    // path and the optional source path.
    BuildJobItemMSVSCPP make(int buildType, const std::string& input, const std::string& source = "") const
    {
        return BuildJobItemMSVSCPP(buildType, input, {"/c", "/Z7"}, "/proj", out(), "vs", "17.0", "x64",
                                   "14.38", "10.0", source);
    }
    // The entries of a directory (names only).
    static std::vector<std::string> entriesOf(const std::string& directory)
    {
        std::vector<std::string> names;
        Poco::File(directory).list(names);
        return names;
    }

    TempTree tree;
};
} // namespace

TEST_F(SourceNamedInputTest, TheSourceNameIsGivenOnlyWhereTheInputSharesItsLanguage)
{
    struct Case
    {
        const char* title;
        int buildType;
        std::string input;
        std::string source; // empty: derived from the input
        std::string expected;
    };
    // With build type 3, the name is the source's last path part, or the input's name without its
    // trailing .i when no source is given. The shortened input still yields the source's whole
    // 204-character name. The name is empty when its suffix is of another language than the
    // input's, when it has no suffix, or when it is "..". Build type 4 never gets a name.
    const std::vector<Case> cases = {
        {"a pre-processed C++ input", 3, "src/a.cpp.i", "", "a.cpp"},
        {"a pre-processed C input in capitals", 3, "B.C.i", "", "B.C"},
        {"a shortened input keeps its source's whole name", 3, "long~0123456789abcdef.cxx.i",
         "src/" + std::string(200, 'l') + ".cxx", std::string(200, 'l') + ".cxx"},
        {"a source of another language", 3, "a.cpp.i", "a.c", ""},
        {"a source name a peer made up", 3, "a.cpp.i", "..", ""},
        {"a source without a suffix", 3, "a.cpp.i", "a", ""},
        {"a compile of the source itself", 4, "src/a.cpp", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(make(c.buildType, c.input, c.source).getSourceNamedInputName(), c.expected);
    }
}

TEST_F(SourceNamedInputTest, TheCompilerReadsTheInputThroughALinkNamedAfterTheSourceThatGoesWithTheStep)
{
    const BuildJobItemMSVSCPP item = make(3, "src/a.cpp.i");
    // out() plus the input path puts the file at work/s1/src/a.cpp.i, the place the item expects
    // its input.
    const std::string input = tree.write("work/s1/src/a.cpp.i", "int a;\n");
    std::string link;
    {
        // The link exists only while named is in scope. Leaving the block removes the link and the
        // folder made for it, as the checks after the block show.
        const SourceNamedInput named(item);
        link = named.path();
        ASSERT_FALSE(link.empty());
        EXPECT_EQ(Poco::Path(link).getFileName(), "a.cpp");
        // Beside the input, in a folder of its own.
        EXPECT_EQ(Poco::Path(link).parent().parent().toString(), out() + "src/");
        // The folder made for the link holds nothing but the link, so removing it takes nothing
        // else.
        EXPECT_EQ(entriesOf(Poco::Path(link).parent().toString()), (std::vector<std::string>{"a.cpp"}));
        EXPECT_EQ(TempTree::read(link), "int a;\n");
        // The arguments name the link, in the debug-naming options too.
        EXPECT_EQ(named.arguments(), item.getFullClExeArgsCompiling(link));
        EXPECT_EQ(named.arguments().back(), link);
        EXPECT_NE(named.arguments()[named.arguments().size() - 2].find(link + "=src/a.cpp"),
                  std::string::npos);
    }
    // After scope the link's folder is gone, while the input keeps its bytes and src holds only
    // what it held before.
    EXPECT_FALSE(Poco::File(Poco::Path(link).parent()).exists());
    EXPECT_EQ(TempTree::read(input), "int a;\n");
    EXPECT_EQ(entriesOf(out() + "src"), (std::vector<std::string>{"a.cpp.i"}));
}

TEST_F(SourceNamedInputTest, AnyOtherItemOrALinkThatCannotBeMadeKeepsTheArgumentsAsTheyAre)
{
    const BuildJobItemMSVSCPP source = make(4, "src/a.cpp");
    const SourceNamedInput ofSource(source);
    // A type-4 item gets no link and keeps its plain arguments.
    EXPECT_TRUE(ofSource.path().empty());
    EXPECT_EQ(ofSource.arguments(), source.getFullClExeArgs());

    // The input's folder is gone: no folder can be made beside the input.
    const BuildJobItemMSVSCPP item = make(3, "gone/a.cpp.i");
    // With the folder removed, making the link's folder beside the input fails, and the
    // constructor falls back without throwing.
    Poco::File(out() + "gone").remove(true);
    const SourceNamedInput named(item);
    EXPECT_TRUE(named.path().empty());
    EXPECT_EQ(named.arguments(), item.getFullClExeArgs());
}
