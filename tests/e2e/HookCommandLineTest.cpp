// The installed hook started directly, as MSBuild starts it, with the fake
// compiler in place of the toolset's cl.exe: its arguments, exit codes and
// cancellation by CTRL+C (SIGINT).

#include "MsBuildStandin.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "support/FakeCompiler.h"
#include "support/InstalledTree.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

using namespace Quarn::TestSupport;

namespace
{
// The whole suite shares one installed tree and one fake cl.exe, and each test gets its own
// project folder named after the test. Because the fake's run counter is shared across tests,
// every check counts compiles as the difference from a count taken just before the hook starts.
class HookCommandLineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The tree is created first because the fake is placed in the tree's cl.exe directory.
        // TearDownTestSuite releases them in reverse order.
        tree = std::make_unique<InstalledTree>();
        fake = std::make_unique<FakeCompiler>(tree->clExeDirectory(), "cl.exe");
    }
    static void TearDownTestSuite()
    {
        // The fake goes before the tree, reversing the order in which SetUpTestSuite made them.
        fake.reset();
        tree.reset();
    }

    void SetUp() override
    {
        // The fake is shared by every test, so it is reset before each one rather than rebuilt.
        fake->reset();
        project = tree->path("projects/" +
                             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        writeTextFile(project + "/a.cpp", "int a() { return 1; }\n");
        writeTextFile(project + "/b.cpp", "int b() { return 2; }\n");
        // good.rsp holds /c, /Foobj/ and two sources, so a run that builds it starts the fake
        // twice. That is why the cases expect 2 compiles for it.
        writeTextFile(project + "/good.rsp",
                      Quarn::Tools::responseFileBytes({"/c", "/Foobj/"}, {"a.cpp", "b.cpp"}));
        // tools.env names VCToolsVersion 0.0.0. When it is loaded with "#" before "@good.rsp", the
        // build fails with exit code 1 and no compile. When it comes after, it has no effect on
        // that build.
        writeTextFile(project + "/tools.env", "VCToolsVersion=0.0.0\r\n");
        // This is the folder that good.rsp's /Foobj/ sends objects to.
        Poco::File(project + "/obj").createDirectories();
    }

    // Each call asks unusedLocalPort for a port. Tests that need a listener or a bad value
    // overwrite QUARN_AGENT_PORT in the returned map.
    std::map<std::string, std::string> environment() const
    {
        std::map<std::string, std::string> variables = Quarn::Tools::defaultBuildEnvironment();
        variables["QUARN_PLATFORM_ROOT"] = tree->root();
        variables["QUARN_AGENT_ADDRESS"] = "127.0.0.1";
        variables["QUARN_AGENT_PORT"] = std::to_string(unusedLocalPort());
        variables["QUARN_LOG_LEVEL"] = "debug";
        return variables;
    }

    ProgramRun hook(const std::vector<std::string>& arguments)
    {
        // The project folder is the working directory, so relative names such as good.rsp and
        // tools.env resolve inside it.
        return runProgram(tree->program("quarn-cl_x64"), arguments, project, environment());
    }

    // The directories in the hook's log directory (a response copy is a file).
    static size_t logDirectories()
    {
        // The second test uses this count to show that a rejected argument leaves no new log
        // directory behind.
        size_t count = 0;
        for (Poco::DirectoryIterator it(tree->path("var/opt/Quarn/logs")), end; it != end; ++it)
            if (it->isDirectory())
                ++count;
        return count;
    }

    static std::unique_ptr<InstalledTree> tree;
    static std::unique_ptr<FakeCompiler> fake;
    std::string project;
};
std::unique_ptr<InstalledTree> HookCommandLineTest::tree;
std::unique_ptr<FakeCompiler> HookCommandLineTest::fake;
} // namespace

TEST_F(HookCommandLineTest, ArgumentsAreTakenInOrderAndTheLastResponseFileDecides)
{
    // Each case holds one argument list, the exit code the hook must end with, and how many times
    // the fake must have run.
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        int compiles;
    } cases[] = {
        {{}, 1, 0},
        {{"%ignored", "#tools.env"}, 1, 0},
        {{"@missing.rsp"}, 1, 0},
        {{"@good.rsp"}, 0, 2},
        {{"%x", "@good.rsp"}, 0, 2},
        // A "#" file changes the environment only for the "@" arguments after it.
        {{"#tools.env", "@good.rsp"}, 1, 0},
        {{"@good.rsp", "#tools.env"}, 0, 2},
        // Two response files build in order; the second one's result counts.
        {{"@good.rsp", "@missing.rsp"}, 1, 2},
        {{"@missing.rsp", "@good.rsp"}, 0, 2},
        {{"--help"}, 0, 0},
    };
    // Example: {"@good.rsp", "@missing.rsp"} builds a.cpp and b.cpp (2 runs), then fails to open
    // missing.rsp. The last response file decides, so the exit code is 1.
    for (const Case& c : cases)
    {
        // The arguments are joined with trailing spaces only to label failure messages.
        std::string text;
        for (const std::string& argument : c.arguments)
            text += argument + " ";
        const int runsBefore = fake->runs();
        const ProgramRun run = hook(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << text << run.errors;
        EXPECT_EQ(fake->runs() - runsBefore, c.compiles) << text;
        // rfind with position 0 tests for a prefix: every run except --help must begin its output
        // with the banner and CRLF. A --help run prints help text instead.
        if (c.arguments.empty() || c.arguments[0] != "--help")
            EXPECT_EQ(run.output.rfind(std::string(Quarn::Hook::Texts::BANNER) + "\r\n", 0), 0u) << text;
        else
            EXPECT_NE(run.output.find("display argument help information"), std::string::npos);
    }
}

TEST_F(HookCommandLineTest, EmptyOrDirectoryPathsAndFilesWithoutAByteOrderMark)
{
    // The text of a response file after two bytes that are not FF FE.
    std::string noMark = Quarn::Tools::responseFileBytes({"/c", "/Foobj/"}, {"a.cpp"});
    // Overwriting the first two bytes removes the FF FE mark. The case below expects the hook to
    // log a line about it yet still compile the one source and exit 0.
    noMark[0] = 'x';
    noMark[1] = 'y';
    writeTextFile(project + "/nomark.rsp", noMark);
    // Writing a file beneath dir.rsp makes dir.rsp an existing directory. "@dir.rsp" therefore
    // names a path that exists but cannot be read as a file.
    writeTextFile(project + "/dir.rsp/inner/deep.txt", "not a response file\n");
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        int compiles;
        std::string line;
    } cases[] = {
        {{"@"}, 1, 0, "msbuild cl.exe response file does not exist ''"},
        {{"@dir.rsp"}, 1, 0, "msbuild cl.exe response file could not be read 'dir.rsp'"},
        // "#" with nothing after it is a failed load, silently.
        {{"#"}, 1, 0, ""},
        {{"#", "@good.rsp"}, 0, 2, ""},
        {{"@nomark.rsp"},
         0,
         1,
         "msbuild cl.exe response file 'nomark.rsp' does not begin with the byte-order mark FF FE"},
    };
    for (const Case& c : cases)
    {
        // Every case has at least one argument, so front() always has an element.
        const std::string text = c.arguments.front();
        const size_t directoriesBefore = logDirectories();
        const int runsBefore = fake->runs();
        const ProgramRun run = hook(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << text << run.errors;
        EXPECT_EQ(fake->runs() - runsBefore, c.compiles) << text;
        // For the cases whose line is empty, find returns 0, so this check passes without any
        // message being required.
        EXPECT_NE(run.errors.find(c.line), std::string::npos) << text << run.errors;
        EXPECT_EQ(run.errors.find("Assertion"), std::string::npos) << text << run.errors;
        // None of these failed or odd arguments may create a log directory.
        EXPECT_EQ(logDirectories(), directoriesBefore) << text;
    }
}

TEST_F(HookCommandLineTest, MissingResponseFileIsNamedAndNotCopied)
{
    // The path is absolute, and the error must repeat it exactly as given.
    const ProgramRun run = hook({"@" + project + "/missing.rsp"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("msbuild cl.exe response file does not exist '" + project + "/missing.rsp'"),
              std::string::npos)
        << run.errors;
}

TEST_F(HookCommandLineTest, CtrlCStopsAHungCompilerWithinSeconds)
{
    // Every fake compile now hangs, so only cancellation can end the hook within the 5 s checked
    // below.
    fake->sleepFor(120);
    const int runsBefore = fake->runs();
    std::map<std::string, std::string> variables = environment();
    Poco::Pipe outputPipe;
    Poco::Pipe errorPipe;
    // The hook is launched directly instead of through runProgram so the test holds its process
    // handle and can signal it while it runs.
    Poco::ProcessHandle handle =
        Poco::Process::launch(tree->program("quarn-cl_x64"), {"@good.rsp"}, project, nullptr, &outputPipe,
                              &errorPipe, Poco::Process::Env(variables.begin(), variables.end()));
    std::string output;
    std::string errors;
    // Both pipes are drained on their own threads while the test waits. A child writing into a
    // full pipe blocks.
    std::thread errorReader(
        [&]
        {
            Poco::PipeInputStream stream(errorPipe);
            Poco::StreamCopier::copyToString(stream, errors);
        });
    std::thread outputReader(
        [&]
        {
            Poco::PipeInputStream stream(outputPipe);
            Poco::StreamCopier::copyToString(stream, output);
        });
    // This polls every 50 ms, up to 300 times (15 s), until both compiles from good.rsp have
    // started. That way SIGINT arrives while both jobs are running.
    for (int waited = 0; fake->runs() - runsBefore < 2 && waited < 300; ++waited)
        Poco::Thread::sleep(50);
    EXPECT_EQ(fake->runs() - runsBefore, 2);

    Poco::Stopwatch stopwatch;
    stopwatch.start();
    ::kill(handle.id(), SIGINT);
    // The stopwatch measures from sending SIGINT until the hook has exited.
    const int exitCode = handle.wait();
    stopwatch.stop();
    // The readers are joined only after wait, once the hook has ended and its output is complete.
    outputReader.join();
    errorReader.join();

    EXPECT_LT(stopwatch.elapsedSeconds(), 5);
    // A cancelled build never passes for a success.
    EXPECT_EQ(exitCode, 1) << errors;
    // The hook must log the trapped signal, kill the running compile of a.cpp, cancel both jobs,
    // print no summary and leave no a.obj.
    EXPECT_NE(errors.find("QuarnApplication trapped CTRL+C signal 0"), std::string::npos) << errors;
    EXPECT_NE(errors.find("msbuild cl.exe [compile] cancelled (killing process) for 'a.cpp'"),
              std::string::npos);
    for (const char* name : {"a.cpp", "b.cpp"})
        EXPECT_NE(errors.find("Cancelling pending/running build job item '" + std::string(name) + "'"),
                  std::string::npos)
            << errors;
    EXPECT_EQ(errors.find(Quarn::Hook::Texts::SUMMARY_HEADER), std::string::npos);
    EXPECT_FALSE(Poco::File(project + "/obj/a.obj").exists());
}

TEST_F(HookCommandLineTest, ListenerThatNeverAnswersOnTheAgentPortLeavesALocalBuild)
{
    // Accepted by the kernel's backlog and never answered.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::map<std::string, std::string> variables = environment();
    // The listener was bound to port 0 so the system chose a free port. The hook connects to it
    // but gets no handshake answer.
    variables["QUARN_AGENT_PORT"] = std::to_string(listener.address().port());
    const int runsBefore = fake->runs();

    // The last argument, 60, bounds the run. The assertion after it shows the hook did not hang
    // waiting for the agent.
    const ProgramRun run = runProgram(tree->program("quarn-cl_x64"), {"@good.rsp"}, project, variables, 60);

    ASSERT_FALSE(run.timedOut) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(fake->runs() - runsBefore, 2);
    // One bounded wait for the handshake, then the local build: no wait per job.
    EXPECT_EQ(countOf(run.errors, "' gave no answer within 10.000 secs"), 1u) << run.errors;
    // The object exists because the build fell back to the local fake compiler.
    EXPECT_TRUE(Poco::File(project + "/obj/a.obj").exists());
}

TEST_F(HookCommandLineTest, AgentPortMustBeANumberFrom1To65535)
{
    // 70000 is above the range, 0 is below it, and abc is not a number. Each must end with exit
    // code 65 before any compile starts.
    for (const char* port : {"70000", "0", "abc"})
    {
        std::map<std::string, std::string> variables = environment();
        variables["QUARN_AGENT_PORT"] = port;
        const int runsBefore = fake->runs();
        const ProgramRun run = runProgram(tree->program("quarn-cl_x64"), {"@good.rsp"}, project, variables);
        EXPECT_EQ(run.exitCode, 65) << port;
        EXPECT_EQ(fake->runs(), runsBefore) << port;
        EXPECT_NE(run.errors.find("QuarnApplication exited with error"), std::string::npos) << port;
    }
}
