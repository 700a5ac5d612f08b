#pragma once

// The cluster's registry and job queues: the agents that registered, the TCP
// connections they talk through, the jobs they offered and the jobs waiting to
// go back to them, the long-polls that agents and monitors hold open, and the
// timer that finds agents that fell silent (and schedules jobs).
//
// Lock order, checked in every build (utils/LockOrder.h, rank in brackets): the
// connection map's lock (AgentConnections), then a job queue's lock, one at a
// time (JobQueue), then the agents' lock (Agents), then the lock of the pending
// cache operations (PendingCacheOperations), the slot reservations' lock
// (SlotReservations), the sending costs' and hand-overs' locks (SchedulerLeaf),
// an Agent record's object lock, then its slots lock (AgentObject, AgentSlots);
// the cache's and the library's locks (a job's, an item's, a waiter set's) come
// after these. Waits happen with no
// lock held. Agents, connections and jobs are held by shared pointer, so
// whatever a loop or the timer still uses stays alive after the maps let it go.

#include "scheduler/AgentConnection.h"
#include "scheduler/AgentHandOvers.h"
#include "scheduler/SendingCosts.h"
#include "scheduler/SlotReservations.h"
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
#include "utils/RankedMutex.h"
#include "utils/RankedRWLock.h"
#include "utils/Semaphores.h"

#include <Poco/Thread.h>
#include <Poco/Timer.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

    // Scheduling and scoring (SchedulerScheduling.cpp). Scores in ascending
    // order; an equal score goes after those already there, so the last entry
    // is the winner.
    using AgentScores = std::multimap<double, Utils::AgentPtr>;
    // Whether the agent registered a build environment that serves the job.
    virtual bool agentHasMatchingBuildEnvironment(const Utils::Agent& agent, Utils::Build::BuildJob& job);
    // One pass over the scheduling queue: type 3 (the only one) scores the
    // agents for compile items; another type assigns nothing.
    virtual void scheduleQueuedJobItems(int type);
    // Scores the agents for the compile item and assigns the best; true when it
    // assigned. The caller holds the scheduling queue's write lock and wakes the
    // long-polls once the job is in the scheduled queue.
    virtual bool scheduleCompileJobItem(Utils::Build::BuildJob& job, Utils::Build::BuildJobItemBase& item);
    // Adds the agents that hold a cached result of the item to the scores; true
    // when it found candidates. The caller holds the agents' read lock.
    virtual bool scoreCacheHitAgents(Utils::Build::BuildJob& job, Utils::Build::BuildJobItemBase& item,
                                     const Utils::Agent& requester, AgentScores& scores,
                                     std::string& scoreText);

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
    // The sender's work space and the ends of its hand-overs to other agents.
    void takeHandOverReports(const Utils::Messages::MsgSchedulerAgentStatus& status,
                             const Utils::AgentIdentifier& sender, const std::string& senderUuid);
    // The status's jobs (offered or cancelling) that name the sending agent as
    // their initiating agent; the others are logged and left out.
    Utils::Build::BuildJobMap jobsOfSender(const Utils::Build::BuildJobMap& jobs,
                                           const std::string& senderUuid);
    void queueCancellations(const Utils::Build::BuildJobMap& cancelling);
    // True while an online record holds the uuid. Called with a queue's lock
    // held, so that a job is never queued for an agent whose jobs were just
    // dropped (the drop marks the record offline or removes it first).
    bool hasOnlineRecord(const std::string& uuid) const;
    // Adds the jobs whose initiating agent has an online record.
    void addJobsOfOnlineAgents(const Utils::Build::BuildJobMap& jobs);
    // Once an agent's record went offline or was removed, nothing can reach it
    // any more: drops the jobs it offered, the jobs waiting for its long-poll
    // and the cancellations addressed to it. Nothing is dropped when an online
    // record (a new registration of the uuid) holds them by now.
    void dropJobsOfDepartedAgent(const Utils::Agent& agent);
    void dropJobsOf(Utils::Build::BuildJobMap& queue, Utils::RankedRWLock& lock, const std::string& uuid,
                    bool byInitiatingAgent, const char* queueName);
    void collectJobsFor(const Utils::Build::BuildJobMap& queue, Utils::RankedRWLock& lock,
                        const std::string& agentKey, bool byInitiatingAgent, Utils::Build::BuildJobMap& jobs,
                        Utils::Build::BuildJobMap& held);
    void removeFromQueue(Utils::Build::BuildJobMap& queue, Utils::RankedRWLock& lock,
                         const Utils::Build::BuildJobMap& jobs, const char* queueName, bool sameJobOnly);
    // Erases jobs sent on a long-poll, each only while its queue still holds that
    // very job (a job offered again meanwhile under the same key stays).
    void removeDelivered(const Utils::Build::BuildJobMap& scheduled,
                         const Utils::Build::BuildJobMap& cancelling);
    // The scheduled queue and its index by initiating agent change together,
    // under the scheduled queue's write lock.
    void putInScheduledQueue(const Utils::Build::BuildJobPtr& job);
    void eraseFromScheduledQueue(Utils::Build::BuildJobMap::iterator& position);
    bool isRegistered(const Utils::AgentPtr& agent) const;
    bool scheduleJobItems(Utils::Build::BuildJob& job, int type);
    void putBackJobsOfLeftAgents(const std::set<std::string>& winners);
    // A registered agent's figures as the scores read them. A compile pass reads
    // them once (under the agents' lock) and again only when the registry
    // changed; after each assignment the winner's free slots and queue load are
    // read anew, so a later item of the pass sees them as it would on the agent
    // itself.
    struct ScoredAgent
    {
        Utils::AgentPtr agent;
        std::string uuid;
        Poco::UInt32 slots = 0;
        Poco::UInt32 free = 0;
        Poco::UInt32 load = 0;
        Poco::UInt32 preProcessingPending = 0;
        Poco::UInt32 preProcessingRunning = 0;
        bool online = false;
        // No other agent's job now (failed hand-overs, or no work space).
        bool avoided = false;
        // agentHasMatchingBuildEnvironment per toolset of the pass (an agent's
        // environments never change): 0 not asked yet, 1 matches, 2 does not.
        std::vector<char> environmentMatches;
    };
    // The best of the full scores: the highest, and among equals the last.
    struct BestScore
    {
        double score = 0.0;
        const ScoredAgent* agent = nullptr;
    };
    // The caller holds the agents' lock.
    void takeScoredAgents();
    // After an assignment: an item queued (no free slot) counts in the winner's
    // queue load, as scheduled to it locally or from a remote agent.
    void noteAssignment(const Utils::AgentPtr& winner, bool queued, bool local);
    // The requester's job went to another agent: a trial of that agent is taken.
    void noteHandOverGiven(const std::string& requesterUuid, const std::string& winnerUuid);
    // The items of the jobs came back from their initiating agent: no slot waits for them.
    void releaseReservations(const Utils::Build::BuildJobMap& jobs);
    // Empties, in each agent's record, the slot that an ended reservation held.
    void freeReservedSlots(const std::vector<std::pair<std::string, SlotReservations::Reservation>>& ended);
    BestScore scoreAgents(Utils::Build::BuildJob& job, const Utils::Agent& requester, std::string& scoreText);
    bool matchesBuildEnvironment(ScoredAgent& scored, Utils::Build::BuildJob& job,
                                 const std::string& toolset);
    void logNoMatchingBuildEnvironment(const Utils::Agent& agent, Utils::Build::BuildJob& job);
    // The warning is logged once per job and agent while the job waits in the
    // scheduling queue (under its lock); a pass forgets the jobs that left it.
    bool firstNoMatchingBuildEnvironment(const Utils::Agent& agent, Utils::Build::BuildJob& job);
    void forgetNoMatchingBuildEnvironmentOfLeftJobs();
    // An agent's pending cache operation is set, taken for an answer, and put
    // back when the answer could not be sent (unless a newer one is pending),
    // under one lock: an operation set while another is on its way stays pending.
    Utils::CacheOperation takeCacheOperation(Utils::Agent& agent);
    void putBackCacheOperation(Utils::Agent& agent, const Utils::CacheOperation& operation);
    void setCacheOperation(Utils::Agent& agent, const Utils::CacheOperation& operation);

    static std::shared_ptr<Scheduler> published;

    Utils::Cache& cache;
    Utils::Build::SchedulerIdentifier schedulerIdentifier;
    // Failed hand-overs and full work folders, as the agents' statuses report them.
    AgentHandOvers handOvers;
    // The slots of the agents that compile items are on their way to.
    SlotReservations reservations;
    // What sending a job from each requester to each agent costs against building it at home.
    SendingCosts sendingCosts;
    bool cachingEnabled = true;
    Utils::AgentMap agents;
    mutable Utils::RankedRWLock agentsLock{Utils::LockOrder::Agents};
    Utils::Semaphores agentsListWaiters;
    Utils::Semaphores scheduledJobsWaiters;
    AgentConnectionMap agentConnections;
    mutable Utils::RankedRWLock agentConnectionsLock{Utils::LockOrder::AgentConnections};
    Utils::RankedMutex cacheOperationsLock{Utils::LockOrder::PendingCacheOperations};
    Poco::UInt32 agentOnlineTimeoutSeconds = 30;
    std::atomic<Poco::UInt32> totalBuildSlots{0};
    std::unique_ptr<Poco::Timer> schedulingTimer;
    long startIntervalMilliseconds = 500;
    long periodicIntervalMilliseconds = 50;
    Poco::Thread::Priority timerPriority = Poco::Thread::PRIO_NORMAL;
    std::atomic<bool> stopping{false};
    Utils::Build::BuildJobMap schedulingQueue;
    mutable Utils::RankedRWLock schedulingQueueLock{Utils::LockOrder::JobQueue};
    Utils::Build::BuildJobMap scheduledQueue;
    // The scheduled queue's jobs by the key of their initiating agent, so that a
    // long-poll looks only at its own agent's jobs.
    std::map<std::string, Utils::Build::BuildJobMap> scheduledByInitiatingAgent;
    mutable Utils::RankedRWLock scheduledQueueLock{Utils::LockOrder::JobQueue};
    Utils::Build::BuildJobMap cancellingQueue;
    mutable Utils::RankedRWLock cancellingQueueLock{Utils::LockOrder::JobQueue};
    Poco::UInt32 primingMaxJobs = 10;
    bool forceSchedulingToRemoteAgents = false;
    Poco::Timestamp lastOfflineCheck;
    // Grows whenever an agent enters or leaves the agents map (under its lock).
    Poco::UInt64 agentsGeneration = 0;
    // Used by the timer's compile passes only (under the scheduling queue's
    // lock): the figures are kept from one item to the next while `inCompilePass`.
    bool inCompilePass = false;
    bool scoredAgentsTaken = false;
    Poco::UInt64 scoredAgentsGeneration = 0;
    std::vector<ScoredAgent> scoredAgents;
    // The log levels, read with the figures.
    bool scoredLogsDebug = false;
    bool scoredLogsInfo = false;
    std::map<std::string, size_t> passToolsets;
    // Job key to the agents without a matching build environment that were
    // logged for it (under the scheduling queue's lock).
    std::map<std::string, std::set<std::string>> noMatchingEnvironmentLogged;
};
} // namespace Quarn::Scheduler
