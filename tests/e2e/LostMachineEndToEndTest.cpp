// Three machines on one switch (network namespaces on a bridge): the
// scheduler; agent A with two slots and the hook; agent B with one slot, each
// agent from an installed tree of its own (the scheduler runs from A's), the
// cache off, twelve sources. B compiles a little slowly (its cl.exe waits
// before the real one), so that the faults of the table hit it in the middle
// of compiles: B's cable pulled for 30 s once it compiles (with the hook's own
// pools at 2 submission workers and 1 pre-processing, and with the defaults),
// B frozen for 30 s and resumed, and B's link bounded to 1 Mbit/s from the
// start. Every build ends with exit code 0 within kBoundSeconds of the direct
// compile of its sources, every object is the plain compiler's, and a later
// build (once the scheduler's back-off from B has passed) gives B jobs again.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/NetworkNamespaceLan.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/File.h>
#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <memory>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
// What a build may take beyond the direct compile of its sources: the outage
// (30 s), the bound of a check of the lost agent (10 s) and room for a loaded
// machine.
constexpr double kBoundSeconds = 120;
constexpr double kOutageSeconds = 30;
// How long the builds after it may take to find B taken again (the longest
// back-off a 30 s outage earns, and room for a loaded machine).
constexpr Poco::Timestamp::TimeDiff kNextBuildsSeconds = 150;
// The hosts of the LAN.
constexpr size_t kOwnHost = 0;
constexpr size_t kOtherHost = 1;
constexpr size_t kSchedulerHost = 2;
constexpr unsigned kAgentPort = 5556;
constexpr unsigned kSchedulerPort = 5555;
constexpr const char* kCompiling = "msbuild cl.exe building '";
constexpr const char* kReceiving = "Receiving Build Job Input File";

enum class Fault
{
    CablePulled,
    Frozen,
    SlowLink
};

struct FaultRow
{
    const char* name;
    Fault fault;
    bool fewHookWorkers; // the hook's pools at 2 submission workers and 1 pre-processing
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row)
{
    return out << row.name;
}

class LostMachineEndToEndTest : public ::testing::TestWithParam<FaultRow>
{
protected:
    LostMachineEndToEndTest() : lan(3)
    {
        project = ownTree.path("project");
        Poco::File(project + "/obj").createDirectories();
        Poco::File(project + "/direct").createDirectories();
        configure(ownTree, 2);
        configure(otherTree, 1);
    }

    void SetUp() override
    {
        if (!lan.available())
            GTEST_SKIP() << "no LAN of network namespaces: " << lan.reason();
    }

    void TearDown() override
    {
        // Before the LAN goes: the programs end while their hosts still exist.
        other.reset();
        own.reset();
        scheduler.reset();
    }

    static void configure(const InstalledTree& tree, unsigned slots)
    {
        writeTextFile(tree.program("quarn-common.xml"), "<config><cluster_secret_key>" +
                                                            std::string(Utils::DEFAULT_CLUSTER_SECRET_KEY) +
                                                            "</cluster_secret_key></config>");
        writeTextFile(tree.program("quarn-agent.xml"),
                      "<config><scheduler><ip_address>" + NetworkNamespaceLan::address(kSchedulerHost) +
                          "</ip_address><ip_port>" + std::to_string(kSchedulerPort) +
                          "</ip_port><poll_timer><send_agent_status_wait_timeout_seconds>1"
                          "</send_agent_status_wait_timeout_seconds></poll_timer></scheduler>"
                          "<number_of_build_slots>" +
                          std::to_string(slots) +
                          "</number_of_build_slots><cache><enabled>false</enabled></cache></config>");
    }

    void fewHookWorkers()
    {
        writeTextFile(ownTree.path("var/opt/Quarn/config/quarn-cl.xml"),
                      "<config><build_job_submission_thread_pool><min_capacity>1</min_capacity>"
                      "<max_capacity>2</max_capacity></build_job_submission_thread_pool>"
                      "<pre_processing_thread_pool><min_capacity>1</min_capacity><max_capacity>1"
                      "</max_capacity></pre_processing_thread_pool></config>");
    }

    // B's cl.exe waits before it runs the real one.
    void slowOtherCompiler()
    {
        const std::string directory = otherTree.clExeDirectory() + "/";
        Poco::File(directory + "cl.exe").renameTo(directory + "cl-real.exe");
        writeTextFile(directory + "cl.exe",
                      "#!/bin/bash\nsleep 2\nexec \"" + directory + "cl-real.exe\" \"$@\"\n");
        Poco::File(directory + "cl.exe").setExecutable(true);
    }

    std::unique_ptr<RunningProgram> startOn(size_t host, const InstalledTree& tree, const std::string& name,
                                            const std::map<std::string, std::string>& environment)
    {
        std::unique_ptr<RunningProgram> program;
        lan.run(host, [&] { program = std::make_unique<RunningProgram>(tree, name, environment); });
        return program;
    }

    std::unique_ptr<RunningProgram> startAgent(size_t host, const InstalledTree& tree)
    {
        return startOn(host, tree, "quarn-agent",
                       {{"QUARN_AGENT_ADDRESS", NetworkNamespaceLan::address(host)},
                        {"QUARN_AGENT_PORT", std::to_string(kAgentPort)}});
    }

    bool seesSchedulerOnline(size_t host)
    {
        bool online = false;
        lan.run(host,
                [&]
                {
                    ProtocolClient hook(kAgentPort, NetworkNamespaceLan::address(host));
                    if (!hook.connect() ||
                        hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
                        !hook.send(Utils::Messages::MsgClusterInfo()))
                        return;
                    auto info = hook.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000);
                    online = info && info->getSchedulerInfo().isOnline();
                });
        return online;
    }

    void startCluster()
    {
        scheduler = startOn(kSchedulerHost, ownTree, "quarn-scheduler",
                            {{"QUARN_SCHEDULER_ADDRESS", NetworkNamespaceLan::address(kSchedulerHost)},
                             {"QUARN_SCHEDULER_PORT", std::to_string(kSchedulerPort)}});
        own = startAgent(kOwnHost, ownTree);
        other = startAgent(kOtherHost, otherTree);
        ASSERT_TRUE(waitFor([&] { return seesSchedulerOnline(kOwnHost) && seesSchedulerOnline(kOtherHost); }))
            << logs();
    }

    std::string logs() const
    {
        std::string text;
        for (const auto& [name, program] :
             {std::make_pair("scheduler", scheduler.get()), std::make_pair("agent A", own.get()),
              std::make_pair("agent B", other.get())})
            if (program)
                text += std::string("--- ") + name + ":\n" + program->log() + "\n";
        return text;
    }

    static std::vector<std::string> options() { return {"/c", "/nologo", "/EHsc", "/O2"}; }

    ProgramRun msbuild(const std::vector<std::string>& sources)
    {
        std::vector<std::string> command{"--hook", ownTree.program("quarn-cl_x64"), "--project", project,
                                         "--rsp",  project + "/cl.command.1.rsp",   "--"};
        const std::vector<std::string> arguments = options();
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back("/Foobj/");
        command.insert(command.end(), sources.begin(), sources.end());
        ProgramRun run;
        lan.run(kOwnHost,
                [&]
                {
                    run = runProgram(QUARN_MSBUILD_STANDIN, command, project,
                                     {{"QUARN_PLATFORM_ROOT", ownTree.root()},
                                      {"QUARN_AGENT_ADDRESS", NetworkNamespaceLan::address(kOwnHost)},
                                      {"QUARN_AGENT_PORT", std::to_string(kAgentPort)}},
                                     600);
                });
        return run;
    }

    NetworkNamespaceLan lan;
    InstalledTree ownTree;
    InstalledTree otherTree;
    std::string project;
    std::unique_ptr<RunningProgram> scheduler;
    std::unique_ptr<RunningProgram> own;
    std::unique_ptr<RunningProgram> other;
};
} // namespace

TEST_P(LostMachineEndToEndTest, TheBuildEndsAndTheNextUsesTheMachineAgain)
{
    const FaultRow row = GetParam();
    const std::vector<std::string> sources =
        writeHeavySources(project, "heavy", 12, {"algorithm", "map", "string", "vector"});
    const double directSeconds = compileDirectlyTimed(ownTree, project, options(), sources);
    slowOtherCompiler();
    if (row.fewHookWorkers)
        fewHookWorkers();
    if (row.fault == Fault::SlowLink)
    {
        ASSERT_EQ(lan.limitRate(kOtherHost, "1mbit"), "");
    }
    startCluster();
    ASSERT_FALSE(HasFatalFailure());

    Poco::Stopwatch watch;
    watch.start();
    auto build = std::async(std::launch::async, [&] { return msbuild(sources); });
    if (row.fault != Fault::SlowLink)
    {
        // B compiles one of A's jobs now (a job goes to B only for a free
        // slot, so B holds no queue to lose).
        EXPECT_TRUE(waitFor(
            [&]
            { return other->count(kReceiving) >= 1 && other->count(kCompiling) > other->count(kCompiled); }))
            << logs();
        if (row.fault == Fault::CablePulled)
            EXPECT_EQ(lan.setCableConnected(kOtherHost, false), "");
        else
            other->suspend();
        // The outage lasts while the build goes on; the wait ends early when the build does.
        build.wait_for(std::chrono::duration<double>(kOutageSeconds));
        if (row.fault == Fault::CablePulled)
            EXPECT_EQ(lan.setCableConnected(kOtherHost, true), "");
        else
            other->resume();
    }
    const ProgramRun run = build.get();
    const double seconds = static_cast<double>(watch.elapsed()) / 1000000.0;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << logs();
    EXPECT_EQ(countOf(run.output, "error"), 0u) << run.output;
    EXPECT_LE(seconds, directSeconds + kBoundSeconds) << logs();
    expectObjectsOfTheDirectCompile(ownTree, project, options(), sources);
    if (row.fault != Fault::SlowLink)
    {
        // The fault hit B while it held A's jobs: they came back to A.
        const std::string ownLog = own->log();
        EXPECT_GE(countOf(ownLog, "Marking it for re-scheduling.") + countOf(ownLog, "building it here."), 1u)
            << ownLog;
    }
    std::cout << "[ figures  ] " << row.name << ": " << seconds << " s (direct " << directSeconds << " s)"
              << std::endl;

    // B is taken again once the scheduler's back-off from it has passed: small
    // builds of light sources, for at most kNextBuildsSeconds.
    const size_t compiledBefore = other->count(kCompiling);
    Poco::Stopwatch next;
    next.start();
    for (int attempt = 0; other->count(kCompiling) == compiledBefore &&
                          next.elapsed() < kNextBuildsSeconds * Poco::Timestamp::resolution();
         ++attempt)
    {
        std::vector<std::string> light;
        for (int index = 0; index < 3; ++index)
        {
            const std::string name = "next" + std::to_string(attempt) + "_" + std::to_string(index);
            writeTextFile(project + "/" + name + ".cpp", "int " + name + "(int v) { return v * 7 + 1; }\n");
            light.push_back(name + ".cpp");
        }
        const ProgramRun again = msbuild(light);
        ASSERT_EQ(again.exitCode, 0) << again.output << again.errors << logs();
    }
    EXPECT_GT(other->count(kCompiling), compiledBefore) << logs();
}

INSTANTIATE_TEST_SUITE_P(Rows, LostMachineEndToEndTest,
                         ::testing::Values(FaultRow{"CablePulledWithFewHookWorkers", Fault::CablePulled,
                                                    true},
                                           FaultRow{"CablePulledWithDefaults", Fault::CablePulled, false},
                                           FaultRow{"FrozenAndResumed", Fault::Frozen, false},
                                           FaultRow{"LinkOfOneMegabit", Fault::SlowLink, true}),
                         [](const ::testing::TestParamInfo<FaultRow>& row)
                         { return std::string(row.param.name); });
