#include "support/LanCluster.h"
#include "support/MsbuildStandIn.h"

#include "support/DirectCompile.h"
#include "support/ProtocolClient.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

namespace Quarn::TestSupport
{
LanCluster::LanCluster(unsigned ownSlots, unsigned otherSlots) : lan(3), project(makeProject(ownTree))
{
    const std::string schedulerAddress = NetworkNamespaceLan::address(kSchedulerHost);
    configureCompilingAgent(ownTree, schedulerAddress, kSchedulerPort, ownSlots);
    configureCompilingAgent(otherTree, schedulerAddress, kSchedulerPort, otherSlots);
}

LanCluster::~LanCluster()
{
    // Before the LAN goes: the programs end while their hosts still exist.
    other.reset();
    own.reset();
    scheduler.reset();
}

void LanCluster::fewHookWorkers()
{
    writeTextFile(ownTree.path("var/opt/Quarn/config/quarn-cl.xml"),
                  "<config><build_job_submission_thread_pool><min_capacity>1</min_capacity>"
                  "<max_capacity>2</max_capacity></build_job_submission_thread_pool>"
                  "<pre_processing_thread_pool><min_capacity>1</min_capacity><max_capacity>1"
                  "</max_capacity></pre_processing_thread_pool></config>");
}

std::unique_ptr<RunningProgram> LanCluster::startOn(size_t host, const InstalledTree& tree,
                                                    const std::string& name,
                                                    const std::map<std::string, std::string>& environment)
{
    std::unique_ptr<RunningProgram> program;
    // The launch happens within lan.run for the host, so the program runs on that host's network.
    lan.run(host, [&] { program = std::make_unique<RunningProgram>(tree, name, environment); });
    return program;
}

std::unique_ptr<RunningProgram> LanCluster::startAgent(size_t host, const InstalledTree& tree)
{
    return startOn(host, tree, "quarn-agent",
                   {{"QUARN_AGENT_ADDRESS", NetworkNamespaceLan::address(host)},
                    {"QUARN_AGENT_PORT", std::to_string(kAgentPort)}});
}

bool LanCluster::seesSchedulerOnline(size_t host)
{
    bool online = false;
    lan.run(host,
            [&]
            {
                // Connects to the agent's port as the hook would, handshakes with the default
                // cluster secret under the name quarn-cl, and asks for cluster info. Any failed
                // step returns early and leaves online false.
                ProtocolClient hook(kAgentPort, NetworkNamespaceLan::address(host));
                if (!hook.connect() || hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
                    !hook.send(Utils::Messages::MsgClusterInfo()))
                    return;
                // A reply missing within the limit of 5000 also counts as not online.
                auto info = hook.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000);
                online = info && info->getSchedulerInfo().isOnline();
            });
    return online;
}

void LanCluster::startScheduler()
{
    scheduler = startOn(kSchedulerHost, ownTree, "quarn-scheduler",
                        {{"QUARN_SCHEDULER_ADDRESS", NetworkNamespaceLan::address(kSchedulerHost)},
                         {"QUARN_SCHEDULER_PORT", std::to_string(kSchedulerPort)}});
}

void LanCluster::startCluster()
{
    startScheduler();
    own = startAgent(kOwnHost, ownTree);
    other = startAgent(kOtherHost, otherTree);
    // waitFor polls both agents until each reports the scheduler online. On failure, ASSERT_TRUE
    // returns from this void function and shows the logs of all three programs.
    ASSERT_TRUE(waitFor([&] { return seesSchedulerOnline(kOwnHost) && seesSchedulerOnline(kOtherHost); }))
        << logs();
}

void LanCluster::restartOwnAgent()
{
    // Resetting ends the old agent first, before the new one is started on the same address and
    // port.
    own.reset();
    own = startAgent(kOwnHost, ownTree);
    ASSERT_TRUE(waitFor([&] { return seesSchedulerOnline(kOwnHost); })) << logs();
}

std::string LanCluster::logs() const
{
    return logsOf({{"scheduler", scheduler.get()}, {"agent A", own.get()}, {"agent B", other.get()}});
}

std::string LanCluster::hookLogs() const
{
    std::string text;
    // Only files whose names start with quarn-cl and end in .log are gathered; rfind at position 0
    // is a starts-with test.
    for (Poco::DirectoryIterator it(ownTree.path("var/opt/Quarn/logs")), end; it != end; ++it)
        if (it.name().rfind("quarn-cl", 0) == 0 && it.path().getExtension() == "log")
            text += "--- " + it.name() + ":\n" + TempTree::read(it.path().toString());
    return text;
}

ProgramRun LanCluster::msbuild(const std::vector<std::string>& options,
                               const std::vector<std::string>& sources)
{
    const std::vector<std::string> command = msbuildStandInArguments(
        ownTree.program("quarn-cl_x64"), project, compileArguments(options, "obj", sources));
    ProgramRun run;
    lan.run(kOwnHost,
            [&]
            {
                // Runs in A's namespace with A's tree as the platform root and the agent's LAN
                // address and port, and is killed if still running after 600 seconds.
                run = runProgram(QUARN_MSBUILD_STANDIN, command, project,
                                 {{"QUARN_PLATFORM_ROOT", ownTree.root()},
                                  {"QUARN_AGENT_ADDRESS", NetworkNamespaceLan::address(kOwnHost)},
                                  {"QUARN_AGENT_PORT", std::to_string(kAgentPort)}},
                                 600);
            });
    return run;
}

ProgramRun LanCluster::expectedBuild(const std::vector<std::string>& options,
                                     const std::vector<std::string>& sources)
{
    const ProgramRun run = msbuild(options, sources);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << logs();
    // Besides exit code 0, the output must hold no occurrence of the text error at all, so any
    // line mentioning it fails the build.
    EXPECT_EQ(countOf(run.output, "error"), 0u) << run.output;
    return run;
}

void LanCluster::removeObjects()
{
    // Each entry of obj is removed, so the next build compiles every source anew; remove is called
    // without recursion.
    for (Poco::DirectoryIterator it(project + "/obj"), end; it != end; ++it)
        it->remove();
}
} // namespace Quarn::TestSupport
