/*
 * Tests for the pre-processing item: how it names its ".i" output from the source path, where
 * under the output folder that file lands, and which cl.exe arguments it adds. Each case builds an
 * item and checks the output name, the full output path, the base arguments with "/P" appended,
 * and the full list that ends in "/Fi" plus the input. Other tests cover moving one item's output
 * folder, rewriting compiler messages to name the source, and which fields travel through JSON.
 */
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"

#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace Quarn::Utils::Build;
using Quarn::TestSupport::TempTree;

TEST(BuildJobItemMSVSCPPpreProc, OutputNamesAndFullArguments)
{
    TempTree tree;
    // The trailing slash matters: the expected output paths are built by plain concatenation onto
    // this prefix.
    const std::string out = tree.path("work/s1") + "/";
    struct Case
    {
        std::string input;
        std::string outputFile;
        std::string outputPath;
        std::string inputPath;
    };
    // Fields: input, output name, full output path, input handed to the compiler. In the path,
    // backslashes become slashes, a leading ".." becomes "_up_" and a leading "/" is dropped below
    // the output folder. A header gets no output name and only the folder as its path. A source
    // starting with "-" is handed over joined to the working directory "/proj", so that argument
    // no longer begins with "-".
    const Case cases[] = {
        // A relative source is named as written (in the separators the compiler
        // reads): the compiler runs in the working directory and names it as
        // the source's own compile does.
        {"src/a.cpp", "src/a.cpp.i", out + "src/a.cpp.i", "src/a.cpp"},
        {"src\\a.c", "src\\a.c.i", out + "src/a.c.i", "src/a.c"},
        {"/opt/my src/A.CPP", "/opt/my src/A.CPP.i", out + "opt/my src/A.CPP.i", "/opt/my src/A.CPP"},
        {"../lib/b.cc", "../lib/b.cc.i", out + "_up_/lib/b.cc.i", "../lib/b.cc"},
        {"a.h", "", out, "a.h"},
        {"-a.cpp", "-a.cpp.i", out + "-a.cpp.i", "/proj/-a.cpp"},
    };
    for (const Case& c : cases)
    {
        BuildJobItemMSVSCPPpreProc item(c.input, {"/c", "/MP4"}, "/proj", out, "vs", "17", "x64", "14.38",
                                        "10.0");
        EXPECT_EQ(item.getOutputFile(), c.outputFile) << c.input;
        EXPECT_EQ(item.getOutputFileNamePath(), c.outputPath) << c.input;
        // getClExeArgs holds the given arguments with "/P" appended; getFullClExeArgs then adds
        // the "/Fi" output and the input after them.
        std::vector<std::string> args{"/c", "/MP4", "/P"};
        EXPECT_EQ(item.getClExeArgs(), args);
        args.push_back("/Fi" + c.outputPath);
        args.push_back(c.inputPath);
        EXPECT_EQ(item.getFullClExeArgs(), args) << c.input;
        // Keeping the macros asks the compiler to inline the includes only.
        item.setKeepMacros(true);
        // end() - 2 puts the flag just before the "/Fi" and input entries, which stay last.
        args.insert(args.end() - 2, "/clang:-frewrite-includes");
        EXPECT_EQ(item.getFullClExeArgs(), args) << c.input;
        // A copy made through the copy constructor keeps the keep-macros setting.
        EXPECT_TRUE(BuildJobItemMSVSCPPpreProc(item).getKeepMacros());
    }
    // Constructing the items made the folders their outputs go into, including the "_up_" one for
    // the "../" source.
    EXPECT_TRUE(Poco::File(out + "src").isDirectory());
    EXPECT_TRUE(Poco::File(out + "_up_/lib").isDirectory());
}

TEST(BuildJobItemMSVSCPPpreProc, OutputDirectoryChangesMoveOnlyThisItem)
{
    TempTree tree;
    std::string out = tree.path("w") + "/";
    BuildJobItemMSVSCPPpreProc item("src/a.cpp", {"/c"}, "/proj", out, "", "", "", "", "");
    auto next = std::make_shared<BuildJobItemMSVSCPPpreProc>("src/b.cpp", std::vector<std::string>{}, "/proj",
                                                             out, "", "", "", "", "");
    item.setNextBuildJobItem(next);
    std::string other = tree.path("o") + "/";
    // Changing the folder re-derives this item's output path only; the chained item keeps the
    // folder it was built with.
    item.setBuildOutputPath(other);
    EXPECT_EQ(item.getOutputFileNamePath(), other + "src/a.cpp.i");
    EXPECT_EQ(next->getBuildOutputPath(), out);
    // rederivePaths recomputes the output path from the folder it is given, undoing the move.
    item.rederivePaths(out);
    EXPECT_EQ(item.getOutputFileNamePath(), out + "src/a.cpp.i");
}

TEST(BuildJobItemMSVSCPPpreProc, BuildOutputNamesTheSource)
{
    TempTree tree;
    BuildJobItemMSVSCPPpreProc item("src/a.cpp", {}, "/proj", tree.path("w"), "", "", "", "", "");
    // A message naming this item's ".i" file is rewritten to name the source; text naming any
    // other file is left as it is.
    item.setBuildOutput("src/a.cpp.i: warning\r\n");
    EXPECT_EQ(item.getBuildOutput(), "src/a.cpp: warning\r\n");
    item.setBuildOutput("other.cpp.i\r\n");
    EXPECT_EQ(item.getBuildOutput(), "other.cpp.i\r\n");

    BuildJobItemMSVSCPPpreProc header("a.h", {}, "/proj", tree.path("w"), "", "", "", "", "");
    // A header item has no ".i" output name, so its messages are kept unchanged even when they
    // contain "a.h.i".
    header.setBuildOutput("a.h.i a.h");
    EXPECT_EQ(header.getBuildOutput(), "a.h.i a.h");
}

TEST(BuildJobItemMSVSCPPpreProc, HashesTravelWithFromJsonOnly)
{
    TempTree tree;
    BuildJobItemMSVSCPPpreProc item("src/a.cpp", {"/c"}, "/proj", tree.path("w"), "", "", "", "", "");
    item.setClExeArgsHash("h1");
    item.setPreProcFileHash("h2");
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    item.toJSON(*object);

    // Construction from JSON restores the arguments but leaves both hashes empty; only fromJSON
    // reads them back.
    BuildJobItemMSVSCPPpreProc constructed(object);
    EXPECT_EQ(constructed.getClExeArgsHash(), "");
    EXPECT_EQ(constructed.getClExeArgs(), item.getClExeArgs());
    EXPECT_EQ(constructed.getFullClExeArgs(), item.getFullClExeArgs());
    constructed.fromJSON(object);
    EXPECT_EQ(constructed.getClExeArgsHash(), "h1");
    EXPECT_EQ(constructed.getPreProcFileHash(), "h2");
}
