// A table of MSBuild's response files, each row through the installed hook and
// a scheduler with two agents that sends every job it may to the other agent,
// compared with the toolset's cl.exe run directly in the project directory on
// the same response file: the same objects, or the same failure. The rows use
// the option shapes that MSBuild writes for a Visual Studio C++ project: quoted
// values with blanks and non-ASCII names, defines holding blanks and quotes,
// forced includes, precompiled headers, the CL and _CL_ variables and a very
// long file name.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "support/TwoAgentCluster.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
using Strings = std::vector<std::string>;

// One cl.exe invocation of a build: its options and sources, as the stand-in
// writes them to a response file.
struct Invocation
{
    Strings options;
    Strings sources;
};

struct ResponseFileRow
{
    const char* name;
    std::map<std::string, std::string> files; // below the row's folder
    std::vector<Invocation> invocations;      // in the build's order
    Strings objects;                          // what the build makes, below the project directory
    std::map<std::string, std::string> environment;
    // Compiled here, never by another agent (precompiled headers).
    bool local = false;
    // After a good build this file's new text breaks it; the build is then run
    // again and fails.
    std::pair<std::string, std::string> breakAfterGoodBuild;
    // The project directory, where the builds run, below the row's folder.
    std::string projectFolder = "";
};

// The options of a default Visual Studio C++ project (release, 64 bits) that
// this platform's compiler takes, as MSBuild writes them.
Strings msbuildOptions(const std::string& objectFolder, const std::string& pdbFolder)
{
    return {"/c",
            "/Zi",
            "/nologo",
            "/W3",
            "/WX-",
            "/O2",
            "/D",
            "NDEBUG",
            "/D",
            "_CONSOLE",
            "/EHsc",
            "/MD",
            "/GS",
            "/Gy",
            "/permissive-",
            "/Zc:inline",
            "/Fo\"" + objectFolder + "/\"",
            "/Fd\"" + pdbFolder + "/vc143.pdb\""};
}

Strings with(Strings options, const Strings& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

const std::string kLongName = std::string(246, 'n') + ".cpp"; // 250 characters

// The rows; each builds in <root>/<row name>, which absolute paths name.
std::vector<ResponseFileRow> rows(const std::string& root)
{
    const std::string absolute = root + "/IncludeFoldersAndOutputFoldersWithBlanksAndNonAsciiNames";
    const std::string pchProject = root + "/PrecompiledHeaderWithAnAbsoluteFpAndDashSpelling";
    const std::string stringize = "#define STR2(x) #x\n#define STR(x) STR2(x)\n";
    return {
        {"IncludeFoldersAndOutputFoldersWithBlanksAndNonAsciiNames",
         {{"inc dir/first.h", "inline int first() { return 1; }\n"},
          {"d\xC3\xA9j\xC3\xA0 vu/second.h", "inline int second() { return 2; }\n"},
          {"a.cpp", "#include \"first.h\"\n#include \"second.h\"\nint a() { return first() + second(); }\n"},
          {"b.cpp",
           "#include \"first.h\"\n#pragma message(\"b-pragma-marker\")\nint b() { return first(); }\n"}},
         {{with(msbuildOptions("x64/Release Static", "x64/Release Static"),
                {"/I\"inc dir\"", "/I\"" + absolute + "/d\xC3\xA9j\xC3\xA0 vu\""}),
           {"a.cpp", "b.cpp"}}},
         {"x64/Release Static/a.obj", "x64/Release Static/b.obj"},
         {},
         false,
         {}},
        {"NonAsciiObjectAndPdbFolders",
         {{"c.cpp", "int c() { return 3; }\n"}},
         {{msbuildOptions("out \xC3\xA9t\xC3\xA9", "pdb \xC3\xA9t\xC3\xA9"), {"c.cpp"}}},
         {"out \xC3\xA9t\xC3\xA9/c.obj"},
         {},
         false,
         {}},
        {"DefinesWithBlanksAndQuotes",
         {{"d.cpp", stringize + "int sum() { return SUM; }\nint text() { return sizeof(TEXT); }\n"
                                "int both() { return sizeof(STR(BOTH)); }\n"}},
         {{with(msbuildOptions("out", "out"),
                {"/D\"SUM=1 + 2\"", "/D\"TEXT=\\\"q r\\\"\"", "/DBOTH=\"x y\""}),
           {"d.cpp"}}},
         {"out/d.obj"},
         {},
         false,
         {}},
        // A forced include names a file of this machine: its job stays on its own agent.
        {"AForcedIncludeWithABlank",
         {{"force d.h", "inline int forced() { return 40; }\n"},
          {"f.cpp", "int both() { return forced(); }\n"}},
         {{with(msbuildOptions("out", "out"), {"/FI\"force d.h\""}), {"f.cpp"}}},
         {"out/f.obj"},
         {},
         true,
         {}},
        {"OneQuotedArgumentThatLooksLikeSeveralOptionsStaysOne",
         {{"e.cpp", stringize + "#ifdef OTHER\n#error split\n#endif\n"
                                "int e() { return sizeof(STR(OPTS)); }\n"}},
         {{with(msbuildOptions("out", "out"), {"\"/DOPTS=2 /DOTHER=5 /Fo/tmp/ e.cpp\""}), {"e.cpp"}}},
         {"out/e.obj"},
         {},
         false,
         {}},
        {"PrecompiledHeaderWithARelativeFp",
         {{"pch.h", "#include <vector>\ninline int fromPch() { return 5; }\n"},
          {"pch.cpp", "#include \"pch.h\"\n"},
          {"f.cpp", "#include \"pch.h\"\nint f() { return fromPch() + int(std::vector<int>(3).size()); }\n"},
          {"g.cpp", "#include \"pch.h\"\nint g() { return fromPch(); }\n"}},
         {{with(msbuildOptions("x64/Release", "x64/Release"), {"/Yc\"pch.h\"", "/Fp\"x64/Release/p a.pch\""}),
           {"pch.cpp"}},
          {with(msbuildOptions("x64/Release", "x64/Release"), {"/Yu\"pch.h\"", "/Fp\"x64/Release/p a.pch\""}),
           {"f.cpp", "g.cpp"}}},
         {"x64/Release/pch.obj", "x64/Release/f.obj", "x64/Release/g.obj", "x64/Release/p a.pch"},
         {},
         true,
         {}},
        {"PrecompiledHeaderWithAnAbsoluteFpAndDashSpelling",
         {{"stdafx.h", "inline int fromPch() { return 6; }\n"},
          {"stdafx.cpp", "#include \"stdafx.h\"\n"},
          {"h.cpp", "#include \"stdafx.h\"\nint h() { return fromPch(); }\n"}},
         {{with(msbuildOptions("out", "out"), {"-Ycstdafx.h", "/Fp\"" + pchProject + "/pch dir/s.pch\""}),
           {"stdafx.cpp"}},
          {with(msbuildOptions("out", "out"), {"-Yustdafx.h", "/Fp\"" + pchProject + "/pch dir/s.pch\""}),
           {"h.cpp"}}},
         {"out/stdafx.obj", "out/h.obj", "pch dir/s.pch"},
         {},
         true,
         {}},
        {"ClAndUnderscoreClOptionsReachEveryCompile",
         {{"i.cpp", "int i() {\n#ifdef __AVX2__\n  return BEFORE * 10 + AFTER + 100;\n#else\n"
                    "  return BEFORE * 10 + AFTER;\n#endif\n}\n"}},
         {{msbuildOptions("out", "out"), {"i.cpp"}}},
         {"out/i.obj"},
         {{"CL", "/DBEFORE=3 /D\"AFTER=1\""}, {"_CL_", "/UAFTER /DAFTER=4 /arch:AVX2"}},
         false,
         {}},
        {"AFailingSourceAfterAGoodBuildLeavesNoObject",
         {{"j.cpp", "int j() { return 7; }\n"}, {"k.cpp", "int k() { return 8; }\n"}},
         {{msbuildOptions("x64/Release Static", "x64/Release Static"), {"j.cpp", "k.cpp"}}},
         {"x64/Release Static/j.obj", "x64/Release Static/k.obj"},
         {},
         false,
         {"k.cpp", "int k() { return missing_name; }\n"}},
        // A C library's own Visual Studio layout: the sources three folders above
        // the project, every path written with backslashes.
        {"AVisualStudioLayoutWithBackslashPaths",
         {{"inc/shared.h", "#define SHARED 2\n"},
          {"first.c", "#include \"shared.h\"\nint first(void) { return SHARED; }\n"},
          {"second.c", "#include \"shared.h\"\nint second(void) { return SHARED + 1; }\n"},
          {"third.c", "#include \"shared.h\"\nint third(void) { return SHARED + 2; }\n"}},
         {{{"/c", "/Zi", "/nologo", "/W3", "/O2", "/Fo\"x64\\Debug\\\\\"", "/Fd\"x64\\Debug\\vc143.pdb\"",
            "/I\"..\\..\\..\\inc\""},
           {"..\\..\\..\\first.c", "../../../second.c"}},
          {{"/c", "/Zi", "/nologo", "/W3", "/O2", "/Fox64\\Debug\\", "/Fdx64\\Debug\\vc143.pdb",
            "/I..\\..\\..\\inc"},
           {"..\\..\\..\\third.c"}}},
         {"x64/Debug/first.obj", "x64/Debug/second.obj", "x64/Debug/third.obj"},
         {},
         false,
         {},
         "build/vs/2022"},
        {"ASourceWithA250CharacterName",
         {{kLongName, "int longName() { return 9; }\n"}},
         {{msbuildOptions("x64/Release Static", "x64/Release Static"), {kLongName}}},
         {"x64/Release Static/" + kLongName.substr(0, kLongName.size() - 4) + ".obj"},
         {},
         false,
         {}},
    };
}

// The scheduler sends every job it may to the other agent.
class ResponseFileEndToEndTest : public ::testing::TestWithParam<size_t>, protected TwoAgentCluster
{
protected:
    // The invocations through the MSBuild stand-in and the hook, each writing
    // the response file <project>/cl.command.<n>.rsp.
    std::vector<ProgramRun> buildThroughHook(const ResponseFileRow& row, const std::string& project)
    {
        std::vector<ProgramRun> runs;
        for (size_t index = 0; index < row.invocations.size(); ++index)
        {
            Strings variables;
            for (const auto& [name, value] : row.environment)
                variables.push_back(name + "=" + value);
            Strings compile = row.invocations[index].options;
            compile.insert(compile.end(), row.invocations[index].sources.begin(),
                           row.invocations[index].sources.end());
            const Strings command = msbuildStandInArguments(initiatingTree.program("quarn-cl_x64"), project,
                                                            compile, variables, responseFile(project, index));
            runs.push_back(runProgram(QUARN_MSBUILD_STANDIN, command, project,
                                      {{"QUARN_PLATFORM_ROOT", initiatingTree.root()},
                                       {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                       {"QUARN_LOG_LEVEL", "debug"},
                                       {"QUARN_AGENT_PORT", std::to_string(initiatingPort)}},
                                      240));
        }
        return runs;
    }

    // The toolset's cl.exe on the same response files, in the project directory.
    std::vector<ProgramRun> buildDirectly(const ResponseFileRow& row, const std::string& project)
    {
        std::vector<ProgramRun> runs;
        for (size_t index = 0; index < row.invocations.size(); ++index)
            runs.push_back(runProgram(initiatingTree.clExeDirectory() + "/cl.exe",
                                      {"@" + responseFile(project, index)}, project, row.environment, 240));
        return runs;
    }

    static std::string responseFile(const std::string& project, size_t index)
    {
        return project + "/cl.command." + std::to_string(index + 1) + ".rsp";
    }

    // The row's objects moved below `folder`, so that the next build makes them anew.
    static void moveObjects(const ResponseFileRow& row, const std::string& project, const std::string& folder)
    {
        for (const std::string& object : row.objects)
        {
            const Poco::File file(project + "/" + object);
            if (!file.exists())
                continue;
            Poco::File(project + "/" + folder).createDirectories();
            Poco::File(file).renameTo(project + "/" + folder + "/" + Poco::Path(object).getFileName());
        }
    }
};

// How many lines of the output are exactly the text (CR LF or LF ended).
size_t linesEqualTo(const std::string& output, const std::string& text)
{
    size_t count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line == text || line == text + "\r")
            ++count;
    return count;
}

// What the builds wrote to standard output, as MSBuild shows it.
std::string standardOutput(const std::vector<ProgramRun>& runs)
{
    std::string output;
    for (const ProgramRun& run : runs)
        output += run.output;
    return output;
}

std::string allOutput(const std::vector<ProgramRun>& runs)
{
    std::string output;
    for (const ProgramRun& run : runs)
        output += run.output + run.errors;
    return output;
}
} // namespace

TEST_P(ResponseFileEndToEndTest, BuildsAsCl_ExeBuildsItAlone)
{
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::string root = initiatingTree.path("projects");
    const std::vector<ResponseFileRow> table = rows(root);
    const ResponseFileRow& row = table.at(GetParam());
    const std::string folder = root + "/" + row.name;
    const std::string project = row.projectFolder.empty() ? folder : folder + "/" + row.projectFolder;
    for (const auto& [path, text] : row.files)
        writeTextFile(folder + "/" + path, text);
    Poco::File(project).createDirectories();
    // MSBuild makes the output folders before it starts the compiler.
    for (const std::string& object : row.objects)
        Poco::File(Poco::Path(project + "/" + object).parent()).createDirectories();
    const size_t remoteCompilesBefore = countOf(remote->log(), kCompiled);

    std::vector<ProgramRun> hook = buildThroughHook(row, project);
    const std::string remoteLog = remote->log();
    std::string logs = allOutput(hook) + initiating->log() + remoteLog;
    for (const ProgramRun& run : hook)
        ASSERT_EQ(run.exitCode, 0) << logs;
    if (row.local)
        EXPECT_EQ(countOf(remoteLog, kCompiled), remoteCompilesBefore) << remoteLog;
    else
        EXPECT_GT(countOf(remoteLog, kCompiled), remoteCompilesBefore) << remoteLog;
    // Each source's file name once, and each diagnostic of its pre-processing once.
    for (const Invocation& invocation : row.invocations)
        for (const std::string& source : invocation.sources)
            EXPECT_EQ(linesEqualTo(standardOutput(hook), source.substr(source.find_last_of("/\\") + 1)), 1u)
                << source << "\n"
                << allOutput(hook);

    bool failing = !row.breakAfterGoodBuild.first.empty();
    if (failing)
    {
        for (const std::string& object : row.objects)
            ASSERT_TRUE(Poco::File(project + "/" + object).exists()) << object;
        writeTextFile(project + "/" + row.breakAfterGoodBuild.first, row.breakAfterGoodBuild.second);
        hook = buildThroughHook(row, project);
        logs = allOutput(hook) + initiating->log() + remote->log();
    }
    moveObjects(row, project, "hook objects");
    const std::vector<ProgramRun> direct = buildDirectly(row, project);
    const std::string both = "through the hook:\n" + allOutput(hook) + "\ndirectly:\n" + allOutput(direct);

    for (size_t index = 0; index < direct.size(); ++index)
    {
        const bool hookFailed = hook[index].output.find("Build FAILED.") != std::string::npos;
        EXPECT_EQ(hookFailed, direct[index].exitCode != 0) << both << logs;
        EXPECT_EQ(hookFailed, failing) << both;
    }
    for (const std::string& object : row.objects)
    {
        SCOPED_TRACE(object);
        const std::string name = Poco::Path(object).getFileName();
        const std::string hookObject = project + "/hook objects/" + name;
        const std::string directObject = project + "/" + object;
        ASSERT_EQ(Poco::File(hookObject).exists(), Poco::File(directObject).exists()) << both;
        if (failing && object == "x64/Release Static/k.obj")
        {
            EXPECT_FALSE(Poco::File(hookObject).exists()) << "the stale object is gone";
        }
        if (!Poco::File(directObject).exists() || Poco::Path(object).getExtension() != "obj")
            continue;
        const std::string code = objectCode(directObject);
        EXPECT_FALSE(code.empty());
        EXPECT_EQ(objectCode(hookObject), code) << both;
    }
    if (failing)
    {
        EXPECT_NE(allOutput(hook).find("use of undeclared identifier 'missing_name'"), std::string::npos)
            << both;
    }
    // A diagnostic of the pre-processing shows as often as cl.exe shows it.
    EXPECT_EQ(countOf(standardOutput(hook), "b-pragma-marker"),
              countOf(standardOutput(direct), "b-pragma-marker"))
        << both;
}

INSTANTIATE_TEST_SUITE_P(Rows, ResponseFileEndToEndTest, ::testing::Range<size_t>(0, rows("").size()),
                         [](const ::testing::TestParamInfo<size_t>& row)
                         { return std::string(rows("").at(row.param).name); });
