/*
 * Tests BuildJobItemMSVSCPP, the cl.exe compile item, for build type 3 (compiling a pre-processed
 * ".i" file kept below the output directory) and build type 4 (compiling the source from the
 * working directory). The item derives its name, its input and object paths and the final object
 * path from the input and the "/Fo" argument, and it rewrites "/Fo", "/Fd" and "/Zi" so that the
 * outputs land under the output directory. Further tests cover the debug naming options,
 * precompiled headers, shortened names, moving or re-deriving the output directory, its own output
 * folder, the rewriting of build output and a JSON round trip. The fixture's temporary tree holds
 * the output directory, which the item creates.
 */
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuilderUtils.h"

#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace Quarn::Utils::Build;
using Quarn::TestSupport::TempTree;

namespace
{
// A compile item of the worked example: working directory /proj, output
// directory <tree>/work/s1/.
class CompileItemTest : public ::testing::Test
{
protected:
    // Ends with '/', because the item joins its paths to it directly.
    std::string out() const { return tree.path("work/s1") + "/"; }
    BuildJobItemMSVSCPP make(int buildType, const std::string& input,
                             const std::vector<std::string>& arguments) const
    {
        return BuildJobItemMSVSCPP(buildType, input, arguments, "/proj", out(), "vs", "17.0", "x64", "14.38",
                                   "10.0");
    }

    TempTree tree;
    // As the response file's splitting gives them: /Fo"x64\Debug\\" /Fd"x64\Debug\vc143.pdb".
    const std::vector<std::string> args{"/c", "/Fox64\\Debug\\", "/Fdx64\\Debug\\vc143.pdb", "/Zi"};
};
} // namespace

TEST_F(CompileItemTest, PreProcessedCompileOfTheWorkedExample)
{
    // The worked example: pre-processed input "src/a.cpp.i", working directory /proj.
    BuildJobItemMSVSCPP item = make(3, "src/a.cpp.i", args);
    EXPECT_EQ(item.getName(), "a.cpp");
    EXPECT_EQ(item.getCppFile(), "src/a.cpp");
    EXPECT_EQ(item.getCppPreProcessedFile(), "src/a.cpp.i");
    // The object name is the source's base name with ".obj".
    EXPECT_EQ(item.getOutputFile(), "a.obj");
    EXPECT_EQ(item.getInputFileNamePath(), out() + "src/a.cpp.i");
    EXPECT_EQ(item.getCppPreProcessedFileNamePath(), out() + "src/a.cpp.i");
    // The object goes to "obj/" below the output directory, under the source's relative folder.
    EXPECT_EQ(item.getOutputFileNamePath(), out() + "obj/src/a.obj");
    // Comes from the original "/Fo": backslashes become '/', and the result is placed under /proj.
    EXPECT_EQ(item.getFinalOutputObjectPath(), "/proj/x64/Debug/");
    EXPECT_EQ(item.getFinalOutputObjectFileNamePath(), "/proj/x64/Debug/a.obj");
    // "/Fo" and "/Fd" are redirected into out/obj/src, and "/Zi" becomes "/Z7".
    std::vector<std::string> expected{"/c", "/Fo" + out() + "obj/src/a.obj", "/Fd" + out() + "obj/src/a.pdb",
                                      "/Z7"};
    EXPECT_EQ(item.getClExeArgs(), expected);
    // The debug information names the source and the build's folder.
    expected.push_back("/clang:-fdebug-compilation-dir=/proj");
    expected.push_back("/clang:-fdebug-prefix-map=" + out() + "src/a.cpp.i=src/a.cpp");
    expected.push_back(out() + "src/a.cpp.i");
    // The full arguments are the cl.exe arguments, then the debug naming options, then the input
    // path.
    EXPECT_EQ(item.getFullClExeArgs(), expected);
    EXPECT_TRUE(Poco::File(out() + "src").isDirectory());
    EXPECT_TRUE(Poco::File(out() + "obj").isDirectory());
}

TEST_F(CompileItemTest, DebugNamingOptionsOnlyForSafeNamesAndOnlyWithDebugInformation)
{
    struct Case
    {
        const char* title;
        std::string directory;
        std::string source;
        std::string input;
        bool made;
    };
    // Options are made only for an absolute folder without a quote, and for a non-empty source
    // without a backslash, '=' or line end; blanks are allowed.
    const Case cases[] = {
        {"plain names", "/proj/", "src/a.cpp", "/w/s/src/a.cpp.i", true},
        {"blanks and an absolute source", "/my proj", "/my proj/a b.cpp", "/w/s/a b.cpp.i", true},
        {"a relative folder", "proj", "a.cpp", "/w/a.cpp.i", false},
        {"a quote in the folder", "/pr\"oj", "a.cpp", "/w/a.cpp.i", false},
        {"a backslash in the source", "/proj", "src\\a.cpp", "/w/a.cpp.i", false},
        {"an equals sign in the source", "/proj", "a=b.cpp", "/w/a=b.cpp.i", false},
        {"a line end in the source", "/proj", "a.cpp\n-o x", "/w/a.cpp.i", false},
        {"an empty source", "/proj", "", "/w/a.cpp.i", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        const std::vector<std::string> options =
            BuildJobItemMSVSCPP::debugNamingOptions(c.directory, c.source, c.input);
        if (!c.made)
        {
            EXPECT_TRUE(options.empty());
            continue;
        }
        std::string directory = c.directory;
        // The expected folder loses one trailing '/', except when the folder is just "/".
        if (directory.size() > 1 && directory.back() == '/')
            directory.pop_back();
        EXPECT_EQ(options,
                  (std::vector<std::string>{"/clang:-fdebug-compilation-dir=" + directory,
                                            "/clang:-fdebug-prefix-map=" + c.input + "=" + c.source}));
    }
    // Without debug information, and for a source's own compile, nothing is added.
    const std::vector<std::string> plain{"/c", "/Foobj/"};
    BuildJobItemMSVSCPP preProcessed = make(3, "src/a.cpp.i", plain);
    // Only the input is added, because without "/Z7" no debug naming options are made.
    EXPECT_EQ(preProcessed.getFullClExeArgs().size(), plain.size() + 1);
    BuildJobItemMSVSCPP source = make(4, "src/a.cpp", {"/c", "/Z7"});
    // A source compile gets no debug naming options even with "/Z7", and its input is resolved
    // against /proj.
    EXPECT_EQ(source.getFullClExeArgs(), (std::vector<std::string>{"/c", "/Z7", "/proj/src/a.cpp"}));
}

TEST_F(CompileItemTest, SourceCompileKeepsFoAndResolvesTheSource)
{
    BuildJobItemMSVSCPP item = make(4, "src/a.cpp", args);
    EXPECT_EQ(item.getCppFile(), "src/a.cpp");
    EXPECT_EQ(item.getCppPreProcessedFile(), "");
    EXPECT_EQ(item.getInputFileNamePath(), "/proj/src/a.cpp");
    EXPECT_EQ(item.getOutputFileNamePath(), out() + "obj/src/a.obj");
    // Build type 4 keeps "/Fo" as given, but still rewrites "/Fd" and "/Zi".
    std::vector<std::string> expected{"/c", args[1], "/Fd" + out() + "obj/src/a.pdb", "/Z7"};
    EXPECT_EQ(item.getClExeArgs(), expected);

    BuildJobItemMSVSCPP parent = make(4, "../common/x.cpp", {"/c"});
    // "/proj/../common/x.cpp" is resolved to "/common/x.cpp".
    EXPECT_EQ(parent.getInputFileNamePath(), "/common/x.cpp");
    BuildJobItemMSVSCPP blank = make(4, "/p/my dir/a.cpp", {"/c", "/Fo/p/out dir/"});
    EXPECT_EQ(blank.getInputFile(), "/p/my dir/a.cpp");
    EXPECT_EQ(blank.getFullClExeArgs(),
              (std::vector<std::string>{"/c", "/Fo/p/out dir/", "/p/my dir/a.cpp"}));
    // Arguments that contain blanks are quoted in the command line.
    EXPECT_EQ(blank.getCommandLine(), "/c \"/Fo/p/out dir/\" \"/p/my dir/a.cpp\"");
}

TEST_F(CompileItemTest, FinalObjectPathForEachFoForm)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string path;
        std::string fileNamePath;
    };
    // A "/Fo" that ends in a backslash is a folder, so "a.obj" is added to it. A file "/Fo"
    // without an extension gets ".obj" in the file path only, and ".o" is kept. Without "/Fo", or
    // with a lowercase "/fo", the path is empty and the file is a bare "a.obj".
    const Case cases[] = {
        {{"/Fox64\\Debug\\"}, "/proj/x64/Debug/", "/proj/x64/Debug/a.obj"},
        {{"/Fox64\\Release Static\\"}, "/proj/x64/Release Static/", "/proj/x64/Release Static/a.obj"},
        {{"/Foout/b.obj"}, "/proj/out/b.obj", "/proj/out/b.obj"},
        {{"/Fo/abs/b"}, "/abs/b", "/abs/b.obj"},
        {{"/Fo/my out/b.o"}, "/my out/b.o", "/my out/b.o"},
        {{"/c"}, "", "a.obj"},
        {{"/fo/abs/"}, "", "a.obj"},
    };
    for (const Case& c : cases)
    {
        // Both build types give the same final object path.
        for (int type : {3, 4})
        {
            BuildJobItemMSVSCPP item = make(type, type == 3 ? "src/a.cpp.i" : "src/a.cpp", c.args);
            EXPECT_EQ(item.getFinalOutputObjectPath(), c.path) << c.args[0];
            EXPECT_EQ(item.getFinalOutputObjectFileNamePath(), c.fileNamePath) << c.args[0];
        }
    }
}

TEST_F(CompileItemTest, ArgumentRewritingTable)
{
    // Only the exact "/Zi" and "/ZI" become "/Z7", and options that merely share a prefix stay as
    // they are. Any "/Fd" is replaced by out/obj/<name>.pdb.
    const std::pair<std::string, std::string> cases[] = {
        {"/Zi", "/Z7"},
        {"/ZI", "/Z7"},
        {"/Z7", "/Z7"},
        {"/Zc:inline", "/Zc:inline"},
        {"/Fa", "/Fa"},
        {"/fox", "/fox"},
        {"/F", "/F"},
        {"/MP", "/MP"},
        {"/Fdx.pdb", "/Fd" + out() + "obj/a.pdb"},
        {"/Fdx64\\Release Static\\vc143.pdb", "/Fd" + out() + "obj/a.pdb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make(3, "a.cpp.i", {c.first}).getClExeArgs()[0], c.second) << c.first;
    // Other build types rewrite nothing.
    EXPECT_EQ(make(1, "a.cpp", {"/Zi"}).getClExeArgs()[0], "/Zi");
}

TEST_F(CompileItemTest, SourceCompileWithAPrecompiledHeaderKeepsItsArguments)
{
    using Args = std::vector<std::string>;
    // With any form of "/Yc" or "/Yu" (quoted, '-' prefix, no argument), a source compile keeps
    // every argument unchanged, including "/Zi" and "/Fd"; type 3 still rewrites.
    for (const Args& pch :
         {Args{"/Yc\"pch.h\""}, Args{"/Ycpch.h"}, Args{"-Yupch.h"}, Args{"/Yu"}, Args{"/Yc"}})
    {
        Args arguments{"/c", "/Zi", "/Fdx64\\Release Static\\vc143.pdb", "/Fpx64\\Release Static\\p.pch"};
        arguments.insert(arguments.end(), pch.begin(), pch.end());
        EXPECT_EQ(make(4, "src/a.cpp", arguments).getClExeArgs(), arguments) << pch[0];
        // A pre-processed compile has no header to use: its paths are placed.
        EXPECT_EQ(make(3, "src/a.cpp.i", arguments).getClExeArgs()[1], "/Z7") << pch[0];
    }
    // "/Y-", "/Yl", "/Yd" and "Yc" without a sign do not count as a precompiled header, so "/Zi"
    // is still rewritten.
    for (const char* other : {"/Y-", "/Yl", "/Yd", "Yc"})
        EXPECT_EQ(make(4, "src/a.cpp", {"/Zi", other}).getClExeArgs()[0], "/Z7") << other;
}

TEST_F(CompileItemTest, ShortenedPreProcessedNameKeepsTheSourcesObjectName)
{
    // The 250-character base name is shortened by getPreProcFileName; subtracting the 4 bytes of
    // "src/" leaves the file name, which must fit kMaxFileNameBytes.
    const std::string source = "src/" + std::string(250, 'n') + ".cpp";
    const std::string preProcessed = getPreProcFileName(source);
    ASSERT_LE(preProcessed.size() - 4, kMaxFileNameBytes);
    // The last argument names the original source, so the item's name and object name come from it
    // and not from the shortened file.
    BuildJobItemMSVSCPP item = BuildJobItemMSVSCPP(3, preProcessed, {"/c", "/Foout/"}, "/proj", out(), "vs",
                                                   "17.0", "x64", "14.38", "10.0", source);
    EXPECT_EQ(item.getCppFile(), source);
    EXPECT_EQ(item.getName(), std::string(250, 'n') + ".cpp");
    EXPECT_EQ(item.getFinalOutputObjectFileNamePath(), "/proj/out/" + std::string(250, 'n') + ".obj");
    EXPECT_EQ(item.getInputFileNamePath(), out() + preProcessed);
}

TEST_F(CompileItemTest, NewOutputDirectoryRewritesFoAndFd)
{
    BuildJobItemMSVSCPP item = make(3, "src/a.cpp.i", args);
    // Setting the current folder again creates nothing else, so "other" does not exist yet.
    item.setBuildOutputPath(out());
    EXPECT_FALSE(Poco::File(tree.path("other")).exists());

    std::string other = tree.path("other") + "/";
    // Moving rewrites "/Fo", "/Fd" and the input path, and creates the new obj folder; "/Z7" and
    // the final object path stay the same.
    item.setBuildOutputPath(other);
    EXPECT_EQ(item.getClExeArgs()[1], "/Fo" + other + "obj/src/a.obj");
    EXPECT_EQ(item.getClExeArgs()[2], "/Fd" + other + "obj/src/a.pdb");
    EXPECT_EQ(item.getClExeArgs()[3], "/Z7");
    EXPECT_EQ(item.getInputFileNamePath(), other + "src/a.cpp.i");
    EXPECT_TRUE(Poco::File(other + "obj").isDirectory());
    EXPECT_EQ(item.getFinalOutputObjectFileNamePath(), "/proj/x64/Debug/a.obj");
}

TEST_F(CompileItemTest, BuildOutputNamesTheSourceInsteadOfThePreProcessedFile)
{
    BuildJobItemMSVSCPP item = make(3, "src/a.cpp.i", args);
    // The full relative input name "src/a.cpp.i" is replaced by the source name. A bare "a.cpp.i"
    // does not match it and stays.
    item.setBuildOutput("src/a.cpp.i(3): error C2065\r\n");
    EXPECT_EQ(item.getBuildOutput(), "src/a.cpp(3): error C2065\r\n");
    item.setBuildOutput("a.cpp.i\r\n");
    EXPECT_EQ(item.getBuildOutput(), "a.cpp.i\r\n");
    // Removes the ".i" of the given name wherever the name appears; an empty name leaves the text
    // unchanged.
    EXPECT_EQ(item.replacePreProcFileName("x b.c.i y", "b.c.i"), "x b.c y");
    EXPECT_EQ(item.replacePreProcFileName("x", ""), "x");
}

TEST_F(CompileItemTest, JsonRoundTripDoesNotRewriteAgain)
{
    BuildJobItemMSVSCPP item = make(3, "src/a.cpp.i", args);
    item.setClExeArgsHash("h1");
    item.setPreProcFileHash("h2");
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    item.toJSON(*object);
    EXPECT_EQ(object->getValue<std::string>("type_id"), "class Quarn::Utils::Build::BuildJobItemMSVSCPP");
    // Reading gives the same arguments as the item had, so they are not rewritten a second time.
    BuildJobItemMSVSCPP read(object);
    EXPECT_EQ(read.getClExeArgs(), item.getClExeArgs());
    EXPECT_EQ(read.getBuildType(), 3);
    EXPECT_EQ(read.getInputFileNamePath(), item.getInputFileNamePath());
    EXPECT_EQ(read.getOutputFileNamePath(), item.getOutputFileNamePath());
    EXPECT_EQ(read.getFinalOutputObjectPath(), item.getFinalOutputObjectPath());
    EXPECT_EQ(read.getFinalOutputObjectFileNamePath(), item.getFinalOutputObjectFileNamePath());
    EXPECT_EQ(read.getClExeArgsHash(), "h1");
    EXPECT_EQ(read.getPreProcFileHash(), "h2");
    EXPECT_EQ(read.getCommandLine(), item.getCommandLine());
}

TEST_F(CompileItemTest, RederivingPlacesEveryPathBelowTheNewDirectory)
{
    // "../" becomes "_up_/", so that both the input and the object stay below the new folder.
    BuildJobItemMSVSCPP item = make(3, "../src/a.cpp.i", args);
    std::string there = tree.path("agent2/s1") + "/";
    item.rederivePaths(there);
    EXPECT_EQ(item.getInputFileNamePath(), there + "_up_/src/a.cpp.i");
    EXPECT_EQ(item.getOutputFileNamePath(), there + "obj/_up_/src/a.obj");
    EXPECT_EQ(item.getClExeArgs()[1], "/Fo" + there + "obj/_up_/src/a.obj");
    EXPECT_EQ(item.getClExeArgs()[2], "/Fd" + there + "obj/_up_/src/a.pdb");
}

// The object of a compile for another agent moves into a folder of its own,
// "/Fo" and "/Fd" with it; the input stays, and so does the folder when the
// paths are derived again.
TEST_F(CompileItemTest, AnOwnOutputFolderTakesTheObjectAndLastsThroughRederiving)
{
    BuildJobItemMSVSCPP item = make(3, "src/a.cpp.i", args);
    const std::string own = out() + "obj/compile-1";
    // A trailing '/' is added. The object sits directly in that folder, without the "src/" part,
    // while the input stays where it was.
    item.setOwnOutputFolder(own);
    EXPECT_EQ(item.getOwnOutputFolder(), own + "/");
    EXPECT_EQ(item.getOutputFileNamePath(), own + "/a.obj");
    EXPECT_EQ(item.getClExeArgs()[1], "/Fo" + own + "/a.obj");
    EXPECT_EQ(item.getClExeArgs()[2], "/Fd" + own + "/a.pdb");
    EXPECT_EQ(item.getInputFileNamePath(), out() + "src/a.cpp.i");
    // Re-deriving the paths and cloning both keep the item's own folder.
    item.rederivePaths(out());
    EXPECT_EQ(item.getOutputFileNamePath(), own + "/a.obj");
    EXPECT_EQ(item.clone()->getOutputFileNamePath(), own + "/a.obj");
    // An empty folder goes back to the derived obj/src path.
    item.setOwnOutputFolder("");
    EXPECT_EQ(item.getOutputFileNamePath(), out() + "obj/src/a.obj");
}
