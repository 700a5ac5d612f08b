// The language options of cl.exe as the stand-in takes them: /TP and /TC name
// the language of every source, /Tp<file> and /Tc<file> of one, and none of them
// reaches clang-cl as an option it would report unused.

#include "ClOptionMapping.h"
#include "support/InstalledTree.h"
#include "support/TempTree.h"
#include "support/ToolchainTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quarn::Tools::ClOptionMapping;
using namespace Quarn::TestSupport;

namespace
{
// One command line given to ClOptionMapping::map, with the two lists its result must hold; the
// path cases further down reuse it.
struct MappingCase
{
    const char* title;
    std::vector<std::string> given;
    std::vector<std::string> arguments; // what clang-cl gets
    std::vector<std::string> sources;   // the names printed first
};

const MappingCase kMappingCases[] = {
    {"without a language option each source keeps its own",
     {"/c", "a.c", "b.cpp", "c.cpp.i"},
     {"/c", "/Tca.c", "/Tpb.cpp", "/Tpc.cpp.i"},
     {"a.c", "b.cpp", "c.cpp.i"}},
    {"/TP makes every source C++, wherever it stands",
     {"a.c", "/c", "/TP", "b.c.i"},
     {"/Tpa.c", "/c", "/Tpb.c.i"},
     {"a.c", "b.c.i"}},
    {"/TC makes every source C", {"-TC", "a.cpp", "b.CXX"}, {"/Tca.cpp", "/Tcb.CXX"}, {"a.cpp", "b.CXX"}},
    {"the last of /TP and /TC wins", {"/TP", "a.cpp", "/TC"}, {"/Tca.cpp"}, {"a.cpp"}},
    {"/Tp<file> and /Tc<file> name one file of any name",
     {"/Tpcode.txt", "-Tc/opt/x.inl"},
     {"/Tpcode.txt", "/Tc/opt/x.inl"},
     {"code.txt", "/opt/x.inl"}},
    {"/Tp and /Tc take the next argument as their file",
     {"/Tp", "a.c", "/Tc", "b.cpp"},
     {"/Tpa.c", "/Tcb.cpp"},
     {"a.c", "b.cpp"}},
    {"/Tp<file> keeps its language under /TC",
     {"/TC", "/Tpa.c", "b.c"},
     {"/Tpa.c", "/Tcb.c"},
     {"a.c", "b.c"}},
    {"a last /Tp without its file passes unchanged", {"a.c", "/Tp"}, {"/Tca.c", "/Tp"}, {"a.c"}},
    {"/TP without a source is taken as cl.exe takes it", {"/TP", "/P"}, {"/P"}, {}},
};
} // namespace

// Every row is mapped on its own, and both lists are compared whole, so order and any extra or
// missing entry count.
TEST(ClOptionMapping, LanguageOptionsNameTheSourcesAndReachTheCompilerOnlyThroughThem)
{
    for (const MappingCase& test : kMappingCases)
    {
        SCOPED_TRACE(test.title);
        const Quarn::Tools::ClangClCommand command = ClOptionMapping::map(test.given);
        EXPECT_EQ(command.arguments, test.arguments);
        EXPECT_EQ(command.sources, test.sources);
    }
}

namespace
{
// One compile by the laid-out cl.exe under /WX, of a source that builds only
// in the language asked for.
struct CompileCase
{
    const char* title;
    std::vector<std::string> options; // with the source's name
    const char* source;               // the file written
    bool cpp;                         // the language it must be compiled in
};

// The options hold the source as a build would pass it, while source is the file written, so for
// "/Tpcode.txt" the file is "code.txt". The last row is a full project line, so any of its options
// that clang-cl reports unused would fail the compile under /WX.
const CompileCase kCompileCases[] = {
    {"a .c source under /TP is compiled as C++", {"/TP", "plain.c"}, "plain.c", true},
    {"a .c source before -TP is compiled as C++", {"plain.c", "-TP"}, "plain.c", true},
    {"a .cpp source under /TC is compiled as C", {"/TC", "plain.cpp"}, "plain.cpp", false},
    {"/Tp<file> compiles any name as C++", {"/Tpcode.txt"}, "code.txt", true},
    {"/Tc<file> compiles any name as C", {"/Tccode.inl"}, "code.inl", false},
    {"/Tp<file> stays C++ under /TC", {"/TC", "/Tpplain.c"}, "plain.c", true},
    {"/Tc with its file apart", {"/Tc", "plain.cpp"}, "plain.cpp", false},
    {"a default project's line with /TP",
     {"/W3", "/GS", "/Gy", "/Zc:inline", "/sdl", "/EHsc", "/MD", "/FC", "/TP", "/Zc:wchar_t", "plain.cpp"},
     "plain.cpp",
     true},
};

// Compiles under /WX only in the language WANT_CPP asks for.
const char* const kLanguageCheck = "#if defined(WANT_CPP) != defined(__cplusplus)\n"
                                   "#error compiled in the other language\n"
                                   "#endif\n"
                                   "int lang(void) { return 1; }\n";
} // namespace

TEST(ClOptionMapping, TheLaidOutClExeCompilesEachSourceInTheLanguageItsOptionsNameWithoutAWarning)
{
    TempTree tree;
    layOutToolchain(tree);
    const std::string directory = tree.path("work");
    for (const CompileCase& test : kCompileCases)
    {
        SCOPED_TRACE(test.title);
        // Every case writes the same check code, and cases sharing "plain.c" or "plain.cpp"
        // overwrite the earlier file.
        tree.write("work/" + std::string(test.source), kLanguageCheck);
        const std::string name = test.source;
        // The object is named after the source up to its last dot, so "code.txt" yields
        // "work/code.obj". Removing one left by an earlier case with the same name makes the
        // existence check below prove that this compile wrote it.
        const std::string object = directory + "/" + name.substr(0, name.rfind('.')) + ".obj";
        if (Poco::File(object).exists())
            Poco::File(object).remove();
        // /WX turns any warning into an error and /nologo keeps the banner out, so the only
        // printed line is the source's name.
        std::vector<std::string> arguments{"/c", "/nologo", "/WX"};
        // With WANT_CPP defined, the check's #error fires unless __cplusplus is set, and without
        // it, unless it is not, so a wrong language fails the compile.
        if (test.cpp)
            arguments.push_back("/DWANT_CPP");
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        const ProgramRun run = runProgram(toolchainClExe(tree), arguments, directory, {}, 120);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        // cl.exe prints each source's name ending in CR LF, and any further output, such as a
        // warning, makes the strings differ.
        EXPECT_EQ(run.output, name + "\r\n") << "the source's name, and nothing reported";
        EXPECT_TRUE(Poco::File(object).exists()) << object;
    }
}

namespace
{
// The paths of a build laid out for Visual Studio, each "\" a separator.
const MappingCase kPathCases[] = {
    {"sources above and below the project folder",
     {"/c", "..\\..\\src\\a.c", "sub\\b.cpp", "../c.c"},
     {"/c", "/Tc../../src/a.c", "/Tpsub/b.cpp", "/Tc../c.c"},
     {"../../src/a.c", "sub/b.cpp", "../c.c"}},
    {"/Tp<file> and /Tc with its file apart",
     {"/Tp..\\code.txt", "/Tc", "a\\b.inl"},
     {"/Tp../code.txt", "/Tca/b.inl"},
     {"../code.txt", "a/b.inl"}},
    {"a folder for the objects ends in one separator",
     {"/Fox64\\Debug\\", "a.c"},
     {"/Fox64/Debug/", "/Tca.c"},
     {"a.c"}},
    {"a folder for the objects ending in two separators, as MSBuild writes it",
     {"-Fox64\\Debug\\\\", "a.c", "b.c"},
     {"-Fox64/Debug/", "/Tca.c", "/Tcb.c"},
     {"a.c", "b.c"}},
    {"an object file", {"/Fox64\\Debug\\a.obj", "a.c"}, {"/Fox64/Debug/a.obj", "/Tca.c"}, {"a.c"}},
    {"the other path options with their value attached",
     {"/Fdx64\\Debug\\vc143.pdb", "-Fiout\\a.i", "/Fpx64\\p a.pch", "/FIinc\\force.h", "/I..\\inc",
      "-Iinc\\x", "/Fax64\\a.asm", "/Fex64\\a.exe"},
     {"/Fdx64/Debug/vc143.pdb", "-Fiout/a.i", "/Fpx64/p a.pch", "/FIinc/force.h", "/I../inc", "-Iinc/x",
      "/Fax64/a.asm", "/Fex64/a.exe"},
     {}},
    {"/I and /FI with their value apart, which is never a source",
     {"/I", "..\\inc", "-FI", "inc\\f.c"},
     {"/I", "../inc", "-FI", "inc/f.c"},
     {}},
    {"values that are no paths keep their backslashes",
     {"/DPATH=a\\b", "/FAcs", "/Fo"},
     {"/DPATH=a\\b", "/FAcs", "/Fo"},
     {}},
};
} // namespace

// Backslashes in sources and in path values become forward slashes, and a trailing double
// separator such as "x64\Debug\\" collapses to one. /D values, /FAcs and a bare /Fo stay as given,
// and the separate value after /I or -FI is never a source, even when it ends in ".c".
TEST(ClOptionMapping, PathsAreReadWithBackslashesAsSeparatorsAsCl_ExeReadsThem)
{
    for (const MappingCase& test : kPathCases)
    {
        SCOPED_TRACE(test.title);
        const Quarn::Tools::ClangClCommand command = ClOptionMapping::map(test.given);
        EXPECT_EQ(command.arguments, test.arguments);
        EXPECT_EQ(command.sources, test.sources);
    }
}

// The laid-out cl.exe alone on a project of a library's own Visual Studio
// layout: the sources three folders up, the objects into a folder named with
// backslashes, each object named after its source.
TEST(ClOptionMapping, TheLaidOutClExeBuildsTheBackslashPathsOfAVisualStudioLayout)
{
    TempTree tree;
    layOutToolchain(tree);
    tree.write("lib/inc/shared.h", "#define SHARED 2\n");
    tree.write("lib/first.c", "#include \"shared.h\"\nint first(void) { return SHARED; }\n");
    tree.write("lib/second.c", "#include \"shared.h\"\nint second(void) { return SHARED + 1; }\n");
    // The project sits three folders below "lib", so "..\..\..\first.c", "../../../second.c" and
    // "/I..\..\..\inc" all reach into "lib".
    const std::string project = tree.path("lib/build/vs/2022");
    Poco::File(project + "/x64/Debug").createDirectories();
    // Mixes both separator styles in sources and passes /Fo with the two trailing backslashes of
    // the MSBuild form, along with /Zi and a /Fd program database path.
    const ProgramRun run =
        runProgram(toolchainClExe(tree),
                   {"/c", "/nologo", "/WX", "/Zi", "/Fox64\\Debug\\\\", "/Fdx64\\Debug\\vc143.pdb",
                    "/I..\\..\\..\\inc", "..\\..\\..\\first.c", "../../../second.c"},
                   project, {}, 120);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    // Only the file part of each source is printed, in the order given.
    EXPECT_EQ(run.output, "first.c\r\nsecond.c\r\n");
    // Each object is named after its source inside the /Fo folder, not after the path that reached
    // the source.
    EXPECT_TRUE(Poco::File(project + "/x64/Debug/first.obj").exists()) << run.output;
    EXPECT_TRUE(Poco::File(project + "/x64/Debug/second.obj").exists()) << run.output;
}
