// The installed agent started as a service: its help, its configuration and
// uuid, the ports it refuses, the four termination signals and the background
// form with a pid file. Each agent runs in its own installed tree.

#include "support/InstalledTree.h"
#include "support/ServiceProcess.h"
#include "support/TempTree.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/ProgramTexts.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
// Every test in this suite shares one installed tree and one refusing scheduler port, held in
// static members, so a test that writes settings beside the executable removes them before it
// ends. Tests that run later then find only the dynamic file that SetUpTestSuite wrote.
class AgentProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        tree = std::make_unique<InstalledTree>();
        // Created before the dynamic file is written, because refusingScheduler() reads
        // schedulerPort->port() to build that file's scheduler entry.
        schedulerPort = std::make_unique<RefusingLocalPort>();
        // The agent keeps what its dynamic file holds and adds its uuid there.
        writeTextFile(tree->path("var/opt/Quarn/config/quarn-agent.dynamic.xml"),
                      "<config>" + refusingScheduler() + "</config>");
    }
    static void TearDownTestSuite()
    {
        // Resetting the static pointers ends the tree and the port when the suite ends. Without
        // this they would live on until the program exits.
        tree.reset();
        schedulerPort.reset();
    }

    // The port goes in as text and is never parsed here, so callers can pass values such as "abc"
    // or "6,000" unchanged. The address is always loopback and the platform root is always the
    // shared tree.
    std::map<std::string, std::string> environment(const std::string& port) const
    {
        return {{"QUARN_PLATFORM_ROOT", tree->root()},
                {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                {"QUARN_AGENT_PORT", port},
                {"QUARN_LOG_LEVEL", "debug"}};
    }
    // The scheduler these agents look for is at a port that refuses: they never
    // join a scheduler that runs on this machine at the default port.
    static std::string refusingScheduler()
    {
        return "<scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
               std::to_string(schedulerPort->port()) + "</ip_port></scheduler>";
    }
    // The trailing slash lets callers append a file name directly.
    std::string configDirectory() const { return tree->path("var/opt/Quarn/config/"); }

    // True once a hook's handshake and ClusterInfo are answered on the port.
    static bool answers(unsigned port) { return answersClusterInfo(port, "quarn-cl", 60000); }

    // Starts the agent, waits until it serves, stops it with the signal; its run.
    ProgramRun serveAndStop(const std::map<std::string, std::string>& variables, unsigned port,
                            int signalNumber = SIGTERM)
    {
        // The readiness check captures port by value and polls answers(port). The tree root is the
        // working directory, and the signal defaults to SIGTERM.
        return serveUntilSignal(
            tree->program("quarn-agent"), tree->root(), variables, [port] { return answers(port); },
            signalNumber);
    }

    static std::unique_ptr<InstalledTree> tree;
    static std::unique_ptr<RefusingLocalPort> schedulerPort;
};
// Out-of-class definitions the static members need; both stay null until SetUpTestSuite runs.
std::unique_ptr<InstalledTree> AgentProgramTest::tree;
std::unique_ptr<RefusingLocalPort> AgentProgramTest::schedulerPort;
} // namespace

TEST_F(AgentProgramTest, HelpPrintsTheOptionsAndExitsWithoutServing)
{
    // The port "1" is never meant to be served: the run passes only if --help prints and exits
    // with 0 by itself.
    ProgramRun run = runProgram(tree->program("quarn-agent"), {"--help"}, tree->root(), environment("1"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("Quarn Agent"), std::string::npos);
    EXPECT_NE(run.output.find("OPTIONS"), std::string::npos);
    EXPECT_NE(run.output.find("--help"), std::string::npos);
}

TEST_F(AgentProgramTest, APortOutsideTheRangeEndsTheStartWith70)
{
    // 0 and 65536 lie just outside 1..65535, and 70000 lies further out. "abc" is not a number and
    // "-5" is negative. "6.000" uses a decimal point, whereas the comma form "6,000" is accepted
    // in a later test.
    for (const char* port : {"0", "65536", "70000", "abc", "-5", "6.000"})
    {
        ProgramRun run = runProgram(tree->program("quarn-agent"), {}, tree->root(), environment(port), 120);
        // Streaming the port text names the value that failed, because one test covers all six
        // values.
        EXPECT_EQ(run.exitCode, 70) << port << "\n" << run.errors;
    }
}

TEST_F(AgentProgramTest, ABadSettingEndsTheStartWith70AndNamesItsKey)
{
    // key is the setting the error must name, xml is the fragment placed inside <config>, and
    // shown is text the error must also quote.
    const struct
    {
        const char* key;
        const char* xml;
        const char* shown;
    } cases[] = {
        // A pause that is not a number once left every job Running for ever.
        {"troubleshooting.sleep_after_each_build_job_submission_millisecs",
         "<troubleshooting><sleep_after_each_build_job_submission_millisecs>soon"
         "</sleep_after_each_build_job_submission_millisecs></troubleshooting>",
         "soon"},
        {"troubleshooting.sleep_when_waiting_on_build_job_process_millisecs",
         "<troubleshooting><sleep_when_waiting_on_build_job_process_millisecs>5O"
         "</sleep_when_waiting_on_build_job_process_millisecs></troubleshooting>",
         "5O"},
        // Once used modulo 65536: 83268 connected to 17732.
        {"scheduler.ip_port", "<scheduler><ip_port>83268</ip_port></scheduler>", "83268"},
        {"scheduler.ip_port", "<scheduler><ip_port>0</ip_port></scheduler>", "'0'"},
        // No slot: every build through the agent would wait for ever.
        {"number_of_build_slots", "<number_of_build_slots>0</number_of_build_slots>", "is 0"},
        // More than the scheduler takes: the agent was refused and retried for ever.
        {"number_of_build_slots", "<number_of_build_slots>1025</number_of_build_slots>",
         "is 1025: the agent has at most 1024 build slots"},
    };
    const std::string settings = tree->path("opt/Quarn/bin/quarn-agent.xml");
    // The settings beside the executable get the cluster secret key, so that the setting under
    // test is the only bad value in each run.
    writeTextFile(tree->path("opt/Quarn/bin/quarn-common.xml"),
                  "<config><cluster_secret_key>" + std::string(Utils::DEFAULT_CLUSTER_SECRET_KEY) +
                      "</cluster_secret_key></config>");
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.key);
        // Each case overwrites the whole settings file, so exactly one bad setting is present per
        // run.
        writeTextFile(settings, std::string("<config>") + entry.xml + "</config>");
        // A fresh, valid port per case means exit code 70 can only come from the setting.
        const unsigned port = unusedLocalPort();
        ProgramRun run = runProgram(tree->program("quarn-agent"), {}, tree->root(),
                                    environment(std::to_string(port)), 120);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 70) << run.errors;
        EXPECT_NE(run.errors.find(entry.key), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(entry.shown), std::string::npos) << run.errors;
        // The absence of "Listening on port" shows the setting is rejected before the agent starts
        // serving.
        EXPECT_EQ(run.errors.find("Listening on port"), std::string::npos) << run.errors;
    }
    // The agent may have written its dynamic file beside the executable, so all three files are
    // removed if present. This leaves later tests with the configuration directory.
    for (const char* file : {"quarn-agent.xml", "quarn-agent.dynamic.xml", "quarn-common.xml"})
    {
        Poco::File written(tree->path(std::string("opt/Quarn/bin/") + file));
        if (written.exists())
            written.remove();
    }
}

TEST_F(AgentProgramTest, DefaultsAreWrittenTheUuidSurvivesARestartAndEachSignalStopsCleanly)
{
    // Matches a 36-character uuid of lowercase hex digits and hyphens, as the agent logs it.
    const std::regex uuidLine("Agent UUID is ([0-9a-f-]{36})");
    std::string firstUuid;
    // Each signal stops its own run. The uuid from the first run must come back unchanged in the
    // three later runs.
    for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signalNumber);
        const unsigned port = unusedLocalPort();
        // "6,000"-style thousands separators are accepted.
        std::string portText = std::to_string(port);
        // Worked example: port 51234 becomes "51,234", inserting a comma three digits from the
        // end.
        portText.insert(portText.size() - 3, ",");
        ProgramRun run = serveAndStop(environment(portText), port, signalNumber);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        // The stop message and the uuid line are searched in the run's error stream, which is
        // where these lines are expected.
        EXPECT_NE(run.errors.find(Quarn::Utils::ProgramTexts::kStopRequestReceived), std::string::npos);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.errors, match, uuidLine)) << run.errors;
        // The first run records the uuid; every later run is compared against it.
        if (firstUuid.empty())
            firstUuid = match[1];
        EXPECT_EQ(match[1], firstUuid);
    }
    // With no settings beside the executable, the runs must leave all three files in the
    // configuration directory, and the dynamic one must hold the uuid.
    for (const char* file : {"quarn-common.xml", "quarn-agent.xml", "quarn-agent.dynamic.xml"})
        EXPECT_TRUE(Poco::File(configDirectory() + file).exists()) << file;
    EXPECT_NE(TempTree::read(configDirectory() + "quarn-agent.dynamic.xml").find(firstUuid),
              std::string::npos);
}

TEST_F(AgentProgramTest, TheConfiguredPortGivesWayToTheEnvironment)
{
    const unsigned configured = unusedLocalPort();
    writeTextFile(tree->path("opt/Quarn/bin/quarn-agent.xml"),
                  "<config><network_server><bind_address>127.0.0.1</bind_address><bind_port>" +
                      std::to_string(configured) + "</bind_port></network_server>" + refusingScheduler() +
                      "</config>");
    writeTextFile(tree->path("opt/Quarn/bin/quarn-common.xml"),
                  "<config><cluster_secret_key>" + std::string(Utils::DEFAULT_CLUSTER_SECRET_KEY) +
                      "</cluster_secret_key></config>");
    // The port variable is dropped and the address is set to something unusable. A server that
    // answers on the configured port therefore shows that both bind values came from the file.
    auto variables = environment("");
    variables.erase("QUARN_AGENT_PORT");
    variables["QUARN_AGENT_ADDRESS"] = "not-used";
    ProgramRun run = serveAndStop(variables, configured);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // Beside the executable: the configuration directory is not consulted.
    EXPECT_NE(run.errors.find("Loading configuration files from '" + tree->path("opt/Quarn/bin/")),
              std::string::npos)
        << run.errors;
    // The agent also writes its dynamic file beside the executable, where it loaded its settings.
    EXPECT_TRUE(Poco::File(tree->path("opt/Quarn/bin/quarn-agent.dynamic.xml")).exists());

    const unsigned fromEnvironment = unusedLocalPort();
    // Same settings file, but QUARN_AGENT_PORT is set: the agent must serve on the environment's
    // port instead.
    ProgramRun overridden = serveAndStop(environment(std::to_string(fromEnvironment)), fromEnvironment);
    EXPECT_EQ(overridden.exitCode, 0) << overridden.errors;
    // Poco::File::remove throws on a missing file, so this cleanup also requires all three files
    // to exist.
    for (const char* file : {"quarn-agent.xml", "quarn-common.xml", "quarn-agent.dynamic.xml"})
        Poco::File(tree->path(std::string("opt/Quarn/bin/") + file)).remove();
}

TEST_F(AgentProgramTest, DaemonWritesItsPidFileAndStopsOnSigterm)
{
    const unsigned port = unusedLocalPort();
    // The pid file path is at the tree root. Readiness is judged by the same ClusterInfo exchange
    // used for the foreground runs.
    expectDaemonServesAndStopsOnSigterm(
        tree->program("quarn-agent"), tree->root(), environment(std::to_string(port)),
        tree->path("agent.pid"), [port] { return answers(port); }, 60000);
}
