// The installed scheduler started as a service: its help, the ports it refuses,
// the four termination signals and the background form with a pid file.

#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "support/TempTree.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
class SchedulerProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tree = std::make_unique<InstalledTree>(); }
    static void TearDownTestSuite() { tree.reset(); }

    std::map<std::string, std::string> environment(const std::string& port) const
    {
        return {{"QUARN_PLATFORM_ROOT", tree->root()},
                {"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"},
                {"QUARN_SCHEDULER_PORT", port},
                {"QUARN_LOG_LEVEL", "debug"}};
    }

    // True once a monitor's handshake and ClusterInfo are answered on the port.
    static bool answers(unsigned port, long milliseconds = 20000)
    {
        Poco::Stopwatch watch;
        watch.start();
        while (watch.elapsed() / 1000 < milliseconds)
        {
            ProtocolClient client(port);
            if (client.connect() &&
                client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-monitor") == 0 &&
                client.send(Utils::Messages::MsgClusterInfo()) &&
                client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000))
                return true;
            Poco::Thread::sleep(20);
        }
        return false;
    }

    static std::unique_ptr<InstalledTree> tree;
};
std::unique_ptr<InstalledTree> SchedulerProgramTest::tree;
} // namespace

TEST_F(SchedulerProgramTest, HelpPrintsTheOptionsAndExitsWithoutServing)
{
    ProgramRun run = runProgram(tree->program("quarn-scheduler"), {"--help"}, tree->root(), environment("1"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("OPTIONS"), std::string::npos);
    EXPECT_NE(run.output.find("--help"), std::string::npos);
}

TEST_F(SchedulerProgramTest, APortOutsideTheRangeEndsTheStartWith70)
{
    for (const char* port : {"0", "65536", "70000", "abc", "-5"})
    {
        ProgramRun run = runProgram(tree->program("quarn-scheduler"), {}, tree->root(), environment(port));
        EXPECT_EQ(run.exitCode, 70) << port << "\n" << run.errors;
    }
}

TEST_F(SchedulerProgramTest, EachTerminationSignalStopsTheSchedulerCleanly)
{
    for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    {
        const unsigned port = unusedLocalPort();
        auto variables = environment(std::to_string(port));
        Poco::Process::Env env(variables.begin(), variables.end());
        Poco::ProcessHandle handle = Poco::Process::launch(tree->program("quarn-scheduler"), {}, tree->root(),
                                                           nullptr, nullptr, nullptr, env);
        ASSERT_TRUE(answers(port)) << signalNumber;
        ::kill(handle.id(), signalNumber);
        EXPECT_EQ(handle.wait(), 0) << signalNumber;
    }
}

TEST_F(SchedulerProgramTest, DaemonWritesItsPidFileAndStopsOnSigterm)
{
    const unsigned port = unusedLocalPort();
    const std::string pidFile = tree->path("scheduler.pid");
    ProgramRun run = runProgram(tree->program("quarn-scheduler"), {"--daemon", "--pidfile=" + pidFile},
                                tree->root(), environment(std::to_string(port)));
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_TRUE(answers(port));
    const std::string text = TempTree::read(pidFile);
    ASSERT_FALSE(text.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    Poco::Stopwatch watch;
    watch.start();
    while (::kill(pid, 0) == 0 && watch.elapsed() < 30000000)
        Poco::Thread::sleep(20);
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(Poco::File(pidFile).exists());
}
