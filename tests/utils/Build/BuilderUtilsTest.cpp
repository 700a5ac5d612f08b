/*
 * Checks the BuilderUtils free functions. They derive object, pre-processed and source names from
 * one another, build output paths kept under a work directory, read the /Fo compiler argument,
 * find cl.exe, and make and check UUID text. They also create tracker log files and directories
 * and handle path text. The name tests are tables of inputs and expected results, while the file
 * tests run inside a TempTree and check logged messages through LogCapture.
 */
#include "utils/Build/BuilderUtils.h"

#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <thread>

using namespace Quarn::Utils::Build;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;

namespace
{
struct NameCase
{
    std::string name;
    std::string obj;
    std::string preProc;
};

bool isDirectory(const std::string& path)
{
    Poco::File file(path);
    return file.exists() && file.isDirectory();
}
} // namespace

TEST(BuilderUtils, SourceNamesGiveObjectAndPreProcessedNames)
{
    // The extensions c, cpp, cxx and cc are recognised in any case. The object name swaps the
    // extension for ".obj", and the pre-processed name appends ".i", even when another extension
    // follows, as in "a.cpp.txt". Only the last path component counts. A name that is not a
    // source, or an empty name, gives empty results.
    const NameCase cases[] = {
        {"a.cpp", "a.obj", "a.cpp.i"},
        {"a.c", "a.obj", "a.c.i"},
        {"a.cxx", "a.obj", "a.cxx.i"},
        {"a.cc", "a.obj", "a.cc.i"},
        {"A.CPP", "A.obj", "A.CPP.i"},
        {"a.cpp.txt", "a.obj.txt", "a.cpp.i.txt"},
        {"src/a.cpp", "src/a.obj", "src/a.cpp.i"},
        {"src\\a.c", "src\\a.obj", "src\\a.c.i"},
        // A directory that looks like a source changes nothing.
        {"lib.cpp/a.h", "", ""},
        {"lib.cpp/a.c", "lib.cpp/a.obj", "lib.cpp/a.c.i"},
        {"a.h", "", ""},
        {"", "", ""},
    };
    for (const NameCase& c : cases)
    {
        EXPECT_EQ(getObjFileName(c.name), c.obj) << c.name;
        EXPECT_EQ(getPreProcFileName(c.name), c.preProc) << c.name;
    }
}

TEST(BuilderUtils, PreProcessedNamesOfLongSourcesFitTheFileNameLimit)
{
    // A two-byte UTF-8 character.
    const std::string accent = "\xC3\xA9";
    struct Case
    {
        std::string source;
        bool shortened;
    } cases[] = {
        {std::string(249, 'a') + ".cpp", false}, // 255 bytes with ".i"
        {std::string(250, 'b') + ".cpp", true},
        {"dir/" + std::string(251, 'c') + ".cxx", true},
        // The cut would fall inside the accent.
        {std::string(200, 'd') + std::string(33, 'e') + accent + std::string(18, 'f') + ".c", true},
        {std::string(300, 'g') + ".cpp", true},
    };
    std::set<std::string> names;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        const std::string preProc = getPreProcFileName(c.source);
        const std::string fileName = getFileNamePart(preProc);
        EXPECT_LE(fileName.size(), kMaxFileNameBytes);
        // Only the file name part may be shortened. The directory part before it must be
        // unchanged.
        EXPECT_EQ(preProc.substr(0, preProc.size() - fileName.size()),
                  c.source.substr(0, c.source.size() - getFileNamePart(c.source).size()));
        EXPECT_EQ(preProc == c.source + ".i", !c.shortened);
        // Still a pre-processed name of the same language, whose object name fits too.
        EXPECT_EQ(fileName.substr(fileName.rfind('.', fileName.size() - 3)),
                  c.source.substr(c.source.rfind('.')) + ".i");
        EXPECT_LE(getObjFileNameFromPreProcFileName(fileName).size(), kMaxFileNameBytes);
        // Never a cut UTF-8 sequence.
        EXPECT_EQ(fileName.find("\xC3~"), std::string::npos);
        names.insert(fileName);
    }
    // Five sources give five names, so no two shortened names collide.
    EXPECT_EQ(names.size(), std::size(cases));
    // The same source always gets the same name.
    EXPECT_EQ(getPreProcFileName(cases[1].source), getPreProcFileName(cases[1].source));
}

TEST(BuilderUtils, PreProcessedNamesGiveSourceAndObjectNames)
{
    struct Case
    {
        std::string preProc;
        std::string source;
        std::string obj;
    };
    // A trailing ".i" is removed only when what remains is a source name. Otherwise the name comes
    // back unchanged and the object name is empty.
    const Case cases[] = {
        {"a.cpp.i", "a.cpp", "a.obj"},
        {"a.c.i", "a.c", "a.obj"},
        {"a.cc.i", "a.cc", "a.obj"},
        {"A.CPP.i", "A.CPP", "A.obj"},
        {"src/a.cpp.i", "src/a.cpp", "src/a.obj"},
        {"x.cpp.i.dir/a.i", "x.cpp.i.dir/a.i", ""},
        {"a.i", "a.i", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(getSourceFileNameFromPreProcFileName(c.preProc), c.source) << c.preProc;
        EXPECT_EQ(getObjFileNameFromPreProcFileName(c.preProc), c.obj) << c.preProc;
    }
}

TEST(BuilderUtils, CreateOutputPathKeepsEveryResultBelowItsDirectory)
{
    TempTree tree;
    const std::string w = tree.path("w");
    struct Case
    {
        std::string value;
        std::string result;  // below w
        std::string created; // below w, empty when nothing is created
    };
    // Backslashes become slashes, a leading slash is read as relative to w, ".." becomes "_up_",
    // and "." segments are dropped. A value ending in a slash gives just w + "/". The directories
    // above the file are created.
    const Case cases[] = {
        {"f.obj", "/f.obj", ""},
        {"x64/Debug/f.obj", "/x64/Debug/f.obj", "/x64/Debug"},
        {"x64\\Release\\f.obj", "/x64/Release/f.obj", "/x64/Release"},
        {"/o/f.obj", "/o/f.obj", "/o"},
        {"sub/", "/", ""},
        {"../common/x.cpp.i", "/_up_/common/x.cpp.i", "/_up_/common"},
        {"./a/./b.i", "/a/b.i", "/a"},
        {"..", "/_up_", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(createOutputPath(w, c.value), w + c.result) << c.value;
        if (!c.created.empty())
        {
            EXPECT_TRUE(isDirectory(w + c.created)) << c.value;
        }
    }
    // Neither the absolute value nor the ".." value created anything outside w.
    EXPECT_FALSE(Poco::File(tree.path("o")).exists());
    EXPECT_FALSE(Poco::File(tree.path("common")).exists());
}

TEST(BuilderUtils, CreateOutputPathLogsWhenTheDirectoryCannotBeMade)
{
    TempTree tree;
    std::string blocker = tree.write("file", "x");
    LogCapture capture;
    // The parent is a regular file, so the directory cannot be made. The path is still returned
    // and the failure is logged instead of thrown.
    EXPECT_EQ(createOutputPath(blocker, "d/f.obj"), blocker + "/d/f.obj");
    EXPECT_TRUE(capture.contains("Build Job failed to create output directory '" + blocker + "/d/'"));
}

TEST(BuilderUtils, DebugOutputPathUsesTheObjDirectoryAndTheFileNameOnly)
{
    TempTree tree;
    const std::string w = tree.path("w");
    EXPECT_EQ(createDebugOutputPath(w, "a.obj"), w + "/obj/a.obj");
    // Only the file name is kept, so "../../etc" stays inside w/obj, and the trailing slash on w
    // is not doubled.
    EXPECT_EQ(createDebugOutputPath(w + "/", "../../etc/a.obj"), w + "/obj/a.obj");
    EXPECT_TRUE(isDirectory(w + "/obj"));
}

TEST(BuilderUtils, ObjectOutputPathFollowsTheFirstFoArgument)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string result;
    };
    // The text after the first /Fo is used. A relative value is resolved under /w, with
    // backslashes made slashes and a leading ".\" dropped, while an absolute value is kept. Spaces
    // and UTF-8 survive. A lowercase /fo, a bare /F, or no arguments give "".
    const Case cases[] = {
        {{"/c", "/Fox64\\Debug\\"}, "/w/x64/Debug/"},
        {{"/Fox64\\Release Static\\"}, "/w/x64/Release Static/"},
        {{"/Fo/o/a.obj", "/Fob.obj"}, "/o/a.obj"},
        {{"/Foout dir/a.obj"}, "/w/out dir/a.obj"},
        {{"/Fo/p/d\xC3\xA9j\xC3\xA0 vu/"}, "/p/d\xC3\xA9j\xC3\xA0 vu/"},
        {{"/Fo.\\x64\\"}, "/w/x64/"},
        {{"/fo/o/a.obj"}, ""},
        {{"/F", "/c"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getObjectOutputPathFromArgs(c.args, "/w"), c.result) << (c.args.empty() ? "" : c.args[0]);
}

TEST(BuilderUtils, FindClExeSearchesPathThenTheToolsDirectory)
{
    TempTree tree;
    tree.write("second/cl.exe", "");
    std::string first = tree.path("first");
    std::string second = tree.path("second");
    // Path is split on ';', blank entries are skipped and trailing spaces trimmed. The first
    // directory has no cl.exe, so the second one is found.
    EXPECT_EQ(findClExe({{"Path", first + "; ;" + second + " ;"}}), second + "/cl.exe");

    std::map<std::string, std::string> tools{{"Path", first},
                                             {"VCToolsInstallDir", "/vc/Tools/MSVC/14.38.33130/"},
                                             {"VSCMD_ARG_HOST_ARCH", "x64"},
                                             {"VSCMD_ARG_TGT_ARCH", "x86"}};
    // When Path has no cl.exe, the result is built as VCToolsInstallDir/bin/Host<host
    // arch>/<target arch>/cl.exe without checking that it exists.
    EXPECT_EQ(findClExe(tools), "/vc/Tools/MSVC/14.38.33130/bin/Hostx64/x86/cl.exe");
    // With no arch variables the result ends in plain "Host" with no target segment, and a missing
    // slash after "/vc" is added.
    EXPECT_EQ(findClExe({{"VCToolsInstallDir", "/vc"}}), "/vc/bin/Host/cl.exe");
    // Only the key spelled "Path" is searched, so "PATH" finds nothing.
    EXPECT_EQ(findClExe({{"PATH", second}}), "");
    EXPECT_EQ(findClExe({}), "");
}

TEST(BuilderUtils, UuidsAreRandomLowerCaseText)
{
    std::string a = createUuid();
    std::string b = createUuid();
    EXPECT_NE(a, b);
    EXPECT_TRUE(isUuidText(a));
    // In the 8-4-4-4-12 layout, index 14 is the version digit, and a random UUID has 4 there.
    EXPECT_EQ(a[14], '4');
    for (const char* bad : {"", "s1", "../../etc", "0123456789abcdef0123456789abcdef0123",
                            "01234567-89ab-cdef-0123-45678/abcdef"})
        EXPECT_FALSE(isUuidText(bad)) << bad;
    // Upper-case hex digits are accepted, while a slash in place of a digit is rejected, as shown
    // above.
    EXPECT_TRUE(isUuidText("01234567-89AB-cdef-0123-456789abcdef"));
}

TEST(BuilderUtils, TrackerFilesAreCreatedOnceWithTheByteOrderMark)
{
    TempTree tree;
    std::string dir = tree.path("tlog");
    LogCapture capture(7);
    // Four files are created, each holding only the byte order mark, and each missing file is
    // logged once.
    ensureTrackerTlogFiles(dir, "n");
    const std::string bom("\xFF\xFE", 2);
    for (const char* suffix : {".read.1.tlog", ".write.1.tlog", "-cl.read.1.tlog", "-cl.write.1.tlog"})
        EXPECT_EQ(TempTree::read(dir + "/n" + suffix), bom) << suffix;
    EXPECT_EQ(capture.count("TLOG Read file was missing"), 2u);
    EXPECT_EQ(capture.count("TLOG Write file was missing"), 2u);

    tree.write("tlog/n.read.1.tlog", bom + "grown");
    // An existing file with content is kept as it is, and no new "missing" message is logged.
    ensureTrackerTlogFiles(Poco::File(dir), "n");
    EXPECT_EQ(TempTree::read(dir + "/n.read.1.tlog"), bom + "grown");
    EXPECT_EQ(capture.count("was missing"), 4u);
}

TEST(BuilderUtils, TrackerFilesInAMissingParentFailAfterLogging)
{
    TempTree tree;
    LogCapture capture;
    std::string dir = tree.path("no/such");
    // The parent directory is missing, and the call throws only after logging the failure.
    EXPECT_ANY_THROW(ensureTrackerTlogFiles(dir, "n"));
    EXPECT_TRUE(capture.contains("Failed to create MS Tracker.EXE output directory '" + dir + "'"));
}

TEST(BuilderUtils, DirectoryHelpers)
{
    TempTree tree;
    LogCapture capture(7);
    std::string deep = tree.path("a/b/c");
    // Two threads race to create the same path. Both succeed, and the creation is logged only
    // once.
    std::thread one([&] { ensurePathExists(deep); });
    std::thread two([&] { ensurePathExists(Poco::File(deep)); });
    one.join();
    two.join();
    EXPECT_TRUE(isDirectory(deep));
    EXPECT_EQ(capture.count("Path was missing. Created '" + deep + "'"), 1u);

    createTemporaryOutputDirectory(tree.path("t"));
    EXPECT_TRUE(isDirectory(tree.path("t")));
    // Only the last level is created here: with "x" missing, the failure is logged and nothing is
    // thrown.
    createTemporaryOutputDirectory(tree.path("x/y"));
    EXPECT_TRUE(
        capture.contains("Build Job failed to create temporary output directory '" + tree.path("x/y") + "'"));
}

TEST(BuilderUtils, PathTextHelpers)
{
    EXPECT_EQ(getFileNamePart("src\\sub/a.cpp"), "a.cpp");
    // Both separators split the name, and a trailing separator leaves an empty file name.
    EXPECT_EQ(getFileNamePart("dir/"), "");
    EXPECT_EQ(toDirectoryPath("/w"), "/w/");
    EXPECT_EQ(toDirectoryPath(""), "");
    EXPECT_EQ(getSubDirectoryPath("/work", "s1"), "/work/s1/");
    // With an empty base the result is just "s1/".
    EXPECT_EQ(getSubDirectoryPath("", "s1"), "s1/");
    EXPECT_EQ(resolvePath("/proj", "src\\a.cpp"), "/proj/src/a.cpp");
    EXPECT_EQ(resolvePath("/proj", "/opt/a b/a.cpp"), "/opt/a b/a.cpp");
    // ".." segments are folded away in the resolved path.
    EXPECT_EQ(resolvePath("/proj/sub", "../common/x.cpp"), "/proj/common/x.cpp");
}

// A compiler run in the build's folder is given a relative source as the build
// wrote it, in the separators it reads; any other name resolved.
TEST(BuilderUtils, InputAsWrittenKeepsARelativeNameInTheCompilersSeparators)
{
    // Relative names keep their dot segments and only have backslashes turned into slashes. A
    // leading slash or backslash marks an absolute name. A name starting with '-' is resolved
    // under /proj instead of being passed as written.
    const struct
    {
        const char* written;
        const char* given;
    } cases[] = {
        {"src/a.cpp", "src/a.cpp"},
        {"src\\sub\\a.cpp", "src/sub/a.cpp"},
        {"..\\shared/a.cpp", "../shared/a.cpp"},
        {"./src/../src/a.cpp", "./src/../src/a.cpp"},
        {"/opt/src/a.cpp", "/opt/src/a.cpp"},
        {"\\opt\\src\\a.cpp", "/opt/src/a.cpp"},
        {"-a.cpp", "/proj/-a.cpp"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(inputAsWritten("/proj", test.written), test.given) << test.written;
}
