#pragma once

#include "support/InstalledTree.h"
#include "support/RunningProgram.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// A scheduler and two agents on 127.0.0.1, each agent installed in a tree of its
// own with a port of its own: the initiating agent, whose hook a test runs
// (the scheduler runs from its tree too), and the remote agent. Both trees are
// configured by configureAgent; a test may write its own configuration before
// it starts the cluster. The programs stop in reverse order of their start:
// the agents before the scheduler.
class TwoAgentCluster
{
public:
    explicit TwoAgentCluster(InstalledTree::HostAccounts accounts = InstalledTree::HostAccounts::Ignored);
    ~TwoAgentCluster();
    TwoAgentCluster(const TwoAgentCluster&) = delete;
    TwoAgentCluster& operator=(const TwoAgentCluster&) = delete;

    // Starts the scheduler (sending every job it may to the other agent when
    // forceRemote) and both agents (the initiating one only, without
    // withRemoteAgent: it then builds its hook's jobs itself), and waits until
    // they see the scheduler online; a fatal test failure otherwise.
    void startCluster(bool forceRemote, bool withRemoteAgent = true);
    // Stops the agents, then the scheduler.
    void stopCluster();
    // The tree's installed agent, listening on the port.
    static std::unique_ptr<RunningProgram> startAgent(const InstalledTree& tree, unsigned port,
                                                      const std::string& account = std::string());
    // A build in the project by the MSBuild stand-in through the initiating
    // agent's hook: `arguments` are the compiler's options and sources as
    // MSBuild writes them to <project>/cl.command.1.rsp; the hook runs with the
    // variables added (at most 600 s), as hookAccount with hookUmask when set.
    ProgramRun buildThroughHook(const std::string& project, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment = {}) const;
    // The logs of the programs that run, for a failure's message.
    std::string clusterLogs() const;

    InstalledTree initiatingTree;
    InstalledTree remoteTree;
    // The account the services run as (empty: this process's), and the
    // account and umask (an octal text such as "077") of the hook's builds.
    std::string serviceAccount;
    std::string hookAccount;
    std::string hookUmask = "022";
    unsigned schedulerPort;
    unsigned initiatingPort;
    unsigned remotePort;
    std::unique_ptr<RunningProgram> scheduler;
    std::unique_ptr<RunningProgram> initiating;
    std::unique_ptr<RunningProgram> remote;
};
} // namespace Quarn::TestSupport
