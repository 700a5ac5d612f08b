// The installed scheduler started as a service: its help, the ports it refuses,
// the four termination signals and the background form with a pid file.

#include "support/InstalledTree.h"
#include "support/ServiceProcess.h"
#include "utils/ProgramTexts.h"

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
    // The suite builds one installed tree before its first test and drops it after its last, so
    // every test shares the same installation and relies on `tree` being set.
    static void SetUpTestSuite() { tree = std::make_unique<InstalledTree>(); }
    static void TearDownTestSuite() { tree.reset(); }

    // The port goes in as raw text and is not checked here, so tests can hand the scheduler values
    // it must reject; the other variables point it at the tree and at loopback.
    std::map<std::string, std::string> environment(const std::string& port) const
    {
        return {{"QUARN_PLATFORM_ROOT", tree->root()},
                {"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"},
                {"QUARN_SCHEDULER_PORT", port},
                {"QUARN_LOG_LEVEL", "debug"}};
    }

    // True once a monitor's handshake and ClusterInfo are answered on the port.
    static bool answers(unsigned port) { return answersClusterInfo(port, "quarn-monitor", 20000); }

    static std::unique_ptr<InstalledTree> tree;
};
std::unique_ptr<InstalledTree> SchedulerProgramTest::tree;
} // namespace

TEST_F(SchedulerProgramTest, HelpPrintsTheOptionsAndExitsWithoutServing)
{
    // The port value plays no part in this test; it only fills the variable while the run is
    // checked for exit code 0 and the help text.
    ProgramRun run = runProgram(tree->program("quarn-scheduler"), {"--help"}, tree->root(), environment("1"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("OPTIONS"), std::string::npos);
    EXPECT_NE(run.output.find("--help"), std::string::npos);
}

TEST_F(SchedulerProgramTest, APortOutsideTheRangeEndsTheStartWith70)
{
    // Zero, one past 65535, far past it, letters and a negative number each fall outside a valid
    // port; on failure the message shows which one, followed by the program's error output.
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
        // Each signal gets a fresh port, so a scheduler left from the previous round cannot
        // collide with this one.
        const unsigned port = unusedLocalPort();
        // The readiness check passed here is a monitor's handshake plus a ClusterInfo answer on
        // this same port.
        ProgramRun run = serveUntilSignal(
            tree->program("quarn-scheduler"), tree->root(), environment(std::to_string(port)),
            [port] { return answers(port); }, signalNumber);
        EXPECT_EQ(run.exitCode, 0) << signalNumber << "\n" << run.errors;
        // The program signalled is the one that served: it received the stop.
        EXPECT_NE(run.errors.find(Quarn::Utils::ProgramTexts::kStopRequestReceived), std::string::npos)
            << signalNumber << "\n"
            << run.errors;
    }
}

TEST_F(SchedulerProgramTest, DaemonWritesItsPidFileAndStopsOnSigterm)
{
    const unsigned port = unusedLocalPort();
    // The pid file lives in the shared tree, and the same ClusterInfo check on the chosen port
    // confirms that the background process is serving.
    expectDaemonServesAndStopsOnSigterm(
        tree->program("quarn-scheduler"), tree->root(), environment(std::to_string(port)),
        tree->path("scheduler.pid"), [port] { return answers(port); }, 30000);
}
