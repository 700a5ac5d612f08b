#pragma once

// The hook's side of its conversation with the agent of its own machine, and
// the build run of one response file. With its agent (handshake and build
// environment on the main connection) every source becomes a job that the hook
// pre-processes itself and the agent compiles, each job on a connection of its
// own; without it every source is compiled here.

#include "hooks/quarn-cl/ClExeArgs.h"
#include "hooks/quarn-cl/ClusterUse.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildEnvironmentManager.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Build/SchedulerInfo.h"
#include "utils/Build/Toolset.h"
#include "utils/EnvironmentVars.h"
#include "utils/InstallPaths.h"
#include "utils/MsgStreamSocket.h"
#include "utils/SocketConstants.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/TaskManager.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <functional>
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
    static constexpr int HANDSHAKE_TIMEOUT_SECONDS = Utils::SocketConstants::handshakeTimeoutSeconds;
    // While jobs run the job loop asks the agent this often whether it still answers.
    static constexpr int AGENT_CHECK_SECONDS = 5;
    // The longest the job loop waits between two passes when nothing wakes it
    // (wakeJobLoop): the time-based checks of a pass (the agent's liveness, the
    // progress log) and a pool whose thread is not yet idle when its task's
    // wake-up came are seen within this.
    static constexpr long JOB_LOOP_WAIT_MILLISECONDS = 10;

    // The singleton; the application creates it once its configuration is loaded.
    static AgentClient& instance();

    // Reads cluster_secret_key (empty when missing: the agent admits the hook
    // by its account, and a developer reads no secret) and the
    // program's own name ("application.baseName"). Registers itself as the instance.
    AgentClient(const Poco::Util::AbstractConfiguration& config, const Utils::InstallPaths& installPaths);
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;
    virtual ~AgentClient();

    virtual void setAgentAddress(const std::string& address, unsigned port);
    // Opens the main connection and makes the handshake within
    // handshakeTimeout; false (connection closed) when either fails or the time
    // runs out, or when the program at the other end is not the service (see
    // isServicesAccount): then nothing at all is sent on it.
    virtual bool connect();
    virtual bool handshake();
    // BuildEnvironmentGet on the main connection, bound as the handshake is. The answer's variables and
    // work path are taken only when its cl.exe lies below an installation that
    // this hook's own build environment manager found and its work path is an
    // absolute, existing directory that is no link; otherwise (logged) false.
    virtual bool getBuildEnvironment(const Utils::Build::Toolset& toolset);
    // ClusterInfo on the main connection, bound as the handshake is; an agent
    // that gives no answer within the bound is lost (see checkAgent).
    virtual bool getClusterInfo();
    // A copy of the cluster information last received.
    virtual Utils::Build::SchedulerInfo getSchedulerInfo() const;
    virtual void sendBuildSessionCancel(Utils::MsgStreamSocket& socket);

    // The job connections, each used by the one thread that holds its job.
    // Connects the socket and makes the handshake (with the secret read again),
    // on a connection to the service only, as connect() does;
    // on failure the socket is closed. Submitting and reporting progress are
    // bound as the handshake is; a connection whose bound ran out is shut down.
    // A submission the agent refuses leaves the agent's reason as the output
    // of the job's compile item, which the build then shows.
    virtual bool connectJobSocket(Utils::MsgStreamSocket& socket, const std::string& address, unsigned port);
    virtual bool handshakeJobSocket(Utils::MsgStreamSocket& socket);
    virtual bool submitBuildJob(Utils::MsgStreamSocket& socket, const Utils::Build::BuildJobPtr& job);
    virtual bool sendBuildJobProgress(Utils::MsgStreamSocket& socket, const Utils::Build::BuildJobPtr& job,
                                      const Utils::Build::BuildJobItemPtr& item);
    // Reads the build's toolset (Visual Studio version and name, target
    // architecture, VC tools version and Windows SDK version) from the
    // variables. A missing VisualStudioVersion throws Poco::NotFoundException.
    virtual Utils::Build::Toolset detectBuildEnvironment(const Utils::EnvironmentVars& variables);
    // The agent's work directory from its configuration file, else the installation's.
    virtual std::string getAgentTemporaryWorkPath();
    virtual void logBuildSummary();
    virtual void logProgress();

    // One response file from start to end; 0, or 1 when no installed build
    // environment matches the build or the run was cancelled.
    virtual int runBuild(const ClExeArgs& arguments, const std::string& currentDirectory);
    // From the console-control thread: stops the running build and waits up to
    // three seconds for its job loop. The run's pending and running items are
    // Cancelling before the agent hears of the cancellation, so no answer that
    // the cancellation causes is taken for a result.
    virtual void cancel();
    bool isCancelled() const { return cancelled; }
    bool isConnected() const { return connected; }

    // True when the account (a user id, -1 unknown) that holds the far end of
    // a connection to the agent's port may be given a build: the services'
    // account, root, or this process's own account (see localAccountRole).
    // Any other account's program on that port (one started while the service
    // was stopped) gets nothing of a build.
    static bool isServicesAccount(long account);
    // True once a connection of the run found another program than the
    // service on the agent's port (said once, in the run's log).
    bool isAgentNotTheServices() const { return agentNotTheServices; }

    // The agent's liveness. True once the agent of the run is known to be lost:
    // its main connection failed or gave no answer within the bound. A lost
    // agent stays lost for the rest of the run, whose remaining sources are
    // then compiled here.
    bool isAgentLost() const { return agentLost; }
    // Marks the agent lost and closes its connections (it stopped answering, or
    // said it is stopping).
    void loseAgent();
    // Asks the agent on the main connection whether it still answers
    // (ClusterInfo within the handshake's bound); true when it does. When it
    // does not, the agent is lost: the main connection and every job connection
    // are closed, so that each wait on them ends. Callers on any thread; one
    // check at a time.
    virtual bool checkAgent();
    // How the run's sources were built, and its notice of a failure of this machine.
    ClusterUse& getClusterUse() { return clusterUse; }

    // A job made while the run goes on (a source compiled here after the agent
    // was lost) joins the run's jobs, so that a cancellation reaches it too.
    virtual void adoptBuildJob(const Utils::Build::BuildJobPtr& job);

    // The run's progress through its agent: the run's start and every result
    // the agent gives a job of the run.
    void noteProgress();
    // Wakes the job loop for its next pass at once: a pre-processing task or a
    // job's worker that ends calls it, so that the next source starts, or the
    // run ends, without waiting out the loop's turn. A wake-up given while no
    // pass waits is kept for the next wait. Does nothing without a client
    // (a worker run on its own).
    static void wakeJobLoop();
    // True when no job of the run got its result for the no-progress bound
    // (agent.no_progress_timeout_seconds, default kNoProgressSeconds), counted
    // from `lastSign` at the earliest (the waiting job's request, or the
    // agent's last report that its compile still runs): the agent may answer
    // its checks, but it progresses neither the run nor the job, and a job
    // that waits for it is compiled here. Any thread.
    bool makesNoProgressSince(const Poco::Timestamp& lastSign) const;
    // The agent reports a running compile every second: a job whose compile
    // runs is waited for however long it takes, and one the agent holds
    // without running it is compiled here after this bound, never lost.
    static constexpr int kNoProgressSeconds = 180;

    // A request and its answer; a connection that fails or was closed under it
    // (a cancellation closes the job connections) gives false.
    static bool exchange(Utils::MsgStreamSocket& socket, const std::string& request, std::string& reply);
    // The same within the bound: when it runs out the socket is shut down and
    // the result is false.
    static bool exchangeWithin(Utils::MsgStreamSocket& socket, const std::string& request, std::string& reply,
                               const Poco::Timespan& bound);
    static Poco::Timespan handshakeTimeout(const Poco::Util::AbstractConfiguration& config);
    // The pool's capacities from the configuration; the defaults follow the
    // cluster's and the agent's slots when `connected`, else the cores. The
    // capacities given back are those of the pool: at least 1, the minimum no
    // more than the maximum.
    static std::unique_ptr<Poco::ThreadPool>
    createJobSubmissionThreadPool(const Poco::Util::AbstractConfiguration& config, unsigned cores,
                                  bool connected, unsigned clusterSlots, int& minCapacity, int& maxCapacity);
    static std::unique_ptr<Poco::ThreadPool>
    createPreProcessingThreadPool(const Poco::Util::AbstractConfiguration& config, unsigned cores,
                                  bool connected, unsigned localSlots, int& minCapacity, int& maxCapacity);
    // True when the path is absolute, names an existing directory and no part
    // of it is a symbolic link.
    static bool isTrustedWorkPath(const std::string& path);
    // True when the path names a file "cl.exe" below the installation path of a
    // record of the manager.
    static bool isInstalledClExe(Utils::Build::BuildEnvironmentManager& manager, const std::string& path);
    // Pending and Running items become Cancelling.
    static void cancelBuildJobs(const Utils::Build::BuildJobMap& jobs);
    static void closeBuildJobSockets(const Utils::Build::BuildJobMap& jobs);
    static void findBuildJobItems(const Utils::Build::BuildJob& job, Utils::Build::BuildJobItemPtr& pending,
                                  Utils::Build::BuildJobItemPtr& preProcessing,
                                  Utils::Build::BuildJobItemPtr& compile);
    // The summary and progress lines of a list of jobs; `roads` counts how
    // the run's sources were built (see ClusterUse).
    static void logBuildSummary(const std::vector<Utils::Build::BuildJobPtr>& jobs, bool connected,
                                bool clusterUsable, const ClusterUse::Counts& roads = ClusterUse::Counts());
    static void logProgress(const std::vector<Utils::Build::BuildJobPtr>& jobs);

private:
    bool connectAndHandshake(Utils::MsgStreamSocket& socket, const std::string& address, unsigned port,
                             const std::string& secret);
    bool handshakeOn(Utils::MsgStreamSocket& socket, const std::string& secret);
    // True when the connected socket's far end is the service's (isServicesAccount);
    // otherwise false, after the run's one notice of it.
    bool isServicesAgent(Utils::MsgStreamSocket& socket, const std::string& address, unsigned port);
    bool isUsableBuildEnvironment(const std::map<std::string, std::string>& variables,
                                  const std::string& workPath);
    void createPools(unsigned cores);
    // Compiles the jobs on this machine one after the other, in their order,
    // until the run is cancelled.
    void compileInOrder(const Utils::Build::BuildEnvironmentPtr& environment,
                        const std::vector<Utils::Build::BuildJobPtr>& jobs);
    void runJobLoop(const Utils::Build::BuildEnvironmentPtr& environment,
                    Utils::Build::BuildJobMap& preProcessingMap, Utils::Build::BuildJobMap& submissionMap);
    void startPreProcessing(const Utils::Build::BuildEnvironmentPtr& environment,
                            Utils::Build::BuildJobMap& preProcessingMap,
                            Utils::Build::BuildJobMap& submissionMap, Poco::Timestamp& lastLogTime);
    static void dropCancelledJobs(Utils::Build::BuildJobMap& jobs);
    void startSubmissions(const Utils::Build::BuildEnvironmentPtr& environment,
                          Utils::Build::BuildJobMap& submissionMap, Poco::Timestamp& lastLogTime);
    void closeMainSocket();
    // The run goes on without an agent that cannot reach the session's folder
    // (see Builder::getSessionFolderProblem), after one notice that says why.
    void leaveAgentThatCannotReachSession();
    void releaseRun();
    // The run's session folder in the work directory, with whatever its jobs
    // left there; a folder that cannot be removed is logged and left.
    void removeSessionFolder();
    void checkAgentEvery(Poco::Timestamp& lastCheck);
    static void moveJobs(Utils::Build::BuildJobMap& from, Utils::Build::BuildJobMap& to);
    // Runs the conversation (sends, and receives with rethrowTimeout) on the
    // socket within the bound; true when it succeeded in time. A time-out,
    // the bound's or the socket's own, is logged as the agent's silence.
    static bool answeredWithin(Utils::MsgStreamSocket& socket, const Poco::Timespan& bound,
                               const std::function<bool()>& conversation);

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
    int preProcessingMinCapacity = 0;
    int preProcessingMaxCapacity = 0;
    Utils::Build::SchedulerInfo schedulerInfo;
    mutable Poco::FastMutex schedulerInfoMutex;
    std::shared_ptr<Utils::MsgStreamSocket> mainSocket;
    std::unique_ptr<Poco::ThreadPool> submissionThreadPool;
    // The "BuildJobs" pool and the task manager that runs the pre-processing on it.
    std::unique_ptr<Poco::ThreadPool> preProcessingThreadPool;
    std::unique_ptr<Poco::TaskManager> preProcessingTaskManager;
    std::vector<std::unique_ptr<Poco::Runnable>> runnables;
    Utils::Build::BuildJobMap buildJobs;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};
    std::atomic<bool> agentLost{false};
    std::atomic<bool> sessionUnreachable{false};
    std::atomic<bool> agentNotTheServices{false};
    ClusterUse clusterUse;
    // When a job of the run last got its result (Poco::Timestamp's epoch microseconds).
    std::atomic<Poco::Timestamp::TimeVal> lastProgress{0};
    int noProgressSeconds = kNoProgressSeconds;
    // One liveness check at a time.
    Poco::FastMutex checkMutex;
    // Guards the main socket, the pools and the job map against the cancelling thread.
    Poco::Mutex resourceMutex;
    Poco::Event jobLoopFinished;
    Poco::Event jobLoopWake{Poco::Event::EVENT_AUTORESET};
    // The job workers started on the submission pool whose run has not returned.
    std::atomic<int> workersRunning{0};
    // The pre-processing tasks started whose work is not done: the bound of
    // the pre-processings at once. The task manager counts a task until its
    // thread has left it, a moment after the task woke the job loop, so its
    // count would keep the next source waiting for the loop's next pass.
    std::atomic<int> preProcessingsRunning{0};
};
} // namespace Quarn::Hook
