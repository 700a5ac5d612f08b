#pragma once

// The cluster's registry and job queues: the agents that registered, the TCP
// connections they talk through, the jobs they offered and the jobs waiting to
// go back to them, the long-polls that agents and monitors hold open, and the
// timer that finds agents that fell silent (and schedules jobs).
//
// Lock order: the connection map's lock, then a job queue's lock (one at a time),
// then the agents' lock; each Agent and each waiter set has its own lock, taken
// last. Waits happen with no lock held. Agents, connections and jobs are held by
// shared pointer, so whatever a loop or the timer still uses stays alive after
// the maps let it go.

#include "scheduler/AgentConnection.h"
#include "utils/Build/Agent.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Build/SchedulerIdentifier.h"
#include "utils/Build/SchedulerInfo.h"
#include "utils/Cache.h"
#include "utils/CacheOperation.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgGetScheduledJobsResponse.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/Messages/MsgSchedulerAgentsListGet.h"
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Semaphores.h"

#include <Poco/RWLock.h>
#include <Poco/Thread.h>
#include <Poco/Timer.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <memory>
#include <string>

namespace Quarn::Scheduler
{
class Scheduler
{
public:
    // Reads its settings from the configuration (cluster_secret_key must be
    // there) and initialises the cache index with them. The timer starts with
    // `start`.
    Scheduler(const Poco::Util::AbstractConfiguration& config, Utils::Cache& cache,
              const std::string& cacheDirectory, const Utils::Build::SchedulerIdentifier& identifier);
    virtual ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The program's scheduler, published by the application.
    static Scheduler& instance();
    static void setInstance(const std::shared_ptr<Scheduler>& scheduler);

    // Starts the timer (first run after the start interval).
    virtual void start();
    // Sets `stopping`, wakes every long-poll, stops the timer and empties the
    // agents, the connections and the three queues. Call it after the network
    // server stopped accepting connections.
    virtual void stop();
    virtual bool isStopping() const { return stopping.load(); }

    virtual void getClusterInfo(Utils::Messages::MsgClusterInfoResponse& response);
    // The request's agent identifier carries the connection's peer address and port.
    virtual void registerAgent(Utils::Messages::MsgSchedulerAgentRegister& request,
                               Utils::Messages::MsgSchedulerAgentRegisterResponse& response);
    virtual void deregisterAgent(const Utils::AgentPtr& agent);
    // A connection ended (whether or not an agent registered on it).
    virtual void removeAgentConnection(const std::string& host, Poco::UInt32 port);
    virtual void getAgentsList(const std::string& peerHost,
                               Utils::Messages::MsgSchedulerAgentsListResponse& response);
    virtual void agentsListLoop(Utils::Messages::MsgSchedulerAgentsListGet& request,
                                const std::string& peerHost, Poco::UInt32 peerPort,
                                Utils::MsgStreamSocket& socket);
    virtual void agentStatusLoop(Utils::Messages::MsgSchedulerAgentStatus& firstStatus,
                                 const std::string& peerHost, Poco::UInt32 peerPort,
                                 Utils::MsgStreamSocket& socket);
    virtual void updateAgentStatus(Utils::Messages::MsgSchedulerAgentStatus& status,
                                   const Utils::AgentPtr& agent);
    // The request's agent identifier carries the connection's peer address and port.
    virtual void agentGetScheduledJobsLoop(Utils::Messages::MsgGetScheduledJobs& request,
                                           Utils::MsgStreamSocket& socket);
    virtual bool checkAgentConnectionOnline(const std::string& host, Poco::UInt32 port);
    virtual bool isAgentOnline(const Utils::Agent& agent) const;
    virtual Poco::UInt32 getClusterSlotCount() const;
    virtual void cacheOperationForAgent(const Utils::CacheOperation& operation,
                                        Utils::Messages::MsgSchedulerCacheOperationResponse& response);
    virtual void cacheOperationForCluster(const Utils::CacheOperation& operation);

    // Job queues
    virtual void addBuildJobsForScheduling(const Utils::Build::BuildJobMap& jobs);
    virtual void addBuildJobForScheduling(const Utils::Build::BuildJobPtr& job);
    virtual bool markAgentConnectionsClosing(const Utils::Agent& agent);
    virtual void getClusterSlotStats(Poco::UInt32& free, Poco::UInt32& busy, Poco::UInt32& minQueued,
                                     Poco::UInt32& primable);
    virtual void recalculateClusterSlots();
    virtual void traceAgentActivity(const Utils::Agent& agent);
    virtual void onTimer(Poco::Timer& timer);
    virtual void checkForOfflineAgents();
    // Fills the response with copies of the jobs for the agent the request names
    // (made under each queue's lock); `delivered` receives the queues' own jobs
    // under the same keys, for the removal once the response was sent. False when
    // the agent is not registered (or not as `expected`, when given).
    virtual bool getScheduledJobs(Utils::Messages::MsgGetScheduledJobs& request,
                                  Utils::Messages::MsgGetScheduledJobsResponse& response,
                                  Utils::Build::BuildJobMap& deliveredScheduled,
                                  Utils::Build::BuildJobMap& deliveredCancelling,
                                  const Utils::AgentPtr& expected = nullptr);
    // The jobs whose initiating (scheduled) or assigned (cancelling) agent has
    // the key: `jobs` receives copies, `held` the queue's own jobs.
    virtual void getScheduledJobsForAgent(const std::string& agentKey, Utils::Build::BuildJobMap& jobs,
                                          Utils::Build::BuildJobMap& held);
    virtual void getCancellingJobsForAgent(const std::string& agentKey, Utils::Build::BuildJobMap& jobs,
                                           Utils::Build::BuildJobMap& held);
    // Each erases the entries under the given jobs' keys.
    virtual void removeFromScheduledQueue(const Utils::Build::BuildJobMap& jobs);
    virtual void removeFromSchedulingQueue(const Utils::Build::BuildJobMap& jobs);
    virtual void removeFromCancellingQueue(const Utils::Build::BuildJobMap& jobs);
    virtual void getSchedulerInfo(Utils::Build::SchedulerInfo& info);
    virtual void unscheduleAgentJobs(const Utils::Agent& agent);

    // Sizes of the queues, each read under its lock.
    size_t getSchedulingQueueLength() const;
    size_t getScheduledQueueLength() const;
    size_t getCancellingQueueLength() const;
    // The registered record of the uuid, or null.
    Utils::AgentPtr findAgent(const std::string& uuid) const;
    size_t getAgentCount() const;
    size_t getAgentConnectionCount() const;

protected:
    // Moves jobs whose item was assigned into the scheduled queue.
    virtual void addToScheduledQueue(const Utils::Build::BuildJobMap& jobs);
    // Hands queued job items to agents; comes with the scoring of agents.
    virtual void scheduleQueuedJobs();

private:
    enum class Pass
    {
        Continue,
        End
    };
    Pass agentJobsPass(Utils::Messages::MsgGetScheduledJobs& request, Utils::MsgStreamSocket& socket,
                       Utils::AgentIdentifier& identifier);
    Pass agentStatusPass(Utils::Messages::MsgSchedulerAgentStatus& firstStatus, bool& first,
                         const std::string& peerHost, Poco::UInt32 peerPort, Utils::MsgStreamSocket& socket);
    bool sendAgentsList(const std::string& peerHost, Poco::UInt32 peerPort, Utils::MsgStreamSocket& socket);
    std::string refuseRegistration(const Utils::Messages::MsgSchedulerAgentRegister& request);
    void takeNewCacheEntries(Utils::Messages::MsgSchedulerAgentStatus& status, const Utils::Agent& agent);
    void queueCancellations(Utils::Messages::MsgSchedulerAgentStatus& status);
    void collectJobsFor(const Utils::Build::BuildJobMap& queue, Poco::RWLock& lock,
                        const std::string& agentKey, bool byInitiatingAgent, Utils::Build::BuildJobMap& jobs,
                        Utils::Build::BuildJobMap& held);
    void removeFromQueue(Utils::Build::BuildJobMap& queue, Poco::RWLock& lock,
                         const Utils::Build::BuildJobMap& jobs, const char* queueName, bool sameJobOnly);
    // Erases jobs sent on a long-poll, each only while its queue still holds that
    // very job (a job offered again meanwhile under the same key stays).
    void removeDelivered(const Utils::Build::BuildJobMap& scheduled,
                         const Utils::Build::BuildJobMap& cancelling);
    bool isRegistered(const Utils::AgentPtr& agent) const;

    static std::shared_ptr<Scheduler> published;

    Utils::Cache& cache;
    Utils::Build::SchedulerIdentifier schedulerIdentifier;
    bool cachingEnabled = true;
    Utils::AgentMap agents;
    mutable Poco::RWLock agentsLock;
    Utils::Semaphores agentsListWaiters;
    Utils::Semaphores scheduledJobsWaiters;
    AgentConnectionMap agentConnections;
    mutable Poco::RWLock agentConnectionsLock;
    Poco::UInt32 agentOnlineTimeoutSeconds = 30;
    std::atomic<Poco::UInt32> totalBuildSlots{0};
    std::unique_ptr<Poco::Timer> schedulingTimer;
    long startIntervalMilliseconds = 500;
    long periodicIntervalMilliseconds = 50;
    Poco::Thread::Priority timerPriority = Poco::Thread::PRIO_NORMAL;
    std::atomic<bool> stopping{false};
    Utils::Build::BuildJobMap schedulingQueue;
    mutable Poco::RWLock schedulingQueueLock;
    Utils::Build::BuildJobMap scheduledQueue;
    mutable Poco::RWLock scheduledQueueLock;
    Utils::Build::BuildJobMap cancellingQueue;
    mutable Poco::RWLock cancellingQueueLock;
    Poco::UInt32 primingMaxJobs = 10;
    bool forceSchedulingToRemoteAgents = false;
    Poco::Timestamp lastOfflineCheck;
};
} // namespace Quarn::Scheduler
