#include "support/LanCluster.h"
#include "support/MsbuildStandIn.h"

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
namespace
{
void configure(const InstalledTree& tree, unsigned slots)
{
    writeTextFile(tree.program("quarn-common.xml"), "<config><cluster_secret_key>" +
                                                        std::string(Utils::DEFAULT_CLUSTER_SECRET_KEY) +
                                                        "</cluster_secret_key></config>");
    writeTextFile(tree.program("quarn-agent.xml"),
                  "<config><scheduler><ip_address>" +
                      NetworkNamespaceLan::address(LanCluster::kSchedulerHost) + "</ip_address><ip_port>" +
                      std::to_string(LanCluster::kSchedulerPort) +
                      "</ip_port><poll_timer><send_agent_status_wait_timeout_seconds>1"
                      "</send_agent_status_wait_timeout_seconds></poll_timer></scheduler>"
                      "<number_of_build_slots>" +
                      std::to_string(slots) +
                      "</number_of_build_slots><cache><enabled>false</enabled></cache></config>");
}
} // namespace

LanCluster::LanCluster(unsigned ownSlots, unsigned otherSlots) : lan(3)
{
    project = ownTree.path("project");
    Poco::File(project + "/obj").createDirectories();
    Poco::File(project + "/direct").createDirectories();
    configure(ownTree, ownSlots);
    configure(otherTree, otherSlots);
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

void LanCluster::replaceOtherCompiler(const std::string& body)
{
    const std::string directory = otherTree.clExeDirectory() + "/";
    if (!Poco::File(directory + "cl-real.exe").exists())
        Poco::File(directory + "cl.exe").renameTo(directory + "cl-real.exe");
    writeTextFile(directory + "cl.exe", "#!/bin/bash\nreal=\"" + directory + "cl-real.exe\"\n" + body + "\n");
    Poco::File(directory + "cl.exe").setExecutable(true);
}

std::unique_ptr<RunningProgram> LanCluster::startOn(size_t host, const InstalledTree& tree,
                                                    const std::string& name,
                                                    const std::map<std::string, std::string>& environment)
{
    std::unique_ptr<RunningProgram> program;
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
                ProtocolClient hook(kAgentPort, NetworkNamespaceLan::address(host));
                if (!hook.connect() || hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
                    !hook.send(Utils::Messages::MsgClusterInfo()))
                    return;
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
    ASSERT_TRUE(waitFor([&] { return seesSchedulerOnline(kOwnHost) && seesSchedulerOnline(kOtherHost); }))
        << logs();
}

void LanCluster::restartOwnAgent()
{
    own.reset();
    own = startAgent(kOwnHost, ownTree);
    ASSERT_TRUE(waitFor([&] { return seesSchedulerOnline(kOwnHost); })) << logs();
}

std::string LanCluster::logs() const
{
    std::string text;
    for (const auto& [name, program] :
         {std::make_pair("scheduler", scheduler.get()), std::make_pair("agent A", own.get()),
          std::make_pair("agent B", other.get())})
        if (program)
            text += std::string("--- ") + name + ":\n" + program->log() + "\n";
    return text;
}

std::string LanCluster::hookLogs() const
{
    std::string text;
    for (Poco::DirectoryIterator it(ownTree.path("var/opt/Quarn/logs")), end; it != end; ++it)
        if (it.name().rfind("quarn-cl", 0) == 0 && it.path().getExtension() == "log")
            text += "--- " + it.name() + ":\n" + TempTree::read(it.path().toString());
    return text;
}

ProgramRun LanCluster::msbuild(const std::vector<std::string>& options,
                               const std::vector<std::string>& sources)
{
    std::vector<std::string> compile(options);
    compile.push_back("/Foobj/");
    compile.insert(compile.end(), sources.begin(), sources.end());
    const std::vector<std::string> command =
        msbuildStandInArguments(ownTree.program("quarn-cl_x64"), project, compile);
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

ProgramRun LanCluster::expectedBuild(const std::vector<std::string>& options,
                                     const std::vector<std::string>& sources)
{
    const ProgramRun run = msbuild(options, sources);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << logs();
    EXPECT_EQ(countOf(run.output, "error"), 0u) << run.output;
    return run;
}

void LanCluster::removeObjects()
{
    for (Poco::DirectoryIterator it(project + "/obj"), end; it != end; ++it)
        it->remove();
}
} // namespace Quarn::TestSupport
