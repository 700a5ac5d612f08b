// A build through the installed hook and a cluster that sends every job it may
// to the other agent gives, source by source, what the toolset's cl.exe alone
// gives for the same options: the sources are pre-processed with their macros
// kept, so the other agent's compile diagnoses what the source's own compile
// diagnoses; what such a text cannot carry is pre-processed in full; a compile
// that fails through the cluster is confirmed here from the source; and debug
// information names the source and the build's folder, so that two builds of
// the same sources through different agents give the same object bytes.

#include "AgentLogLines.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/RunningProgram.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "support/TwoAgentCluster.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
constexpr const char* kFullPreProcessing = "with its macros expanded: its text holds '";
constexpr const char* kConfirming = "Compiling the source here to confirm it";
constexpr const char* kFullFirst = "with its macros expanded first, as it names '";
constexpr const char* kKeptAfterAll = "again with its macros kept: it names '";
constexpr const char* kPreProcessing = "[pre-processing] building '";

// The compiler's diagnostic lines ("<file>(<line>,<column>): warning: ..."), without line ends.
std::vector<std::string> diagnosticLines(const std::string& output)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("): warning: ") != std::string::npos || line.find("): error: ") != std::string::npos ||
            line.find("): note: ") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// The value of the first occurrence of the DWARF attribute in the object's
// debug information ("DW_AT_name\t(\"a.cpp\")" gives a.cpp).
std::string firstAttribute(const std::string& object, const std::string& attribute)
{
    const ProgramRun dump = runProgram("/usr/bin/llvm-dwarfdump-14", {"--debug-info", object}, "/", {}, 120);
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t at = line.find(attribute + "\t(\"");
        if (at == std::string::npos)
            continue;
        const size_t start = at + attribute.size() + 3;
        return line.substr(start, line.rfind("\")") - start);
    }
    return "<none>";
}

// The files the object's line table names, each as its folder and name make
// it (a relative folder is below the compilation folder, entry 0; an absolute
// name stands alone), without the checksums: full paths, each once.
std::set<std::string> lineTableFiles(const std::string& object)
{
    const ProgramRun dump = runProgram("/usr/bin/llvm-dwarfdump-14", {"--debug-line", object}, "/", {}, 120);
    std::vector<std::string> folders;
    std::set<std::string> files;
    std::string name;
    std::istringstream lines(dump.output);
    // The quoted value of a "<key> = "value"" or "name: "value"" line.
    auto quoted = [](const std::string& line)
    {
        const size_t start = line.find('"');
        return line.substr(start + 1, line.rfind('"') - start - 1);
    };
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("include_directories[") != std::string::npos)
            folders.push_back(quoted(line));
        else if (line.find(" name: \"") != std::string::npos)
            name = quoted(line);
        else if (const size_t at = line.find("dir_index: "); at != std::string::npos && !folders.empty())
        {
            const size_t index = std::stoul(line.substr(at + 11));
            std::string folder = index < folders.size() ? folders[index] : "<none>";
            if (index > 0 && !folder.empty() && folder.front() != '/')
                folder = folders.front() + "/" + folder;
            const std::string path = !name.empty() && name.front() == '/' ? name : folder + "/" + name;
            files.insert(Poco::Path(path).makeAbsolute().toString());
        }
    }
    if (dump.exitCode != 0 || files.empty())
        files.insert("<unreadable>");
    return files;
}

// The object's whole symbol table, the file symbol included (the lines that
// name the object itself left out).
std::string symbolTable(const std::string& object)
{
    const ProgramRun dump = runProgram("/usr/bin/llvm-objdump", {"-t", object}, "/", {}, 120);
    std::istringstream lines(dump.output);
    std::string table;
    for (std::string line; std::getline(lines, line);)
        if (line.find(object) == std::string::npos)
            table += line + "\n";
    return dump.exitCode == 0 ? table : "<unreadable>";
}

// One source built alone through the cluster, against cl.exe alone.
struct SourceRow
{
    const char* title;
    const char* file;
    std::string text;
    std::vector<std::string> options;
    // The word for which the source is pre-processed in full, or empty.
    std::string fullPreProcessing;
    // Whether the compile through the cluster fails and the source, compiled here, builds.
    bool confirmedHere;
};

const std::string kCheckTag = "#define rawtt(o) ((o)->tt)\n"
                              "#define checktag(o, t) (rawtt(o) == (t))\n"
                              "struct V { int tt; };\n"
                              "int f(struct V* o) { if (checktag(o, 3)) return 1; return 0; }\n";

// A global object with a constructor: the translation unit gets a static initializer.
const std::string kInitialized = "struct Counter\n{\n    Counter() : n(1) {}\n    int n;\n};\n"
                                 "Counter counter;\nint counted() { return counter.n; }\n";

const SourceRow kRows[] = {
    {"a macro-expanded comparison under /W3 /WX builds silently",
     "checktag.c",
     kCheckTag,
     {"/W3", "/WX"},
     "",
     false},
    {"a real warning is the direct compile's, once, on the user's line",
     "warns.cpp",
     "#define TWO 2\nint w(int x)\n{\n    if (x = TWO)\n        return 1;\n    return 0;\n}\n",
     {"/W3"},
     "",
     false},
    {"__DATE__ is pre-processed in full",
     "date.cpp",
     "const char* built() { return __DATE__; }\n",
     {},
     "__DATE__",
     false},
    {"__COUNTER__ in a condition is pre-processed in full",
     "counter.cpp",
     "#if __COUNTER__ == 0\nint first() { return __COUNTER__; }\n#endif\nint next() { return __COUNTER__; "
     "}\n",
     {},
     "__COUNTER__",
     false},
    {"unique names made with __COUNTER__ keep their macros",
     "unique.cpp",
     "#define JOIN2(a, b) a##b\n#define JOIN(a, b) JOIN2(a, b)\n#define UNIQUE JOIN(u_, __COUNTER__)\n"
     "int UNIQUE = 1;\nint UNIQUE = 2;\n#if defined(__COUNTER__)\nint c() { return __COUNTER__; }\n#endif\n",
     {},
     "",
     false},
    // A test of __COUNTER__ never expands it: each form keeps the macros.
    {"a framework's header that tests __COUNTER__ and expands it only in code keeps its macros",
     "framework.cpp",
     "#include \"framework.h\"\nFW_TEST(check) { return 1; }\nFW_TEST(check) { return 2; }\n"
     "int both() { return check0() + check1(); }\n",
     {},
     "",
     false},
    {"__COUNTER__ tested by #ifndef keeps its macros",
     "ifndef.cpp",
     "#ifndef __COUNTER__\n#error no counter\n#endif\nint n() { return __COUNTER__; }\n",
     {},
     "",
     false},
    {"__COUNTER__ tested by #elifdef and #elifndef keeps its macros",
     "elifdef.cpp",
     "#if 0\n#elifdef __COUNTER__\nint b() { return __COUNTER__; }\n#endif\n#if 0\n#elifndef __COUNTER__\n"
     "#error no counter\n#else\nint c() { return __COUNTER__; }\n#endif\n",
     {},
     "",
     false},
    {"__COUNTER__ tested by defined X and defined(X) keeps its macros",
     "defined.cpp",
     "#if defined __COUNTER__ && defined(__COUNTER__)\nint a() { return __COUNTER__; }\n#endif\n"
     "#if !defined( __COUNTER__ )\n#error no counter\n#elif defined __COUNTER__\nint b() { return "
     "__COUNTER__; }\n#endif\n",
     {},
     "",
     false},
    // The object names the translation unit after the source, not after the work file.
    {"a global object's static initializer is named after the source",
     "initialized.cpp",
     kInitialized,
     {},
     "",
     false},
    {"with /Gy the static initializer's section is named after the source too",
     "sections.cpp",
     kInitialized,
     {"/Gy"},
     "",
     false},
    {"a macro pushed and popped in _Pragma is pre-processed in full",
     "pushed.cpp",
     "#define X 1\n_Pragma(\"push_macro(\\\"X\\\")\")\n#undef X\n#define X 2\n"
     "_Pragma(\"pop_macro(\\\"X\\\")\")\n#if X == 1\nint p() { return 1; }\n#else\nint p() { return 2; }\n"
     "#endif\n",
     {},
     "push_macro",
     false},
    {"macros pushed and popped by directives in a header keep their macros",
     "directives.cpp",
     "#include \"pushed.h\"\n#if X == 1\nint d() { return 1; }\n#else\nint d() { return 2; }\n#endif\n",
     {},
     "",
     false},
    {"a header guarded by _Pragma(\"once\") is pre-processed in full",
     "once.cpp",
     "#include \"once.h\"\n#include \"once.h\"\nint o() { return onceValue; }\n",
     {},
     "_Pragma(\"once\")",
     false},
    {"a compile that fails only pre-processed in full is confirmed from the source",
     "stamped.c",
     "const char* stamp(void) { return __TIME__; }\n" + kCheckTag,
     {"/W3", "/WX"},
     "__TIME__",
     true},
};

class KeptMacrosEndToEndTest : public ::testing::Test
{
protected:
    KeptMacrosEndToEndTest()
    {
        project = tree.path("project");
        Poco::File(project + "/obj").createDirectories();
        Poco::File(project + "/direct").createDirectories();
        Poco::File(project + "/inc").createDirectories();
    }

    static ProgramRun build(const TwoAgentCluster& cluster, const std::string& directory,
                            const std::vector<std::string>& arguments)
    {
        return cluster.buildThroughHook(directory, arguments, {{"QUARN_LOG_LEVEL", "debug"}});
    }

    TempTree tree;
    std::string project;
};
} // namespace

TEST_F(KeptMacrosEndToEndTest, EachSourceBuildsThroughTheClusterAsClExeAloneBuildsIt)
{
    TwoAgentCluster cluster;
    writeTextFile(project + "/once.h", "_Pragma(\"once\")\nstatic const int onceValue = 4;\n");
    writeTextFile(project + "/framework.h",
                  "#ifndef FRAMEWORK_H\n#define FRAMEWORK_H\n#define FW_CAT2(a, b) a##b\n"
                  "#define FW_CAT(a, b) FW_CAT2(a, b)\n#ifdef __COUNTER__\n"
                  "#  define FW_UNIQUE(name) FW_CAT(name, __COUNTER__)\n#else\n"
                  "#  define FW_UNIQUE(name) FW_CAT(name, __LINE__)\n#endif\n"
                  "#define FW_TEST(name) static int FW_UNIQUE(name)()\n#endif\n");
    writeTextFile(
        project + "/pushed.h",
        "#define X 1\n#pragma push_macro(\"X\")\n#undef X\n#define X 2\n#pragma pop_macro(\"X\")\n");
    cluster.startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    for (const SourceRow& row : kRows)
    {
        SCOPED_TRACE(row.title);
        writeTextFile(project + "/" + row.file, row.text);
        const std::string name = Poco::Path(row.file).getBaseName();
        std::vector<std::string> arguments{"/c", "/nologo"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        std::vector<std::string> direct = arguments;
        arguments.insert(arguments.end(), {"/Foobj/", row.file});
        direct.insert(direct.end(), {"/Fodirect/", row.file});

        const ProgramRun run = build(cluster, project, arguments);
        const ProgramRun alone = compileDirectly(cluster.initiatingTree, project, direct);

        const std::string remoteLog = cluster.remote->log();
        const std::string logs = run.output + run.errors + cluster.clusterLogs();
        ASSERT_EQ(alone.exitCode, 0) << alone.output;
        ASSERT_EQ(run.exitCode, 0) << logs;
        // The same diagnostics, each as often as cl.exe alone shows it.
        const std::vector<std::string> expected = diagnosticLines(alone.output);
        EXPECT_EQ(diagnosticLines(run.output), expected) << run.output << "\n--- alone:\n" << alone.output;
        EXPECT_EQ(objectCode(project + "/obj/" + name + ".obj"),
                  objectCode(project + "/direct/" + name + ".obj"));
        EXPECT_EQ(symbolTable(project + "/obj/" + name + ".obj"),
                  symbolTable(project + "/direct/" + name + ".obj"));
        // The other agent compiled it (and failed, when the source was confirmed here).
        EXPECT_EQ(linesWith(remoteLog, kCompiled, "for '" + name + "."), 1u) << logs;
        EXPECT_EQ(linesWith(remoteLog, "Build Job received OK input file '", name + "."), 1u) << remoteLog;
        EXPECT_EQ(countOf(run.errors, kFullPreProcessing + row.fullPreProcessing + "'"),
                  row.fullPreProcessing.empty() ? 0u : 1u)
            << run.errors;
        EXPECT_EQ(countOf(run.errors, kFullPreProcessing), row.fullPreProcessing.empty() ? 0u : 1u);
        EXPECT_EQ(linesWith(run.errors, kConfirming, name + "."), row.confirmedHere ? 1u : 0u) << run.errors;
    }
}

TEST_F(KeptMacrosEndToEndTest, DebugInformationNamesTheSourceAndFolderAndTwoBuildsThroughOtherAgentsAreEqual)
{
    writeTextFile(project + "/inc/scale.h", "static inline int scale(int v) { return v * 3; }\n");
    writeTextFile(project + "/embedded.cpp",
                  "#include \"scale.h\"\nint embedded(int x) { return scale(x); }\n");
    writeTextFile(project + "/separate.cpp",
                  "#include \"scale.h\"\nint separate(int x) { return scale(x); }\n");
    const std::vector<std::vector<std::string>> builds{
        {"/c", "/nologo", "/Z7", "/Iinc", "/Foobj/", "embedded.cpp"},
        {"/c", "/nologo", "/Zi", "/Iinc", "/Fdobj/separate.pdb", "/Foobj/", "separate.cpp"}};
    std::map<std::string, std::string> firstObjects;
    // Each round's agents are installed apart, with ports of their own: other
    // work folders, another session.
    TwoAgentCluster clusters[2];
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("cluster " + std::to_string(round + 1));
        TwoAgentCluster& cluster = clusters[round];
        if (round > 0)
            clusters[round - 1].stopCluster();
        cluster.startCluster(true);
        ASSERT_FALSE(HasFatalFailure());
        for (const std::vector<std::string>& arguments : builds)
        {
            const std::string source = arguments.back();
            const std::string name = Poco::Path(source).getBaseName();
            SCOPED_TRACE(source);
            const ProgramRun run = build(cluster, project, arguments);
            ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << cluster.clusterLogs();
            EXPECT_EQ(linesWith(cluster.remote->log(), kCompiled, "for '" + name + "."), 1u)
                << cluster.clusterLogs();
            const std::string object = project + "/obj/" + name + ".obj";
            if (round == 0)
            {
                std::vector<std::string> direct(arguments.begin(), arguments.end() - 2);
                direct.insert(direct.end(), {"/Fodirect/", source});
                const ProgramRun alone = compileDirectly(cluster.initiatingTree, project, direct);
                ASSERT_EQ(alone.exitCode, 0) << alone.output;
                const std::string directObject = project + "/direct/" + name + ".obj";
                EXPECT_EQ(firstAttribute(object, "DW_AT_name"), firstAttribute(directObject, "DW_AT_name"));
                EXPECT_EQ(firstAttribute(object, "DW_AT_name"), source);
                EXPECT_EQ(firstAttribute(object, "DW_AT_comp_dir"),
                          firstAttribute(directObject, "DW_AT_comp_dir"));
                EXPECT_EQ(objectCode(object), objectCode(directObject));
                firstObjects[name] = TempTree::read(object);
            }
            else
            {
                EXPECT_EQ(TempTree::read(object), firstObjects[name]);
            }
            Poco::File(object).remove();
        }
    }
}

// The whole console text of a source pre-processed in full, through the hook
// and the cluster, is what the toolset's cl.exe alone prints for the same
// response file: the diagnostics at the source's own columns, with the notes
// of the macros they come from. So on the rebuild that the cache serves.
TEST_F(KeptMacrosEndToEndTest, ASourcePreProcessedInFullShowsTheConsoleTextOfClExeAlone)
{
    struct ConsoleRow
    {
        const char* title;
        const char* file;
        std::string text;
        bool fails;
        // The hook's compiles of the source per build: the syntax-only one for
        // a compile through the cluster that reported diagnostics, the one that
        // confirms a failure; none for a clean source.
        size_t compiledHere;
    };
    // A condition that expands __COUNTER__ asks for the full pre-processing.
    const std::string counted = "#if __COUNTER__ == 0\nint first() { return 0; }\n#endif\n";
    const ConsoleRow rows[] = {
        {"a warning inside a macro", "divides.cpp",
         counted + "#define DIVIDE(a) ((a) / 0)\nint divided(int v)\n{\n    return DIVIDE(v) + first();\n}\n",
         false, 1},
        {"an error inside a macro", "calls.cpp",
         counted + "#define CALL(f) f(1, 2)\nint g(int);\nint h()\n{\n    return CALL(g) + first();\n}\n",
         true, 1},
        {"a clean source", "clean.cpp", counted + "int clean() { return first(); }\n", false, 0},
    };
    TwoAgentCluster cluster;
    cluster.startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    for (const ConsoleRow& row : rows)
    {
        SCOPED_TRACE(row.title);
        writeTextFile(project + "/" + row.file, row.text);
        const std::vector<std::string> arguments{"/c", "/nologo", "/Foobj/", row.file};
        // The first build compiles it, the second is served from the cache (a failure is compiled again).
        for (const char* round : {"cold build", "warm rebuild"})
        {
            SCOPED_TRACE(round);
            const ProgramRun run = build(cluster, project, arguments);
            const ProgramRun alone = runProgram(cluster.initiatingTree.clExeDirectory() + "/cl.exe",
                                                {"@" + firstResponseFile(project)}, project, {}, 240);
            const std::string logs = run.output + run.errors + cluster.clusterLogs();
            ASSERT_EQ(alone.exitCode != 0, row.fails) << alone.output;
            ASSERT_EQ(run.exitCode, row.fails ? 1 : 0) << logs;
            EXPECT_EQ(alone.output.find("note: expanded from macro '") != std::string::npos,
                      row.compiledHere != 0)
                << alone.output;
            EXPECT_EQ(run.output, std::string(Quarn::Hook::Texts::BANNER) + "\r\n" + alone.output +
                                      (row.fails ? "Build FAILED.\n" : "Build succeeded.\n"))
                << logs << "\n--- alone:\n"
                << alone.output;
            EXPECT_EQ(countOf(run.errors, kFullPreProcessing + std::string("__COUNTER__'")), 1u)
                << run.errors;
            EXPECT_EQ(linesWith(run.errors, "[compile] building '", row.file), row.compiledHere)
                << run.errors;
            if (!row.fails && std::string(round) == "warm rebuild")
            {
                EXPECT_EQ(countOf(run.errors, "Totals : compiles 1, cache hits 1,"), 1u) << run.errors;
            }
        }
        EXPECT_EQ(
            linesWith(cluster.remote->log(), kCompiled, "for '" + Poco::Path(row.file).getBaseName() + "."),
            row.fails ? 2u : 1u)
            << cluster.clusterLogs();
    }
}

// A source is pre-processed in full at once where an earlier source of the
// same build showed that a header it includes asks for it: the sources that
// include it cost one pre-processing, all but the first, one at a time.
TEST_F(KeptMacrosEndToEndTest, AHeaderThatAsksForTheFullRoadCostsOnePreProcessingAfterTheFirstSource)
{
    TwoAgentCluster cluster;
    // The hook reads its file beside the program, where the cluster put the common one.
    writeTextFile(cluster.initiatingTree.program("quarn-cl.xml"),
                  "<config><pre_processing_thread_pool><min_capacity>1</min_capacity><max_capacity>1"
                  "</max_capacity></pre_processing_thread_pool></config>");
    writeTextFile(project + "/inc/stamp.h",
                  "#pragma once\ninline const char* stamp() { return __DATE__; }\n");
    writeTextFile(project + "/inc/common.h",
                  "#ifndef COMMON_H\n#define COMMON_H\n#ifndef NO_STAMP\n"
                  "#include \"stamp.h\"\n#endif\ninline int common() { return 1; }\n"
                  "#endif\n");
    writeTextFile(project + "/inc/plain.h", "inline int plain() { return 2; }\n");
    struct Source
    {
        const char* file;
        const char* text;
        bool stamped; // it enters stamp.h
    };
    const Source sources[] = {
        {"first.cpp", "#include \"common.h\"\nconst char* first() { return stamp(); }\n", true},
        {"second.cpp", "#include \"common.h\"\nconst char* second() { return stamp(); }\n", true},
        {"third.cpp", "#include <stamp.h>\nconst char* third() { return stamp(); }\n", true},
        // Names common.h, which enters no stamp here: the macros are kept after all.
        {"unstamped.cpp", "#define NO_STAMP\n#include \"common.h\"\nint unstamped() { return common(); }\n",
         false},
        {"plain.cpp", "#include \"plain.h\"\nint plainer() { return plain(); }\n", false},
    };
    std::vector<std::string> arguments{"/c", "/nologo", "/Iinc"};
    std::vector<std::string> direct = arguments;
    arguments.push_back("/Foobj/");
    direct.push_back("/Fodirect/");
    for (const Source& source : sources)
    {
        writeTextFile(project + "/" + source.file, source.text);
        arguments.push_back(source.file);
        direct.push_back(source.file);
    }
    cluster.startCluster(true);
    ASSERT_FALSE(HasFatalFailure());

    const ProgramRun run = build(cluster, project, arguments);
    const ProgramRun alone = compileDirectly(cluster.initiatingTree, project, direct);
    const std::string logs = run.output + run.errors + cluster.clusterLogs();
    ASSERT_EQ(alone.exitCode, 0) << alone.output;
    ASSERT_EQ(run.exitCode, 0) << logs;
    size_t stampedRuns = 0;
    for (const Source& source : sources)
    {
        SCOPED_TRACE(source.file);
        const std::string name = Poco::Path(source.file).getBaseName();
        EXPECT_EQ(objectCode(project + "/obj/" + name + ".obj"),
                  objectCode(project + "/direct/" + name + ".obj"));
        EXPECT_EQ(symbolTable(project + "/obj/" + name + ".obj"),
                  symbolTable(project + "/direct/" + name + ".obj"));
        EXPECT_EQ(linesWith(cluster.remote->log(), kCompiled, "for '" + name + "."), 1u) << logs;
        const std::string quoted = std::string(source.file) + "'";
        const size_t runs = linesWith(run.errors, kPreProcessing, quoted);
        if (source.stamped)
        {
            stampedRuns += runs;
            EXPECT_EQ(linesWith(run.errors, kFullPreProcessing, quoted) +
                          linesWith(run.errors, kFullFirst, quoted),
                      1u)
                << run.errors;
        }
        else
        {
            // Kept after all: at most one full pre-processing first, never one after.
            EXPECT_EQ(linesWith(run.errors, "with its macros expanded", quoted), 0u) << run.errors;
            EXPECT_EQ(runs, 1u + linesWith(run.errors, kKeptAfterAll, quoted)) << run.errors;
        }
    }
    // The first stamped source learns the header (a second pre-processing), the others go the full road at
    // once.
    EXPECT_EQ(countOf(run.errors, kFullPreProcessing + std::string("__DATE__'")), 1u) << run.errors;
    EXPECT_EQ(countOf(run.errors, kFullFirst), 2u) << run.errors;
    EXPECT_EQ(stampedRuns, 4u) << run.errors;
    EXPECT_EQ(linesWith(run.errors, kKeptAfterAll, "plain.cpp'"), 0u) << run.errors;
}

// The hook's own compiles, the one that confirms its agent's failure and the
// precompiled-header road, name a source as the response file names it: the
// error line and the debug information are those of cl.exe alone.
TEST_F(KeptMacrosEndToEndTest, TheHooksOwnCompilesNameTheSourceAsTheResponseFileDoes)
{
    TwoAgentCluster cluster;
    writeTextFile(project + "/src/null.cpp",
                  "int ok() { return 1; }\nint broken() { return missing_name; }\n");
    writeTextFile(project + "/src/pch.h", "inline int fromPch() { return 5; }\n");
    writeTextFile(project + "/src/pch.cpp", "#include \"pch.h\"\nint usePch() { return fromPch(); }\n");
    // Without another agent the job's own agent compiles it, and its hook confirms the failure.
    cluster.startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());

    const ProgramRun failing = build(cluster, project, {"/c", "/nologo", "/Foobj/", "src/null.cpp"});
    const ProgramRun failingAlone =
        compileDirectly(cluster.initiatingTree, project, {"/c", "/nologo", "/Fodirect/", "src/null.cpp"});
    const std::string logs = failing.output + failing.errors + cluster.clusterLogs();
    EXPECT_NE(failingAlone.exitCode, 0) << failingAlone.output;
    EXPECT_EQ(linesWith(failing.errors, kConfirming, "null."), 1u) << logs;
    const std::vector<std::string> expected = diagnosticLines(failingAlone.output);
    ASSERT_FALSE(expected.empty()) << failingAlone.output;
    EXPECT_EQ(expected.front().rfind("src/null.cpp(2,", 0), 0u) << failingAlone.output;
    EXPECT_EQ(diagnosticLines(failing.output), expected) << logs;

    const ProgramRun created =
        build(cluster, project,
              {"/c", "/nologo", "/Z7", "/Isrc", "/Ycpch.h", "/Fpobj/p.pch", "/Foobj/", "src/pch.cpp"});
    const ProgramRun createdAlone = compileDirectly(
        cluster.initiatingTree, project,
        {"/c", "/nologo", "/Z7", "/Isrc", "/Ycpch.h", "/Fpdirect/p.pch", "/Fodirect/", "src/pch.cpp"});
    ASSERT_EQ(created.exitCode, 0) << created.output << created.errors << cluster.clusterLogs();
    ASSERT_EQ(createdAlone.exitCode, 0) << createdAlone.output;
    EXPECT_EQ(firstAttribute(project + "/obj/pch.obj", "DW_AT_name"), "src/pch.cpp");
    EXPECT_EQ(firstAttribute(project + "/obj/pch.obj", "DW_AT_name"),
              firstAttribute(project + "/direct/pch.obj", "DW_AT_name"));
}

// The same, and for the local road, for the names by which a response file
// names a source in a real build: beside the project folder with its object in
// another folder, with back slashes, and through "." and "..". cl.exe alone is
// given the name in the form it takes here (forward slashes); the include
// folder is given so to both.
TEST_F(KeptMacrosEndToEndTest, TheHooksOwnCompilesNameASourceAsWrittenWhereverItLies)
{
    struct NamedSource
    {
        const char* title;
        // The folder of the sources, written as the response file writes it,
        // and in the form cl.exe alone is given.
        std::string written;
        std::string native;
        // The /Fo value of the build through the hook.
        std::string objects;
    };
    const NamedSource rows[] = {
        {"a source beside the project folder, its object in another folder", "../shared", "../shared",
         "../objects/"},
        {"a source named with back slashes", "src\\sub", "src/sub", "obj/sub/"},
        {"a source named through . and ..", "./src/../src/dot", "./src/../src/dot", "obj/dot/"},
    };
    TwoAgentCluster cluster;
    // Without another agent the job's own agent compiles it, and its hook confirms the failure.
    cluster.startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    for (const NamedSource& row : rows)
    {
        SCOPED_TRACE(row.title);
        const std::string folder = Poco::Path(project + "/" + row.native).makeAbsolute().toString();
        writeTextFile(folder + "/broken.cpp",
                      "int ok() { return 1; }\nint broken() { return missing_name; }\n");
        writeTextFile(folder + "/pch.h", "inline int fromPch() { return 5; }\n");
        writeTextFile(folder + "/pch.cpp", "#include \"pch.h\"\nint usePch() { return fromPch(); }\n");
        writeTextFile(folder + "/plain.cpp", "int plain() { return 2; }\n");
        Poco::File(project + "/" + row.objects).createDirectories();
        const std::string separator = row.written.find('\\') == std::string::npos ? "/" : "\\";
        const std::string objects = project + "/" + row.objects;

        const ProgramRun failing = build(
            cluster, project, {"/c", "/nologo", "/Fo" + row.objects, row.written + separator + "broken.cpp"});
        const ProgramRun failingAlone = compileDirectly(
            cluster.initiatingTree, project, {"/c", "/nologo", "/Fodirect/", row.native + "/broken.cpp"});
        const std::string logs = failing.output + failing.errors + cluster.clusterLogs();
        EXPECT_NE(failingAlone.exitCode, 0) << failingAlone.output;
        EXPECT_EQ(linesWith(failing.errors, kConfirming, "broken."), 1u) << logs;
        const std::vector<std::string> expected = diagnosticLines(failingAlone.output);
        ASSERT_FALSE(expected.empty()) << failingAlone.output;
        EXPECT_EQ(expected.front().rfind(row.native + "/broken.cpp(2,", 0), 0u) << failingAlone.output;
        EXPECT_EQ(diagnosticLines(failing.output), expected) << logs;

        const ProgramRun created =
            build(cluster, project,
                  {"/c", "/nologo", "/Z7", "/I" + row.native, "/Ycpch.h", "/Fp" + row.objects + "p.pch",
                   "/Fo" + row.objects, row.written + separator + "pch.cpp"});
        const ProgramRun createdAlone =
            compileDirectly(cluster.initiatingTree, project,
                            {"/c", "/nologo", "/Z7", "/I" + row.native, "/Ycpch.h", "/Fpdirect/p.pch",
                             "/Fodirect/", row.native + "/pch.cpp"});
        ASSERT_EQ(created.exitCode, 0) << created.output << created.errors << cluster.clusterLogs();
        ASSERT_EQ(createdAlone.exitCode, 0) << createdAlone.output;
        // The compiler drops a leading "./" from the name.
        const std::string named = row.native.rfind("./", 0) == 0 ? row.native.substr(2) : row.native;
        EXPECT_EQ(firstAttribute(objects + "pch.obj", "DW_AT_name"), named + "/pch.cpp");
        EXPECT_EQ(firstAttribute(objects + "pch.obj", "DW_AT_name"),
                  firstAttribute(project + "/direct/pch.obj", "DW_AT_name"));
        EXPECT_EQ(firstAttribute(objects + "pch.obj", "DW_AT_comp_dir"),
                  firstAttribute(project + "/direct/pch.obj", "DW_AT_comp_dir"));

        // The local road, the hook's agent out of reach.
        const RefusingLocalPort noAgent;
        const ProgramRun local = cluster.buildThroughHook(
            project, {"/c", "/nologo", "/Z7", "/Fo" + row.objects, row.written + separator + "plain.cpp"},
            {{"QUARN_LOG_LEVEL", "debug"}, {"QUARN_AGENT_PORT", std::to_string(noAgent.port())}});
        const ProgramRun localAlone =
            compileDirectly(cluster.initiatingTree, project,
                            {"/c", "/nologo", "/Z7", "/Fodirect/", row.native + "/plain.cpp"});
        ASSERT_EQ(local.exitCode, 0) << local.output << local.errors;
        ASSERT_EQ(localAlone.exitCode, 0) << localAlone.output;
        EXPECT_EQ(firstAttribute(objects + "plain.obj", "DW_AT_name"), named + "/plain.cpp") << local.errors;
        EXPECT_EQ(firstAttribute(objects + "plain.obj", "DW_AT_name"),
                  firstAttribute(project + "/direct/plain.obj", "DW_AT_name"));
        EXPECT_EQ(firstAttribute(objects + "plain.obj", "DW_AT_comp_dir"),
                  firstAttribute(project + "/direct/plain.obj", "DW_AT_comp_dir"));
    }
}

// A compile on the other agent names in its line table the files the direct
// compile names, whichever way the response file names the source, and no file
// of an agent's work folder. (Its checksums and its second entry of the source,
// which the text's line markers give, are left out: docs/toolchain.md.)
TEST_F(KeptMacrosEndToEndTest, ARemoteCompilesLineTableNamesTheFilesOfTheDirectCompile)
{
    struct NamedSource
    {
        const char* title;
        // The source as the response file names it, and as cl.exe alone is given it.
        std::string written;
        std::string native;
    };
    const NamedSource rows[] = {
        {"a source named relatively", "src/lines.cpp", "src/lines.cpp"},
        {"a source named with back slashes", "src\\deep\\lines.cpp", "src/deep/lines.cpp"},
        {"a source beside the project folder", "../shared/lines.cpp", "../shared/lines.cpp"},
    };
    writeTextFile(project + "/inc/scale.h", "static inline int scale(int v) { return v * 3; }\n");
    TwoAgentCluster cluster;
    cluster.startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    size_t compiled = 0;
    for (const NamedSource& row : rows)
    {
        SCOPED_TRACE(row.title);
        writeTextFile(project + "/" + row.native,
                      "#include \"scale.h\"\nint lines(int x) { return scale(x); }\n");
        const ProgramRun run =
            build(cluster, project, {"/c", "/nologo", "/Z7", "/Iinc", "/Foobj/", row.written});
        const ProgramRun alone = compileDirectly(cluster.initiatingTree, project,
                                                 {"/c", "/nologo", "/Z7", "/Iinc", "/Fodirect/", row.native});
        ASSERT_EQ(alone.exitCode, 0) << alone.output;
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << cluster.clusterLogs();
        // The other agent compiled it (each row's source is another lines.cpp).
        EXPECT_EQ(linesWith(cluster.remote->log(), kCompiled, "for 'lines."), ++compiled)
            << cluster.clusterLogs();
        const std::string object = project + "/obj/lines.obj";
        const std::string directObject = project + "/direct/lines.obj";
        EXPECT_EQ(lineTableFiles(object), lineTableFiles(directObject));
        EXPECT_EQ(lineTableFiles(directObject),
                  (std::set<std::string>{Poco::Path(project + "/" + row.native).makeAbsolute().toString(),
                                         project + "/inc/scale.h"}));
        EXPECT_EQ(firstAttribute(object, "DW_AT_name"), firstAttribute(directObject, "DW_AT_name"));
        Poco::File(object).remove();
    }
}
