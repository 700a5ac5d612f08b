/*
 * Runs a local scheduler and two agents as child programs for end-to-end tests. The constructor
 * picks three ports and configures both trees; startCluster writes the scheduler's configuration,
 * launches the scheduler and then the agents, and waits until they report it online; stopCluster,
 * also run by the destructor, resets the programs in reverse order. buildThroughHook sends a build
 * through the initiating agent's port, as another account through setpriv when hookAccount is set.
 */
#include "support/TwoAgentCluster.h"
#include "support/MsbuildStandIn.h"

#include "support/ScriptedHook.h"
#include "support/TextAndWaits.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

namespace Quarn::TestSupport
{
TwoAgentCluster::TwoAgentCluster(InstalledTree::HostAccounts accounts)
    : initiatingTree(accounts), remoteTree(accounts), schedulerPort(unusedLocalPort()),
      initiatingPort(unusedLocalPort()), remotePort(unusedLocalPort())
{
    // Both trees get the same schedulerPort, so either agent reaches the one scheduler that
    // startCluster runs from the initiating tree.
    for (const InstalledTree* tree : {&initiatingTree, &remoteTree})
        configureAgent(*tree, schedulerPort);
}

TwoAgentCluster::~TwoAgentCluster()
{
    stopCluster();
}

void TwoAgentCluster::startCluster(bool forceRemote, bool withRemoteAgent)
{
    // Beside the common file: beside the programs, or where an administrator
    // keeps the configuration.
    const bool besidePrograms = Poco::File(initiatingTree.program("quarn-common.xml")).exists();
    // The file is rewritten on each start, replacing any scheduler configuration written before;
    // forceRemote only sets force_scheduling_to_remote_agents.
    writeTextFile(besidePrograms ? initiatingTree.program("quarn-scheduler.xml")
                                 : initiatingTree.path("var/opt/Quarn/config/quarn-scheduler.xml"),
                  "<config><scheduling_algorithm><force_scheduling_to_remote_agents>" +
                      std::string(forceRemote ? "true" : "false") +
                      "</force_scheduling_to_remote_agents></scheduling_algorithm></config>");
    scheduler = std::make_unique<RunningProgram>(
        initiatingTree, "quarn-scheduler",
        std::map<std::string, std::string>{{"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"},
                                           {"QUARN_SCHEDULER_PORT", std::to_string(schedulerPort)}},
        serviceAccount);
    initiating = startAgent(initiatingTree, initiatingPort, serviceAccount);
    if (withRemoteAgent)
        remote = startAgent(remoteTree, remotePort, serviceAccount);
    // Without withRemoteAgent only the initiating agent is asked, since no remote one started; a
    // fatal failure returns from startCluster only and leaves the programs running until
    // stopCluster or the destructor.
    ASSERT_TRUE(waitFor(
        [&]
        {
            return agentSeesSchedulerOnline(initiatingPort) &&
                   (!withRemoteAgent || agentSeesSchedulerOnline(remotePort));
        }))
        << clusterLogs();
}

void TwoAgentCluster::stopCluster()
{
    // Resetting destroys each RunningProgram, agents before the scheduler; empty pointers reset to
    // nothing, so a second call does nothing more.
    remote.reset();
    initiating.reset();
    scheduler.reset();
}

std::unique_ptr<RunningProgram> TwoAgentCluster::startAgent(const InstalledTree& tree, unsigned port,
                                                            const std::string& account)
{
    return std::make_unique<RunningProgram>(
        tree, "quarn-agent",
        std::map<std::string, std::string>{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                           {"QUARN_AGENT_PORT", std::to_string(port)}},
        account);
}

ProgramRun TwoAgentCluster::buildThroughHook(const std::string& project,
                                             const std::vector<std::string>& arguments,
                                             const std::map<std::string, std::string>& environment) const
{
    const std::vector<std::string> command =
        msbuildStandInArguments(initiatingTree.program("quarn-cl_x64"), project, arguments);
    std::map<std::string, std::string> variables{{"QUARN_PLATFORM_ROOT", initiatingTree.root()},
                                                 {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                                 {"QUARN_AGENT_PORT", std::to_string(initiatingPort)}};
    // The caller's entries override the three defaults, for example a QUARN_AGENT_PORT of its own.
    for (const auto& [name, value] : environment)
        variables[name] = value;
    if (hookAccount.empty())
        return runProgram(QUARN_MSBUILD_STANDIN, command, project, variables, 600);
    // The developer's account and umask: a shell sets the umask and becomes the build.
    std::vector<std::string> asAccount = accountArguments(hookAccount, "/bin/sh");
    asAccount.insert(asAccount.end(),
                     {"-c", "umask " + hookUmask + " && exec \"$@\"", "sh", QUARN_MSBUILD_STANDIN});
    asAccount.insert(asAccount.end(), command.begin(), command.end());
    return runProgram("/usr/bin/setpriv", asAccount, project, variables, 600);
}

std::string TwoAgentCluster::clusterLogs() const
{
    // Programs not started give null pointers, which logsOf receives as they are.
    return logsOf({{"scheduler", scheduler.get()},
                   {"initiating agent", initiating.get()},
                   {"remote agent", remote.get()}});
}
} // namespace Quarn::TestSupport
