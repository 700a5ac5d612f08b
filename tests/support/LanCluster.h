#pragma once

// Three machines on one switch (network namespaces on a bridge,
// NetworkNamespaceLan): the scheduler's; agent A's, where the hook builds a
// project; agent B's. Each agent runs from an installed tree of its own (the
// scheduler from A's), with the cache off and the slots given; the programs end
// before the LAN goes. Making the LAN needs root: `lan.available()` tells.

#include "support/InstalledTree.h"
#include "support/NetworkNamespaceLan.h"
#include "support/RunningProgram.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
class LanCluster
{
public:
    static constexpr size_t kOwnHost = 0;
    static constexpr size_t kOtherHost = 1;
    static constexpr size_t kSchedulerHost = 2;
    static constexpr unsigned kAgentPort = 5556;
    static constexpr unsigned kSchedulerPort = 5555;

    LanCluster(unsigned ownSlots, unsigned otherSlots);
    ~LanCluster();
    LanCluster(const LanCluster&) = delete;
    LanCluster& operator=(const LanCluster&) = delete;

    // The hook's own pools at 2 submission workers and 1 pre-processing.
    void fewHookWorkers();
    std::unique_ptr<RunningProgram> startAgent(size_t host, const InstalledTree& tree);
    // Whether the agent on the host says its scheduler is online.
    bool seesSchedulerOnline(size_t host);
    // Starts the scheduler on its host, from A's tree.
    void startScheduler();
    // Starts the scheduler and both agents and waits until both agents see it
    // (a fatal failure when they do not).
    void startCluster();
    // Stops A's agent and starts it again, waiting until it sees the scheduler.
    void restartOwnAgent();
    std::string logs() const;
    // The logs of the hook's runs on A.
    std::string hookLogs() const;
    // The project's build through the hook on A's host.
    ProgramRun msbuild(const std::vector<std::string>& options, const std::vector<std::string>& sources);
    // The same build, expected to succeed with no error reported (its run tells how long it took).
    ProgramRun expectedBuild(const std::vector<std::string>& options,
                             const std::vector<std::string>& sources);
    // Removes the objects of the project's earlier builds.
    void removeObjects();

    NetworkNamespaceLan lan;
    InstalledTree ownTree;
    InstalledTree otherTree;
    // The project in A's tree (makeProject).
    std::string project;
    std::unique_ptr<RunningProgram> scheduler;
    std::unique_ptr<RunningProgram> own;
    std::unique_ptr<RunningProgram> other;

private:
    std::unique_ptr<RunningProgram> startOn(size_t host, const InstalledTree& tree, const std::string& name,
                                            const std::map<std::string, std::string>& environment);
};
} // namespace Quarn::TestSupport
