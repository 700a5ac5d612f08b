// A scheduler and two agents, each installed in its own tree with its own port.
// The hook of the first tree builds a small project. Told to send every job to
// another agent, the scheduler has the second agent compile them: the
// pre-processed files go out, the objects come back, and the rebuild is served
// by the second agent's cache without any input file being sent. Scoring
// freely, it spreads the jobs over both agents; an agent killed while it
// compiles hands its jobs back; a compile error on the other agent is compiled
// again on the initiating agent, whose error the user sees once.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/FakeCompiler.h"
#include "support/GatedFirstCompile.h"
#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "support/TwoAgentCluster.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
class RemoteBuildEndToEndTest : public ::testing::Test, protected TwoAgentCluster
{
protected:
    RemoteBuildEndToEndTest()
    {
        project = initiatingTree.path("project");
        Poco::File(project + "/obj").createDirectories();
    }

    ProgramRun msbuild(const std::vector<std::string>& arguments)
    {
        return buildThroughHook(project, arguments, {{"QUARN_LOG_LEVEL", "debug"}});
    }
    // The logs of the hook's runs in the initiating tree.
    std::string hookLogs() const
    {
        std::string logs;
        for (Poco::DirectoryIterator it(initiatingTree.path("var/opt/Quarn/logs")), end; it != end; ++it)
            if (it.name().rfind("quarn-cl", 0) == 0 && it.path().getExtension() == "log")
                logs += TempTree::read(it.path().toString());
        return logs;
    }

    std::string project;
};
} // namespace

TEST_F(RemoteBuildEndToEndTest, ForcedRemoteBuildLinksAndRunsAndItsRebuildHitsTheRemoteCache)
{
    writeTextFile(project + "/main.cpp", "#include <cstdio>\n"
                                         "int helper();\nextern \"C\" int fromC(void);\n"
                                         "int main() { std::printf(\"sum=%d\\n\", helper() + fromC()); }\n");
    writeTextFile(project + "/helper.cpp", "int helper() { return 1; }\n");
    writeTextFile(project + "/plain.c", "int fromC(void) { return 10; }\n");
    const std::vector<std::string> arguments{"/c",       "/nologo",    "/EHsc",  "/Foobj/",
                                             "main.cpp", "helper.cpp", "plain.c"};
    const std::vector<std::string> names{"main", "helper", "plain"};
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());

    const ProgramRun run = msbuild(arguments);

    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << initiating->log() << remote->log();
    const ProgramRun link =
        runProgram("/usr/bin/clang++", {"-o", "program", "obj/main.obj", "obj/helper.obj", "obj/plain.obj"},
                   project, {});
    ASSERT_EQ(link.exitCode, 0) << link.output << link.errors;
    EXPECT_EQ(runProgram(project + "/program", {}, project, {}).output, "sum=11\n");
    std::string remoteLog = remote->log();
    std::string initiatingLog = initiating->log();
    for (const std::string& name : names)
    {
        EXPECT_NE(remoteLog.find("' for '" + name), std::string::npos) << name << remoteLog;
        EXPECT_NE(initiatingLog.find("Submitting Build Job Input File to Remote Agent '"), std::string::npos);
    }
    EXPECT_EQ(countOf(remoteLog, kCompiled), names.size()) << remoteLog;
    EXPECT_EQ(countOf(initiatingLog, kCompiled), 0u) << initiatingLog;
    EXPECT_EQ(countOf(remoteLog, "Build Job received OK input file '"), names.size()) << remoteLog;

    for (const std::string& name : names)
        Poco::File(project + "/obj/" + name + ".obj").remove();
    const size_t inputsBefore = countOf(initiatingLog, "Submitting Build Job Input File to Remote Agent '");
    const ProgramRun rebuild = msbuild(arguments);

    ASSERT_EQ(rebuild.exitCode, 0) << rebuild.output << rebuild.errors;
    for (const std::string& name : names)
        EXPECT_GT(Poco::File(project + "/obj/" + name + ".obj").getSize(), 0u) << name;
    remoteLog = remote->log();
    initiatingLog = initiating->log();
    EXPECT_EQ(countOf(remoteLog, kCompiled), names.size()) << remoteLog;
    EXPECT_EQ(countOf(remoteLog, kCacheHit), names.size()) << remoteLog;
    EXPECT_EQ(countOf(initiatingLog, "Submitting Build Job Input File to Remote Agent '"), inputsBefore)
        << initiatingLog;
    EXPECT_EQ(countOf(remoteLog, "Build Job received OK input file '"), names.size()) << remoteLog;
}

// An all-in-one source, as test suites write them: it includes other sources,
// whose header holds includes under conditions not taken and trigraph-like
// marks in a comment, and they hold raw string literals. Its pre-processed
// input holds no directive the other agent must refuse: it is built there,
// filed in that agent's cache, and its rebuild is a hit there.
TEST_F(RemoteBuildEndToEndTest, AnAllInOneSourceIsBuiltByTheOtherAgentAndItsRebuildHitsItsCache)
{
    writeTextFile(
        project + "/inc/suite.h",
        "#ifndef SUITE_H\n#define SUITE_H\n// checks {ASSERT|EXPECT}_?\?() as the framework names them\n"
        "#if defined(_WIN32)\n#include <windows.h>\n#elif 0\n#include \"missing.h\"\n#endif\n"
        "#ifdef SUITE_EXTRAS\n#include \"extras.h\"\n#endif\n#include <cstring>\n"
        "inline int length(const char* text) { return int(std::strlen(text)); }\n#endif\n");
    writeTextFile(project + "/one_test.cpp",
                  "#include \"suite.h\"\n"
                  "static const char* kOne = R\"(first \"quoted\" /* line\nsecond)\";\n"
                  "int one() { return length(kOne); }\n");
    writeTextFile(project + "/two_test.cpp", "#include \"suite.h\"\n"
                                             "static const char* kTwo = R\"x(two \")x\";\n"
                                             "int two() { return length(kTwo); }\n");
    writeTextFile(
        project + "/all_test.cpp",
        "#include \"one_test.cpp\"\n#include \"two_test.cpp\"\nint all() { return one() + two(); }\n");
    const std::vector<std::string> options{"/c", "/nologo", "/EHsc", "/Iinc"};
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"/Foobj/", "all_test.cpp"});
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());

    Poco::Stopwatch cold;
    cold.start();
    const ProgramRun run = msbuild(arguments);
    cold.stop();
    std::string logs = run.output + run.errors + clusterLogs();
    ASSERT_EQ(run.exitCode, 0) << logs;
    EXPECT_EQ(countOf(remote->log(), "Refusing input file"), 0u) << logs;
    EXPECT_EQ(countOf(remote->log(), kCompiled), 1u) << logs;
    EXPECT_EQ(countOf(initiating->log(), kCompiled), 0u) << logs;
    const std::string direct = project + "/direct-all_test.obj";
    const ProgramRun compile = compileAsTheAgentsDo(remoteTree, project, "all_test.cpp", options, direct);
    ASSERT_EQ(compile.exitCode, 0) << compile.output << compile.errors;
    EXPECT_EQ(objectCode(project + "/obj/all_test.obj"), objectCode(direct));

    Poco::File(project + "/obj/all_test.obj").remove();
    Poco::Stopwatch warm;
    warm.start();
    const ProgramRun rebuild = msbuild(arguments);
    warm.stop();
    logs = rebuild.output + rebuild.errors + clusterLogs();
    ASSERT_EQ(rebuild.exitCode, 0) << logs;
    EXPECT_EQ(objectCode(project + "/obj/all_test.obj"), objectCode(direct));
    EXPECT_EQ(countOf(remote->log(), kCacheHit), 1u) << logs;
    EXPECT_EQ(countOf(remote->log(), kCompiled), 1u) << logs;
    EXPECT_EQ(countOf(initiating->log(), kCompiled), 0u) << logs;
    std::cout << "all-in-one build: cold " << double(cold.elapsed()) / 1e6 << " s, warm "
              << double(warm.elapsed()) / 1e6 << " s\n";
}

// A compile on the other agent that takes over twice the hook's bound on a
// wait without progress (shrunk to 4 s here, which leaves the scheduling of the
// job time under load; 180 s by default) and gives no other job a result
// meanwhile: the initiating agent tells the hook every second that it still
// runs, so the hook waits for it, and the source is compiled once, by the
// other agent.
TEST_F(RemoteBuildEndToEndTest, ACompileLongerThanTheHooksBoundIsWaitedForAndBuiltOnce)
{
    writeTextFile(project + "/main.cpp", "int main() { return 0; }\n");
    writeTextFile(
        initiatingTree.program("quarn-cl.xml"),
        "<config><agent><no_progress_timeout_seconds>4</no_progress_timeout_seconds></agent></config>");
    const GatedFirstCompile gates(initiatingTree, {&initiatingTree, &remoteTree});
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    // However the test ends, the held compile ends too.
    struct OpenGate
    {
        const GatedFirstCompile& gates;
        ~OpenGate() { gates.open("go"); }
    } const openAtEnd{gates};

    std::future<ProgramRun> build = std::async(std::launch::async,
                                               [this] {
                                                   return msbuild({"/c", "/nologo", "/Foobj/", "main.cpp"});
                                               });
    ASSERT_TRUE(waitFor([&] { return gates.reached("started"); })) << clusterLogs();
    std::this_thread::sleep_for(std::chrono::seconds(10)); // the compile's length, not a wait for a state
    gates.open("go");
    const ProgramRun run = build.get();

    const std::string logs = run.output + run.errors + hookLogs() + clusterLogs();
    ASSERT_EQ(run.exitCode, 0) << logs;
    EXPECT_TRUE(Poco::File(project + "/obj/main.obj").exists()) << logs;
    EXPECT_EQ(countOf(hookLogs(), "gave no job of the build a result"), 0u) << logs;
    EXPECT_EQ(countOf(remote->log(), kCompiled), 1u) << logs;
    EXPECT_EQ(countOf(initiating->log(), kCompiled), 0u) << logs;
    EXPECT_EQ(countOf(hookLogs(), "Proceeding to build"), 0u) << logs;
}

// A source of a few bytes whose object is 16 times larger than its input and
// larger than 128 MiB, as an all-in-one test suite's debug object is: the
// other agent keeps it (it is within the sandbox's bound of a file,
// builder.compile_file_megabytes), the initiating agent takes it, and the
// rebuild is a hit of the cache.
TEST_F(RemoteBuildEndToEndTest, AnObjectFarLargerThanItsInputIsBuiltOnceAndItsRebuildHitsTheCache)
{
    constexpr unsigned long long kArrayBytes = 140000000;
    writeTextFile(project + "/big.cpp",
                  "char big[" + std::to_string(kArrayBytes) + "] = {1};\nint first() { return big[0]; }\n");
    const std::vector<std::string> arguments{"/c", "/nologo", "/Foobj/", "big.cpp"};
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());

    Poco::Stopwatch cold;
    cold.start();
    const ProgramRun run = msbuild(arguments);
    cold.stop();
    std::string logs = run.output + run.errors + hookLogs() + clusterLogs();
    ASSERT_EQ(run.exitCode, 0) << logs;
    const std::string object = project + "/obj/big.obj";
    ASSERT_TRUE(Poco::File(object).exists()) << logs;
    EXPECT_GT(Poco::File(object).getSize(), kArrayBytes);
    EXPECT_EQ(countOf(remote->log() + initiating->log(), "is not taken"), 0u) << logs;
    EXPECT_EQ(countOf(remote->log(), kCompiled), 1u) << logs;
    EXPECT_EQ(countOf(initiating->log(), kCompiled), 0u) << logs;
    EXPECT_EQ(countOf(hookLogs(), "Proceeding to build"), 0u) << logs;
    EXPECT_EQ(countOf(hookLogs(), "Quarn Build Cluster failed to build"), 0u) << logs;

    Poco::File(object).remove();
    Poco::Stopwatch warm;
    warm.start();
    const ProgramRun rebuild = msbuild(arguments);
    warm.stop();
    logs = rebuild.output + rebuild.errors + hookLogs() + clusterLogs();
    ASSERT_EQ(rebuild.exitCode, 0) << logs;
    EXPECT_GT(Poco::File(object).getSize(), kArrayBytes);
    EXPECT_EQ(countOf(remote->log() + initiating->log(), kCacheHit), 1u) << logs;
    EXPECT_EQ(countOf(remote->log(), kCompiled), 1u) << logs;
    EXPECT_EQ(countOf(initiating->log(), kCompiled), 0u) << logs;
    std::cout << "large-object build: cold " << double(cold.elapsed()) / 1e6 << " s, warm "
              << double(warm.elapsed()) / 1e6 << " s\n";
}

TEST_F(RemoteBuildEndToEndTest, AJobWithAnOptionOtherAgentsRefuseIsBuiltOnItsOwnAgent)
{
    // The other agent wins every job it may build; it refuses a job that carries
    // "/clang:" options, so the requester builds that one itself.
    writeTextFile(project + "/modern.cpp", "#include <optional>\n"
                                           "int modern() { std::optional<int> v = 7;\n"
                                           "  if constexpr (sizeof(int) > 1) return *v; else return 0; }\n");
    writeTextFile(project + "/main.cpp", "#include <cstdio>\nint modern();\n"
                                         "int main() { std::printf(\"modern=%d\\n\", modern()); }\n");
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> refused{"/c",      "/nologo",   "/EHsc", "/clang:-std=c++17",
                                           "/Foobj/", "modern.cpp"};

    const Poco::Timestamp start;
    const ProgramRun run = msbuild(refused);
    const ProgramRun rest = msbuild({"/c", "/nologo", "/EHsc", "/Foobj/", "main.cpp"});

    std::string initiatingLog = initiating->log();
    std::string remoteLog = remote->log();
    const std::string logs = run.output + run.errors + initiatingLog + remoteLog;
    ASSERT_EQ(run.exitCode, 0) << logs;
    ASSERT_EQ(rest.exitCode, 0) << rest.output << rest.errors;
    EXPECT_LT(start.elapsed(), Poco::Timestamp::TimeDiff(300) * 1000000);
    EXPECT_NE(initiatingLog.find("Build Job 'modern.cpp' is built on this agent : other agents refuse its "
                                 "compiler option '/clang:-std=c++17'"),
              std::string::npos)
        << initiatingLog;
    EXPECT_EQ(remoteLog.find("modern.cpp"), std::string::npos) << "never offered to the other agent\n"
                                                               << remoteLog;
    EXPECT_EQ(countOf(remoteLog, "is not allowed for a job of another agent"), 0u) << remoteLog;
    EXPECT_EQ(countOf(initiatingLog, kCompiled), 1u) << initiatingLog;
    EXPECT_EQ(countOf(remoteLog, kCompiled), 1u) << "main.cpp went to the other agent\n" << remoteLog;

    // The object is the plain compiler's.
    Poco::File(project + "/direct").createDirectories();
    const ProgramRun direct = compileDirectly(
        initiatingTree, project, {"/c", "/nologo", "/EHsc", "/clang:-std=c++17", "/Fodirect/", "modern.cpp"});
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    const std::string code = objectCode(project + "/obj/modern.obj");
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(code, objectCode(project + "/direct/modern.obj"));
    const ProgramRun link =
        runProgram("/usr/bin/clang++", {"-o", "program", "obj/main.obj", "obj/modern.obj"}, project, {});
    ASSERT_EQ(link.exitCode, 0) << link.output << link.errors;
    EXPECT_EQ(runProgram(project + "/program", {}, project, {}).output, "modern=7\n");
}

TEST_F(RemoteBuildEndToEndTest, AnInputThatIncludesAFileIsLeftToItsOwnAgentAndObjectsMatchADirectCompile)
{
    // A header outside the work directories; the initiating agent's cl.exe
    // leaves an include of it in the pre-processed main.cpp.
    const std::string outside = project + "/outside/secret.h";
    writeTextFile(outside, "const char* secretText() { return \"secret-marker\"; }\n");
    const std::string includeLine = "\n#include \"" + outside + "\"\n";
    const std::string directory = initiatingTree.clExeDirectory() + "/";
    Poco::File(directory + "cl.exe").renameTo(directory + "cl-real.exe");
    writeTextFile(directory + "cl.exe",
                  "#!/bin/bash\n\"" + directory + "cl-real.exe\" \"$@\" || exit $?\n" +
                      "for a in \"$@\"; do case \"$a\" in /Fi*main.cpp.i) printf '%s' '" + includeLine +
                      "' >>\"${a#/Fi}\" ;; esac; done\n");
    Poco::File(directory + "cl.exe").setExecutable(true);
    writeTextFile(project + "/main.cpp", "int helper();\nint main() { return helper() == 1 ? 0 : 1; }\n");
    writeTextFile(project + "/helper.cpp", "int helper() { return 1; }\n");
    const std::vector<std::string> options{"/c", "/nologo", "/EHsc"};
    startCluster(true);
    ASSERT_FALSE(HasFatalFailure());

    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"/Foobj/", "main.cpp", "helper.cpp"});
    const ProgramRun run = msbuild(arguments);

    const std::string remoteLog = remote->log();
    const std::string initiatingLog = initiating->log();
    const std::string logs = run.output + run.errors + initiatingLog + remoteLog;
    ASSERT_EQ(run.exitCode, 0) << logs;
    // The other agent kept no input holding the include and compiled nothing of
    // it: its own agent built main.cpp; helper.cpp was built on the other agent.
    EXPECT_EQ(countOf(remoteLog, "Refusing input file 'main.cpp.i' : it holds an '#include' directive"), 1u)
        << remoteLog;
    EXPECT_EQ(countOf(initiatingLog, "its pre-processed input holds an include directive, so its own agent "
                                     "builds it'. Building it here."),
              1u)
        << initiatingLog;
    EXPECT_EQ(countOf(remoteLog, "cl.exe returned with 'Success' '0' for 'helper."), 1u) << remoteLog;
    EXPECT_EQ(countOf(remoteLog, kCompiled), 1u) << remoteLog;
    // Its own agent's compile is confined to the job's files, so the header
    // outside them is not read: that compile fails, and the hook builds
    // main.cpp itself from its source, as the developer.
    EXPECT_EQ(countOf(initiatingLog, "cl.exe returned with 'Failure' '1' for 'main."), 1u) << initiatingLog;
    EXPECT_EQ(logs.find("secret-marker"), std::string::npos);
    // Each object is the one the toolset makes of its source directly.
    for (const std::string& name : {std::string("main"), std::string("helper")})
    {
        SCOPED_TRACE(name);
        const std::string direct = project + "/direct-" + name + ".obj";
        const ProgramRun compile =
            compileAsTheAgentsDo(remoteTree, project, name + ".cpp", options, direct, "");
        ASSERT_EQ(compile.exitCode, 0) << compile.output << compile.errors;
        EXPECT_EQ(TempTree::read(project + "/obj/" + name + ".obj"), TempTree::read(direct));
    }
}

namespace
{
// A cluster build of one row: how the scheduler scores, and what goes wrong.
struct ClusterBuildRow
{
    const char* name;
    bool forceRemote;
    // The second agent's compiler holds every compile until the agent is killed,
    // which happens once its log shows a compile started.
    bool killRemoteWhileItCompiles;
    // One more source that does not compile.
    bool brokenSource;
};

std::ostream& operator<<(std::ostream& out, const ClusterBuildRow& row)
{
    return out << row.name;
}

class RemoteBuildRowEndToEndTest : public RemoteBuildEndToEndTest,
                                   public ::testing::WithParamInterface<ClusterBuildRow>
{
protected:
    // main.cpp adds up four C++ helpers and a C function: the program prints
    // "sum=20". Returns the names of the sources without their extensions.
    std::vector<std::string> writeProject(bool withBrokenSource)
    {
        std::vector<std::string> names{"main"};
        std::string declarations = "#include <cstdio>\nextern \"C\" int fromC(void);\n";
        std::string sum = "fromC()";
        for (int number = 1; number <= 4; ++number)
        {
            const std::string helper = "helper" + std::to_string(number);
            writeTextFile(project + "/" + helper + ".cpp",
                          "int " + helper + "() { return " + std::to_string(number) + "; }\n");
            declarations += "int " + helper + "();\n";
            sum += " + " + helper + "()";
            names.push_back(helper);
        }
        writeTextFile(project + "/main.cpp",
                      declarations + "int main() { std::printf(\"sum=%d\\n\", " + sum + "); }\n");
        writeTextFile(project + "/plain.c", "int fromC(void) { return 10; }\n");
        names.push_back("plain");
        if (withBrokenSource)
        {
            writeTextFile(project + "/broken.cpp", "int broken() { return missing_name; }\n");
            names.push_back("broken");
        }
        return names;
    }

    static std::vector<std::string> argumentsFor(const std::vector<std::string>& names)
    {
        std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Foobj/"};
        for (const std::string& name : names)
            arguments.push_back(name + (name == "plain" ? ".c" : ".cpp"));
        return arguments;
    }
};
} // namespace

TEST_P(RemoteBuildRowEndToEndTest, BuildsAcrossTheCluster)
{
    const ClusterBuildRow& row = GetParam();
    const std::vector<std::string> names = writeProject(row.brokenSource);
    std::unique_ptr<FakeCompiler> heldCompiler;
    if (row.killRemoteWhileItCompiles)
        heldCompiler = std::make_unique<FakeCompiler>(remoteTree.clExeDirectory(), "cl.exe");
    startCluster(row.forceRemote);
    ASSERT_FALSE(HasFatalFailure());
    if (heldCompiler)
        heldCompiler->holdUntilParentEnds();

    auto build = std::async(std::launch::async, [&] { return msbuild(argumentsFor(names)); });
    std::string remoteLog;
    if (row.killRemoteWhileItCompiles)
    {
        EXPECT_TRUE(
            waitFor([&] { return remote->log().find("msbuild cl.exe building '") != std::string::npos; }))
            << remote->log();
        remoteLog = remote->log();
        remote->killHard();
    }
    const ProgramRun run = build.get();
    if (!row.killRemoteWhileItCompiles)
        remoteLog = remote->log();
    const std::string initiatingLog = initiating->log();
    const std::string logs = run.output + run.errors + initiatingLog + remoteLog;
    if (row.brokenSource)
    {
        // The compiler's error, once, from the compile on the initiating agent
        // that confirmed the other agent's failure; the build fails.
        EXPECT_EQ(run.exitCode, 1) << logs;
        EXPECT_EQ(countOf(run.output, "use of undeclared identifier 'missing_name'"), 1u) << logs;
        EXPECT_NE(run.output.find("Build FAILED."), std::string::npos) << run.output;
        EXPECT_FALSE(Poco::File(project + "/obj/broken.obj").exists());
        // Compiled once on the other agent and once here, never handed back,
        // and no object travelled for it; the other objects did.
        EXPECT_EQ(linesWith(remoteLog, kCompiled, "broken."), 1u) << remoteLog;
        EXPECT_EQ(linesWith(initiatingLog, kCompiled, "broken."), 1u) << initiatingLog;
        EXPECT_EQ(linesWith(initiatingLog, "building it here to confirm", "broken."), 1u) << initiatingLog;
        // Twice in all: the hook takes the confirmed failure as the source's own.
        EXPECT_EQ(linesWith(run.errors, "Compiling the source here to confirm it", "broken."), 0u) << logs;
        EXPECT_EQ(countOf(initiatingLog, "Marking it for re-scheduling"), 0u) << initiatingLog;
        EXPECT_EQ(linesWith(remoteLog, "Sending Build Job output file '", "broken."), 0u) << remoteLog;
        EXPECT_EQ(linesWith(initiatingLog, "Build Job Result receiving output file '", "broken."), 0u)
            << initiatingLog;
        EXPECT_EQ(countOf(remoteLog, "Sending Build Job output file '"), names.size() - 1) << remoteLog;
        EXPECT_EQ(countOf(initiatingLog, "Build Job Result receiving output file '"), names.size() - 1)
            << initiatingLog;
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << logs;
    std::vector<std::string> objects{"-o", "program"};
    for (const std::string& name : names)
        objects.push_back("obj/" + name + ".obj");
    const ProgramRun link = runProgram("/usr/bin/clang++", objects, project, {});
    ASSERT_EQ(link.exitCode, 0) << link.output << link.errors;
    EXPECT_EQ(runProgram(project + "/program", {}, project, {}).output, "sum=20\n");
    // Each source was compiled by exactly one agent, as its log says.
    size_t onRemote = 0;
    for (const std::string& name : names)
    {
        const size_t there = linesWith(remoteLog, kCompiled, name + ".");
        EXPECT_EQ(linesWith(initiatingLog, kCompiled, name + ".") + there, 1u) << name << "\n" << logs;
        onRemote += there;
    }
    if (row.killRemoteWhileItCompiles)
    {
        // Its compiles never ended: each job it held was handed back.
        EXPECT_EQ(onRemote, 0u);
        EXPECT_GE(countOf(initiatingLog, "Marking it for re-scheduling"),
                  countOf(remoteLog, "msbuild cl.exe building '"))
            << logs;
    }
    else
    {
        // The first job goes to the other agent: its free slots outscore the
        // requester, whose own score is halved.
        EXPECT_GE(onRemote, 1u) << logs;
        EXPECT_EQ(countOf(initiatingLog, "Marking it for re-scheduling"), 0u) << logs;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteBuildRowEndToEndTest,
    ::testing::Values(ClusterBuildRow{"FreeScoringSpreadsTheJobsOverBothAgents", false, false, false},
                      ClusterBuildRow{"AnAgentKilledWhileItCompilesHandsItsJobsBack", false, true, false},
                      ClusterBuildRow{"ARemoteCompileErrorIsConfirmedHereAndShownOnce", true, false, true}),
    [](const ::testing::TestParamInfo<ClusterBuildRow>& row) { return std::string(row.param.name); });
