#pragma once

// The hook's side of its conversation with the agent of its own machine, and
// the build run of one response file. This hook builds every source itself: it
// connects to the agent only to log whether one answers (with the handshake),
// and then compiles locally, as it does when no agent answers.

#include "hooks/quarn-cl/ClExeArgs.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Build/Toolset.h"
#include "utils/EnvironmentVars.h"
#include "utils/InstallPaths.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Hook
{
class AgentClient
{
public:
    static constexpr long CANCEL_WAIT_MILLISECONDS = 3000;
    // The whole handshake (connect, Connect, ConnectResponse) ends within this
    // bound, or the configured send or receive time-out when that is shorter.
    static constexpr int HANDSHAKE_TIMEOUT_SECONDS = 10;

    // The singleton; the application creates it once its configuration is loaded.
    static AgentClient& instance();

    // Reads cluster_secret_key (a missing key throws after its log line) and the
    // program's own name ("application.baseName"). Registers itself as the instance.
    AgentClient(const Poco::Util::AbstractConfiguration& config, const Utils::InstallPaths& installPaths);
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;
    virtual ~AgentClient();

    virtual void setAgentAddress(const std::string& address, unsigned port);
    // Opens the main connection and makes the handshake within
    // handshakeTimeout; false (connection closed) when either fails or the time
    // runs out.
    virtual bool connect();
    virtual bool handshake();
    // Reads the build's toolset (Visual Studio version and name, target
    // architecture, VC tools version and Windows SDK version) from the
    // variables. A missing VisualStudioVersion throws Poco::NotFoundException.
    virtual Utils::Build::Toolset detectBuildEnvironment(const Utils::EnvironmentVars& variables);
    // The agent's work directory from its configuration file, else the installation's.
    virtual std::string getAgentTemporaryWorkPath();
    virtual void logBuildSummary();
    virtual void logProgress();

    // One response file from start to end; 0, or 1 when no installed build
    // environment matches the build.
    virtual int runBuild(const ClExeArgs& arguments, const std::string& currentDirectory);
    // From the console-control thread: stops the running build and waits up to
    // three seconds for its job loop.
    virtual void cancel();
    bool isCancelled() const { return cancelled; }
    bool isConnected() const { return connected; }

    static Poco::Timespan handshakeTimeout(const Poco::Util::AbstractConfiguration& config);
    static std::unique_ptr<Poco::ThreadPool>
    createJobSubmissionThreadPool(const Poco::Util::AbstractConfiguration& config, unsigned cores,
                                  int& minCapacity, int& maxCapacity);
    // Pending and Running items become Cancelling.
    static void cancelBuildJobs(const Utils::Build::BuildJobMap& jobs);
    static void closeBuildJobSockets(const Utils::Build::BuildJobMap& jobs);
    static void findBuildJobItems(const Utils::Build::BuildJob& job, Utils::Build::BuildJobItemPtr& pending,
                                  Utils::Build::BuildJobItemPtr& preProcessing,
                                  Utils::Build::BuildJobItemPtr& compile);
    // The summary and progress lines of a list of jobs.
    static void logBuildSummary(const std::vector<Utils::Build::BuildJobPtr>& jobs, bool connected,
                                bool clusterUsable);
    static void logProgress(const std::vector<Utils::Build::BuildJobPtr>& jobs);

private:
    void runJobLoop(const Utils::Build::BuildEnvironmentPtr& environment,
                    Utils::Build::BuildJobMap& submissionMap);
    void startSubmissions(const Utils::Build::BuildEnvironmentPtr& environment,
                          Utils::Build::BuildJobMap& submissionMap, Poco::Timestamp& lastLogTime);
    void closeMainSocket();
    void releaseRun();

    const Poco::Util::AbstractConfiguration& config;
    Utils::InstallPaths installPaths;
    std::string commandName;
    std::atomic<bool> connected{false};
    std::atomic<bool> clusterUsable{false};
    std::string clusterSecretKey;
    std::string agentAddress;
    unsigned agentPort = 0;
    unsigned clusterSlots = 0;
    unsigned localSlots = 0;
    int submissionMinCapacity = 0;
    int submissionMaxCapacity = 0;
    std::shared_ptr<Utils::MsgStreamSocket> mainSocket;
    std::unique_ptr<Poco::ThreadPool> submissionThreadPool;
    std::vector<std::unique_ptr<Poco::Runnable>> runnables;
    Utils::Build::BuildJobMap buildJobs;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};
    // Guards the main socket, the pool and the job map against the cancelling thread.
    Poco::Mutex resourceMutex;
    Poco::Event jobLoopFinished;
};
} // namespace Quarn::Hook
