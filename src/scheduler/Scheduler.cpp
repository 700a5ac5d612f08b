/*
 * Keeps the cluster's registry: the agent records keyed by uuid, the TCP connections they talk
 * through, and the three job queues that the status and long-poll loops fill and drain. A
 * registration adds a record and a connection under the connection map's lock. Status reports then
 * refresh the record, queue its offered jobs and cancellations, and feed the hand-over,
 * reservation and cache state. An agent leaves in one of two ways: the timer's offline check marks
 * silent records offline, or the last connection ending deregisters the record. Either way the
 * jobs bound to it are dropped, and every change to the registry wakes the agent-list and
 * scheduled-job long-polls.
 */
#include "scheduler/Scheduler.h"

#include "scheduler/SchedulerTexts.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>

namespace Quarn::Scheduler
{
using Utils::AgentPtr;
using Utils::Messages::MsgSchedulerAgentRegister;
using Utils::Messages::MsgSchedulerAgentRegisterResponse;
using Utils::Messages::MsgSchedulerAgentStatus;

// Set by the application through setInstance; until then instance() reports a null pointer through
// Poco's Bugcheck instead of dereferencing it.
std::shared_ptr<Scheduler> Scheduler::published;

namespace
{
// Lets updateAgentStatus skip building its long trace argument list unless the root logger would
// print it.
bool traceEnabled()
{
    return Poco::Logger::root().is(Poco::Message::PRIO_TRACE);
}
} // namespace

Scheduler::Scheduler(const Poco::Util::AbstractConfiguration& config, Utils::Cache& cacheIndex,
                     const std::string& cacheDirectory, const Utils::Build::SchedulerIdentifier& identifier)
    : cache(cacheIndex), schedulerIdentifier(identifier)
{
    // Read only to fail at start when it is missing; each connection reads it again.
    Utils::getConfigString(config, Utils::Texts::KEY_CLUSTER_SECRET_KEY);
    // Seconds; isAgentOnline turns this into microseconds when it compares it with an agent's
    // silence.
    agentOnlineTimeoutSeconds =
        Utils::getConfigUInt(config, Texts::KEY_AGENT_ONLINE_TIMEOUT, Texts::DEFAULT_AGENT_ONLINE_TIMEOUT);
    primingMaxJobs =
        Utils::getConfigUInt(config, Texts::KEY_PRIMING_MAX_JOBS, Texts::DEFAULT_PRIMING_MAX_JOBS);
    // Also decides whether updateAgentStatus takes cache entries and cache operations from a
    // status.
    cachingEnabled = Utils::getConfigBool(config, Utils::ConfigKeys::kCacheEnabled, true);
    QUARN_LOG_INFO(Texts::CACHING_IS, std::string(cachingEnabled ? Texts::ENABLED : Texts::DISABLED));
    Poco::UInt32 maxDiskSpace = Utils::getConfigUInt(config, Utils::ConfigKeys::kCacheMaxFilesDiskSpaceMb,
                                                     Utils::ConfigKeys::kDefaultCacheMaxFilesDiskSpaceMb);
    Poco::UInt32 purgeBatch = Utils::getConfigUInt(config, Utils::ConfigKeys::kCachePurgeBatchSize,
                                                   Utils::ConfigKeys::kDefaultCachePurgeBatchSize);
    bool purgeFast = Utils::getConfigBool(config, Utils::ConfigKeys::kCachePurgeAllForAgentFast, false);
    // The cache settings read just above are only passed on here; they are not kept as members.
    cache.initialize(cachingEnabled, cacheDirectory, Texts::APP_NAME, maxDiskSpace, purgeFast, purgeBatch);
    forceSchedulingToRemoteAgents = Utils::getConfigBool(config, Texts::KEY_FORCE_REMOTE, false);
    startIntervalMilliseconds =
        Utils::getConfigUInt(config, Texts::KEY_TIMER_START, Texts::DEFAULT_TIMER_START);
    periodicIntervalMilliseconds =
        Utils::getConfigUInt(config, Texts::KEY_TIMER_PERIODIC, Texts::DEFAULT_TIMER_PERIODIC);
    // Unless the setting is turned off, the timer runs at high priority; otherwise the member's
    // PRIO_NORMAL stays.
    if (Utils::getConfigBool(config, Texts::KEY_ELEVATE_THREADS, true))
        timerPriority = Poco::Thread::PRIO_HIGH;
    QUARN_LOG_INFO(Texts::SCHEDULER_INITIALIZED);
}

// stop has to bear a second call, because the application may already have called it: a stopped
// timer is stopped again and the maps are simply empty.
Scheduler::~Scheduler()
{
    stop();
}

Scheduler& Scheduler::instance()
{
    if (!published)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *published;
}

void Scheduler::setInstance(const std::shared_ptr<Scheduler>& scheduler)
{
    published = scheduler;
}

// Does nothing on a second call or once stop has run, so at most one timer exists. onTimer first
// runs after startIntervalMilliseconds, then every periodicIntervalMilliseconds, on the timer's
// own thread.
void Scheduler::start()
{
    if (schedulingTimer || stopping.load())
        return;
    schedulingTimer = std::make_unique<Poco::Timer>(startIntervalMilliseconds, periodicIntervalMilliseconds);
    schedulingTimer->start(Poco::TimerCallback<Scheduler>(*this, &Scheduler::onTimer), timerPriority);
}

// `stopping` is set before the broadcasts, so each woken long-poll sees it and ends. The timer is
// stopped before the maps are emptied; Poco's Timer::stop lets a running callback finish first, so
// no pass works on half-cleared queues.
void Scheduler::stop()
{
    stopping.store(true);
    agentsListWaiters.broadcast();
    scheduledJobsWaiters.broadcast();
    if (schedulingTimer)
        schedulingTimer->stop();
    {
        Utils::RankedRWLock::WriteGuard lock(agentsLock);
        Utils::clearAgentMap(agents);
        // A compile pass compares this number with the one it read its scored figures under, so it
        // rereads them instead of using removed records.
        ++agentsGeneration;
    }
    {
        Utils::RankedRWLock::WriteGuard lock(agentConnectionsLock);
        clearAgentConnections(agentConnections);
    }
    // Each queue is emptied under its own lock, one at a time, as the lock order requires for job
    // queues.
    for (auto [queue, lock] :
         {std::pair{&schedulingQueue, &schedulingQueueLock}, std::pair{&scheduledQueue, &scheduledQueueLock},
          std::pair{&cancellingQueue, &cancellingQueueLock}})
    {
        Utils::RankedRWLock::WriteGuard guard(*lock);
        Utils::Build::clearBuildJobMap(*queue);
        // The index by initiating agent must always match the scheduled queue, so both are cleared
        // under the same lock.
        if (queue == &scheduledQueue)
            scheduledByInitiatingAgent.clear();
    }
    totalBuildSlots.store(0);
}

// ---- Registry ----------------------------------------------------------------

std::string Scheduler::refuseRegistration(const MsgSchedulerAgentRegister& request)
{
    // Returns the reason for refusing the registration, or an empty string to accept it. Its only
    // caller, registerAgent, holds the connection map's write lock, so the connection lookups here
    // take no lock of their own.
    const Utils::AgentIdentifier& identifier =
        const_cast<MsgSchedulerAgentRegister&>(request).getAgentIdentifier();
    const Poco::UInt32 slots = request.getNumberBuildSlots();
    // A slot count above the limit is refused before anything else is looked at.
    if (slots > Texts::MAX_BUILD_SLOTS_PER_AGENT)
        return Poco::format(Texts::REGISTER_BAD_SLOT_COUNT, static_cast<unsigned>(slots),
                            static_cast<unsigned>(Texts::MAX_BUILD_SLOTS_PER_AGENT));
    AgentConnectionPtr here =
        findAgentConnection(agentConnections, identifier.getPeerIpAddress(), identifier.getPeerIpPort());
    // Another agent's record already owns a connection at this peer address and port, so this
    // registration is refused.
    if (here && here->getAgent() && Utils::getAgentUuid(*here->getAgent()) != identifier.getKey())
        return Texts::REGISTER_OTHER_AGENT;
    AgentPtr agent;
    {
        Utils::RankedRWLock::ReadGuard lock(agentsLock);
        agent = Utils::findAgentInMap(agents, identifier.getKey());
    }
    // An unknown uuid, or a record already flagged offline, is accepted; registerAgent then puts a
    // new record in its place.
    if (!agent || !agent->isOnline())
        return std::string();
    // An online record may gain connections only from the same host. For example, a second
    // connection from the host already registered is accepted, but one from a different address is
    // refused while the first record is online.
    for (const AgentConnectionPtr& connection : collectAgentConnections(agentConnections, *agent))
        if (connection->getHost() != identifier.getPeerIpAddress())
            return Poco::format(Texts::REGISTER_ONLINE_ELSEWHERE, identifier.getKey());
    return std::string();
}

void Scheduler::registerAgent(MsgSchedulerAgentRegister& request, MsgSchedulerAgentRegisterResponse& response)
{
    // The slot total is computed again at the end, once the agents map may have changed.
    recalculateClusterSlots();
    const Utils::AgentIdentifier identifier = request.getAgentIdentifier();
    const std::string host = identifier.getPeerIpAddress();
    const Poco::UInt32 port = identifier.getPeerIpPort();
    {
        // The connection map's lock is held throughout, so the refusal checks and
        // the new connection see the same connections.
        Utils::RankedRWLock::WriteGuard connectionsLock(agentConnectionsLock);
        std::string refusal = refuseRegistration(request);
        if (!refusal.empty())
        {
            response.setStatus(Texts::REGISTER_REFUSED, refusal);
            QUARN_LOG_WARNING(Texts::REGISTER_REFUSED_LOG, Utils::escapedForLog(identifier.getKey()), host,
                              static_cast<unsigned>(port), Utils::escapedForLog(refusal));
            return;
        }
        AgentPtr agent;
        {
            // The agents' lock ranks after the connection map's lock, which is still held here.
            Utils::RankedRWLock::WriteGuard lock(agentsLock);
            agent = Utils::findAgentInMap(agents, identifier.getKey());
            // A record that is still online is kept as it is, so its slots and environments are
            // not taken from this request.
            if (agent && agent->isOnline())
                QUARN_LOG_DEBUG(Texts::AGENT_ALREADY_REGISTERED,
                                Utils::escapedForLog(identifier.getHostname()), host,
                                static_cast<unsigned>(port));
            else
            {
                // New, or a record flagged offline whose connections are closing:
                // a new online record takes the uuid.
                response.setStatus(0, MsgSchedulerAgentRegisterResponse::RegisteredDescription);
                QUARN_LOG_INFO(Texts::AGENT_REGISTERED_OK, Utils::escapedForLog(identifier.getHostname()),
                               host, static_cast<unsigned>(port));
                // A new record is built from the request's environments and slot count.
                agent = std::make_shared<Utils::Agent>(identifier, request.getBuildEnvironments(),
                                                       request.getNumberBuildSlots());
                // Stamped now, so the timer's next offline check does not find the new record
                // already silent.
                agent->updateLastSeenTimestamp();
                Utils::addAgentToMap(agents, agent);
                ++agentsGeneration;
            }
        }
        // Only the newest connection of each type stays open. For example, when the status
        // connection reconnects from a new port, the old one is marked closing and its loop ends.
        for (const AgentConnectionPtr& connection : collectAgentConnections(agentConnections, *agent))
            if (connection->getConnectionType() == request.getConnectionType() && !connection->isClosing())
            {
                QUARN_LOG_DEBUG(Texts::MARKING_CLOSING_AT, connection->getConnectionType(),
                                connection->getHost(), static_cast<unsigned>(connection->getPort()));
                connection->setClosing(true);
            }
        // The new connection is keyed by its peer host and port, which is what
        // removeAgentConnection and checkAgentConnectionOnline look up.
        insertAgentConnection(agentConnections, std::make_shared<AgentConnection>(
                                                    host, port, agent, request.getConnectionType()));
    }
    // Computed after the connection map's lock is released; only the agents' read lock is taken.
    recalculateClusterSlots();
    QUARN_LOG_DEBUG(Texts::CLUSTER_SLOTS, static_cast<unsigned>(getClusterSlotCount()));
    agentsListWaiters.broadcast();
    // An older connection of the same kind was marked closing: let its long-poll see it.
    scheduledJobsWaiters.broadcast();
}

// Compares pointers, not uuids: a record that a later registration replaced under the same uuid
// counts as not registered.
bool Scheduler::isRegistered(const AgentPtr& agent) const
{
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    return agent && Utils::findAgentInMap(agents, Utils::getAgentUuid(*agent)) == agent;
}

void Scheduler::deregisterAgent(const AgentPtr& agent)
{
    if (!agent)
        return;
    // A record that a new registration replaced has nothing left to remove: its
    // uuid, its jobs and its index entries belong to the new record now.
    if (isRegistered(agent))
    {
        const Utils::AgentIdentifier identifier = agent->getAgentIdentifier();
        QUARN_LOG_INFO(Texts::AGENT_DEREGISTERED, Utils::escapedForLog(identifier.getHostname()),
                       Utils::escapedForLog(identifier.getListenIpAddress()),
                       static_cast<unsigned>(identifier.getListenIpPort()),
                       Utils::escapedForLog(identifier.getPeerIpAddress()),
                       static_cast<unsigned>(identifier.getPeerIpPort()));
        {
            Utils::RankedRWLock::WriteGuard lock(agentsLock);
            // Checked again under the write lock, because the read lock that isRegistered took was
            // released in between.
            if (Utils::findAgentInMap(agents, identifier.getKey()) == agent)
            {
                agents.erase(identifier.getKey());
                ++agentsGeneration;
            }
        }
        // Once it is out of the map no scheduling pass can choose it again. The
        // slots held on other agents for the items it asked for free at once:
        // its long-poll will never take them.
        freeReservedSlots(reservations.forgetAgent(Utils::getAgentUuid(*agent)));
        // The agent's sending costs are forgotten along with its record.
        sendingCosts.forget(Utils::getAgentUuid(*agent));
        // Its scheduled jobs are unscheduled first; then the jobs still bound to its uuid are
        // dropped from the queues.
        unscheduleAgentJobs(*agent);
        dropJobsOfDepartedAgent(*agent);
    }
    // The slot count is recomputed and the waiters are woken even when the record had already been
    // replaced, so the counts and the long-polls see the current registry.
    recalculateClusterSlots();
    QUARN_LOG_INFO(Texts::CLUSTER_SLOTS, static_cast<unsigned>(getClusterSlotCount()));
    agentsListWaiters.broadcast();
    scheduledJobsWaiters.broadcast();
}

// The connection is found by peer host and port. If it was the last one of its agent, the agent is
// deregistered; otherwise only the waiters are woken.
void Scheduler::removeAgentConnection(const std::string& host, Poco::UInt32 port)
{
    AgentPtr lastConnectionOf;
    {
        Utils::RankedRWLock::WriteGuard lock(agentConnectionsLock);
        AgentConnectionPtr connection = findAgentConnection(agentConnections, host, port);
        if (!connection)
        {
            // No connection is known there (none registered on it, or it was already removed), but
            // the job long-polls are still woken.
            scheduledJobsWaiters.broadcast();
            return;
        }
        AgentPtr agent = connection->getAgent();
        // Becomes true when the agent has any other connection, even one already closing, and only
        // then does the record survive this removal.
        bool hasOtherConnection = false;
        if (agent)
            for (const AgentConnectionPtr& other : collectAgentConnections(agentConnections, *agent))
            {
                if (other == connection)
                    continue;
                hasOtherConnection = true;
                // When any of an agent's connections ends, its open scheduled-jobs connection is
                // marked closing, so that long-poll ends as well.
                if (!other->isClosing() &&
                    other->getConnectionType() == MsgSchedulerAgentRegister::ScheduledJobsConnection)
                {
                    QUARN_LOG_DEBUG(Texts::MARKING_CLOSING_AT, other->getConnectionType(), other->getHost(),
                                    static_cast<unsigned>(other->getPort()));
                    other->setClosing(true);
                }
            }
        QUARN_LOG_DEBUG(Texts::REMOVING_CONNECTION, connection->getConnectionType(), host,
                        static_cast<unsigned>(port));
        // Qualified by its namespace to call the connection-map function of the same name, not
        // this member.
        Quarn::Scheduler::removeAgentConnection(agentConnections, host, port);
        // Only the record's last connection leads to deregistration; an agent with connections
        // left keeps its record and jobs.
        if (agent && !hasOtherConnection)
            lastConnectionOf = agent;
        else
        {
            scheduledJobsWaiters.broadcast();
            return;
        }
        // Still under the connection map's lock, so that no registration adds a
        // connection to the record while it is being removed.
        deregisterAgent(lastConnectionOf);
    }
}

// Applies one status report from the agent in a fixed order: hand-over reports and sending costs,
// then machine figures and slots, then the offered and cancelled jobs, and last the cache entries.
void Scheduler::updateAgentStatus(MsgSchedulerAgentStatus& status, const AgentPtr& agent)
{
    const Utils::AgentIdentifier identifier = agent->getAgentIdentifier();
    const size_t reportedSlots = status.getBuildSlots().size();
    // Too many slots: nothing of the status is applied, including the last-seen time this method
    // would set.
    if (reportedSlots > agent->getNumBuildSlots())
    {
        // Its busy slots would count beyond the cluster's and its jobs are not to be trusted.
        QUARN_LOG_WARNING(Texts::STATUS_TOO_MANY_SLOTS, Utils::escapedForLog(identifier.getHostname()),
                          reportedSlots, static_cast<unsigned>(agent->getNumBuildSlots()));
        return;
    }
    // Learned before anything else of the status shows, and before its offers are queued.
    takeHandOverReports(status, identifier, Utils::getAgentUuid(*agent));
    // Stamped with the time the status arrived.
    sendingCosts.update(Utils::getAgentUuid(*agent), status.getHandOverRates(), Poco::Timestamp());
    const Utils::MachineStats stats = status.getMachineStats();
    if (traceEnabled())
        QUARN_LOG_TRACE(Texts::UPDATED_AGENT_STATUS, Utils::escapedForLog(identifier.getHostname()),
                        Utils::escapedForLog(identifier.getListenIpAddress()),
                        static_cast<unsigned>(identifier.getListenIpPort()),
                        Utils::escapedForLog(identifier.getPeerIpAddress()),
                        static_cast<unsigned>(identifier.getPeerIpPort()), stats.cpu_percentage,
                        stats.virtual_memory_total_bytes, stats.virtual_memory_in_use_bytes,
                        stats.virtual_memory_in_use_percentage, stats.physical_memory_total_bytes,
                        stats.physical_memory_in_use_bytes, stats.physical_memory_in_use_percentage);
    agent->setMachineStats(stats);
    // The reservations are checked against the slots the agent reports.
    reservations.applyStatus(*agent, status.getBuildSlots(), Poco::Timestamp());
    agent->setBuildQueueLength(status.getBuildQueueLength());
    agent->setBuildQueueStats(status.getBuildQueueStats());
    traceAgentActivity(*agent);
    // This stamp is what keeps isAgentOnline true between statuses; a silence past the timeout
    // makes the timer mark the record offline.
    agent->updateLastSeenTimestamp();
    agentsListWaiters.broadcast();
    QUARN_LOG_TRACE(Texts::RECEIVED_AGENT_STATUS, Utils::escapedForLog(identifier.getHostname()));

    const std::string senderUuid = Utils::getAgentUuid(*agent);
    // Only jobs that name the sender as their initiating agent count; jobsOfSender logs the rest.
    const Utils::Build::BuildJobMap offered = jobsOfSender(status.getBuildJobsForScheduling(), senderUuid);
    const Utils::Build::BuildJobMap cancelled = jobsOfSender(status.getBuildJobsForCancelling(), senderUuid);
    // Reservations are released for the offered and the cancelled items, since both came back from
    // their initiating agent.
    releaseReservations(offered);
    releaseReservations(cancelled);
    // Offered jobs are queued before the cancellations are handled, so a job that a status both
    // offers and cancels is taken out again by queueCancellations.
    addJobsOfOnlineAgents(offered);
    if (!status.getBuildJobsForScheduling().empty() || !status.getBuildJobsForCancelling().empty())
        QUARN_LOG_DEBUG(Texts::RECEIVED_STATUS_COUNTS, Utils::escapedForLog(identifier.getHostname()),
                        static_cast<unsigned>(status.getBuildJobsForScheduling().size()),
                        static_cast<unsigned>(status.getBuildJobsForCancelling().size()));
    queueCancellations(cancelled);
    // Cache entries and operations are read from the status only while caching is enabled.
    if (cachingEnabled)
        takeNewCacheEntries(status, *agent);
}

void Scheduler::takeHandOverReports(const MsgSchedulerAgentStatus& status,
                                    const Utils::AgentIdentifier& sender, const std::string& senderUuid)
{
    // The warning is logged only when setWorkSpaceFull returns true. The message depends on
    // whether the work space is now full or free again.
    if (handOvers.setWorkSpaceFull(senderUuid, status.getWorkSpaceFull()))
        QUARN_LOG_WARNING(
            status.getWorkSpaceFull() ? Texts::AGENT_WORK_SPACE_FULL : Texts::AGENT_WORK_SPACE_AGAIN,
            Utils::escapedForLog(sender.getHostname()), Utils::escapedForLog(sender.getListenIpAddress()),
            static_cast<unsigned>(sender.getListenIpPort()));
    // Every report of this status is stamped with the same time.
    const Poco::Timestamp now;
    for (const Utils::Messages::HandOverReport& report : status.getHandOvers())
    {
        // Only registered agents are remembered, and none by its own report.
        const AgentPtr reported = report.agentUuid == senderUuid ? nullptr : findAgent(report.agentUuid);
        if (!reported)
            continue;
        if (report.succeeded)
        {
            handOvers.recordSuccess(senderUuid, report.agentUuid);
            continue;
        }
        const Utils::AgentIdentifier failing = reported->getAgentIdentifier();
        // Recorded only for this sender and reported agent, as a pair.
        if (report.unreachable)
        {
            // The two machines cannot reach each other: the sender's jobs go
            // elsewhere, the agent keeps everybody else's.
            const Poco::Timestamp::TimeDiff backOff =
                handOvers.recordUnreachable(senderUuid, report.agentUuid, now);
            // A back-off of zero or less is recorded but not logged.
            if (backOff > 0)
                QUARN_LOG_WARNING(Texts::AGENT_UNREACHABLE_FROM, Utils::escapedForLog(failing.getHostname()),
                                  Utils::escapedForLog(failing.getListenIpAddress()),
                                  static_cast<unsigned>(failing.getListenIpPort()),
                                  Utils::escapedForLog(sender.getHostname()),
                                  Utils::escapedForLog(sender.getListenIpAddress()),
                                  static_cast<unsigned>(sender.getListenIpPort()), backOff);
            continue;
        }
        // Other failures count against the reported agent itself, whoever reported them; the
        // compile-failure flag is passed on with them.
        const Poco::Timestamp::TimeDiff backOff =
            handOvers.recordFailure(report.agentUuid, now, report.compileFailed);
        if (backOff > 0)
            QUARN_LOG_WARNING(Texts::AGENT_BACKING_OFF, Utils::escapedForLog(failing.getHostname()),
                              Utils::escapedForLog(failing.getListenIpAddress()),
                              static_cast<unsigned>(failing.getListenIpPort()),
                              handOvers.failuresInARow(report.agentUuid), backOff);
    }
}

// Null entries are skipped without a log; the kept jobs keep their keys.
Utils::Build::BuildJobMap Scheduler::jobsOfSender(const Utils::Build::BuildJobMap& jobs,
                                                  const std::string& senderUuid)
{
    Utils::Build::BuildJobMap own;
    for (const auto& [key, job] : jobs)
    {
        if (!job)
            continue;
        if (job->getInitiatingAgent().getKey() == senderUuid)
            own.emplace(key, job);
        else
            QUARN_LOG_WARNING(Texts::FOREIGN_STATUS_JOB, Utils::escapedForLog(job->getCppFile()),
                              Utils::escapedForLog(job->getInitiatingAgent().getKey()),
                              Utils::escapedForLog(senderUuid));
    }
    return own;
}

// Queues a cancellation only for jobs assigned to an agent that still has an online record, then
// takes all the given jobs out of the scheduled and scheduling queues, assigned or not.
void Scheduler::queueCancellations(const Utils::Build::BuildJobMap& cancelling)
{
    bool anyCancelling = false;
    {
        Utils::RankedRWLock::WriteGuard lock(cancellingQueueLock);
        for (const auto& [key, job] : cancelling)
        {
            // An agent that left never collects it.
            const std::string assigned = job->getAssignedAgent().getKey();
            // Unassigned jobs are not queued for cancellation. hasOnlineRecord takes the agents'
            // lock, which ranks after this queue's lock.
            if (assigned.empty() || !hasOnlineRecord(assigned))
                continue;
            QUARN_LOG_DEBUG(Texts::JOB_CANCELLING, Utils::escapedForLog(job->getCppFile()),
                            Utils::escapedForLog(job->getInitiatingAgent().getHostname()),
                            Utils::escapedForLog(job->getAssignedAgent().getHostname()));
            Utils::Build::addBuildJobToMap(cancellingQueue, job);
        }
        // Reflects the whole cancelling queue, so the waiters are woken whenever anything is
        // waiting there, not only when this call added it.
        anyCancelling = !cancellingQueue.empty();
    }
    // The removals run after the cancelling lock is released, because only one queue lock may be
    // held at a time.
    if (!cancelling.empty())
    {
        removeFromScheduledQueue(cancelling);
        removeFromSchedulingQueue(cancelling);
    }
    if (anyCancelling)
        scheduledJobsWaiters.broadcast();
}

// Takes only the entries and the cache operation that carry the sender's own uuid; foreign ones
// are logged and dropped.
void Scheduler::takeNewCacheEntries(MsgSchedulerAgentStatus& status, const Utils::Agent& agent)
{
    const std::string uuid = Utils::getAgentUuid(agent);
    Utils::CacheEntryMap entries;
    for (const auto& [key, entry] : status.getNewCacheEntrys())
    {
        if (!entry)
            continue;
        if (entry->getAgentUuid() != uuid)
            QUARN_LOG_WARNING(Texts::FOREIGN_CACHE_ENTRY, Utils::escapedForLog(key),
                              Utils::escapedForLog(entry->getAgentUuid()), Utils::escapedForLog(uuid));
        else
            entries.emplace(key, entry);
    }
    if (!entries.empty())
    {
        QUARN_LOG_DEBUG(Texts::RECEIVED_CACHE_ENTRIES, static_cast<unsigned>(entries.size()),
                        Utils::escapedForLog(uuid));
        cache.updateOrAddEntrys(entries);
    }
    const Utils::CacheOperation& operation = status.getCacheOperation();
    // Only an operation with id 1 is passed on; any other id is ignored here.
    if (operation.getCacheOperationId() != 1)
        return;
    if (operation.getAgentUuid() != uuid)
        QUARN_LOG_WARNING(Texts::FOREIGN_CACHE_OPERATION,
                          Utils::escapedForLog(operation.getCacheOperationName()),
                          Utils::escapedForLog(operation.getAgentUuid()), Utils::escapedForLog(uuid));
    else
        cache.cacheOperation(operation, false);
}

// Both the online flag and the silence must agree. With a timeout of 30 seconds (30,000,000 µs), a
// record last seen 29.9 s ago is online; at exactly 30 s it is not, because the comparison is
// strict.
bool Scheduler::isAgentOnline(const Utils::Agent& agent) const
{
    if (!agent.isOnline())
        return false;
    Poco::Int64 silence = Poco::Timestamp().epochMicroseconds() - agent.getLastSeen().epochMicroseconds();
    return silence < static_cast<Poco::Int64>(agentOnlineTimeoutSeconds) * 1000000;
}

// False when no connection is known at that address and port, or no record is attached to it. An
// online record returns true; a silent record is flagged offline here and its jobs are dropped.
// Unlike the timer's check, this does not mark its connections closing.
bool Scheduler::checkAgentConnectionOnline(const std::string& host, Poco::UInt32 port)
{
    AgentPtr agent;
    {
        Utils::RankedRWLock::ReadGuard lock(agentConnectionsLock);
        AgentConnectionPtr connection = findAgentConnection(agentConnections, host, port);
        if (!connection || !connection->getAgent())
            return false;
        agent = connection->getAgent();
        if (isAgentOnline(*agent))
            return true;
        const Utils::AgentIdentifier identifier = agent->getAgentIdentifier();
        QUARN_LOG_DEBUG(Texts::FOUND_OFFLINE_AGENT, Utils::escapedForLog(identifier.getHostname()),
                        Utils::escapedForLog(identifier.getListenIpAddress()),
                        static_cast<unsigned>(identifier.getListenIpPort()),
                        Utils::escapedForLog(identifier.getPeerIpAddress()),
                        static_cast<unsigned>(identifier.getPeerIpPort()));
        agent->setOnline(false);
    }
    dropJobsOfDepartedAgent(*agent);
    agentsListWaiters.broadcast();
    return false;
}

// Finds silent records under the agents' read lock, then acts on them after releasing it.
// markAgentConnectionsClosing takes the connection map's lock, which ranks before the agents'
// lock.
void Scheduler::checkForOfflineAgents()
{
    std::vector<AgentPtr> silent;
    {
        Utils::RankedRWLock::ReadGuard lock(agentsLock);
        for (const auto& [uuid, agent] : agents)
            if (!isAgentOnline(*agent))
                silent.push_back(agent);
    }
    bool found = false;
    for (const AgentPtr& agent : silent)
    {
        // A record that is already offline was handled before, so each record goes through this
        // only once.
        if (!agent->isOnline())
            continue;
        const Utils::AgentIdentifier identifier = agent->getAgentIdentifier();
        QUARN_LOG_INFO(Texts::AGENT_APPEARS_OFFLINE, Utils::escapedForLog(identifier.getHostname()),
                       Utils::escapedForLog(identifier.getListenIpAddress()),
                       static_cast<unsigned>(identifier.getListenIpPort()),
                       Utils::escapedForLog(identifier.getPeerIpAddress()),
                       static_cast<unsigned>(identifier.getPeerIpPort()));
        agent->setOnline(false);
        markAgentConnectionsClosing(*agent);
        dropJobsOfDepartedAgent(*agent);
        found = true;
    }
    if (found)
    {
        agentsListWaiters.broadcast();
        // The assignment long-polls of the closing connections end now, not at
        // their next time-out.
        scheduledJobsWaiters.broadcast();
    }
}

// True when at least one connection was newly marked; connections that were already closing are
// left as they are.
bool Scheduler::markAgentConnectionsClosing(const Utils::Agent& agent)
{
    bool marked = false;
    Utils::RankedRWLock::WriteGuard lock(agentConnectionsLock);
    for (const AgentConnectionPtr& connection : collectAgentConnections(agentConnections, agent))
        if (!connection->isClosing())
        {
            QUARN_LOG_DEBUG(Texts::MARKING_CLOSING_FOR, connection->getConnectionType(),
                            connection->getHost(), static_cast<unsigned>(connection->getPort()));
            connection->setClosing(true);
            marked = true;
        }
    return marked;
}

// Sums the slots of every record in the map, including records flagged offline that are still
// there. For example, agents with 8 and 4 slots give 12.
void Scheduler::recalculateClusterSlots()
{
    Poco::UInt32 total = 0;
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    for (const auto& [uuid, agent] : agents)
        total += agent->getNumBuildSlots();
    totalBuildSlots.store(total);
}

Poco::UInt32 Scheduler::getClusterSlotCount() const
{
    return totalBuildSlots.load();
}

// The cluster's slot figures come from getClusterSlotStats (free plus busy), not from the stored
// total; busy slots also count as running jobs.
void Scheduler::getSchedulerInfo(Utils::Build::SchedulerInfo& info)
{
    info.setSchedulerIdentifier(schedulerIdentifier);
    info.setSchedulingQueueLength(static_cast<Poco::UInt32>(getSchedulingQueueLength()));
    info.setScheduledQueueLength(static_cast<Poco::UInt32>(getScheduledQueueLength()));
    info.setOnline(true);
    Poco::UInt32 free = 0, busy = 0, minQueued = 0, primable = 0;
    getClusterSlotStats(free, busy, minQueued, primable);
    info.setNumSlotsInCluster(free + busy);
    info.setNumSpareSlotsInCluster(free);
    info.setNumBusySlotsInCluster(busy);
    info.setNumJobsRunningInCluster(busy);
    info.setCachingEnabled(cachingEnabled);
}

void Scheduler::getClusterInfo(Utils::Messages::MsgClusterInfoResponse& response)
{
    Utils::Build::SchedulerInfo info;
    getSchedulerInfo(info);
    response.setSchedulerInfo(info);
}

// The records are handed to the response under the agents' lock. The local-agent search then reads
// the response's own map without that lock.
void Scheduler::getAgentsList(const std::string& peerHost,
                              Utils::Messages::MsgSchedulerAgentsListResponse& response)
{
    {
        Utils::RankedRWLock::ReadGuard lock(agentsLock);
        response.setAgents(agents);
    }
    // The first record in the map's order whose peer address is the caller's host becomes the
    // peer's local agent; when none matches, no key is set.
    for (const auto& [uuid, agent] : response.getAgents())
        if (agent->getAgentIdentifier().getPeerIpAddress() == peerHost)
        {
            response.setPeerLocalAgentKey(uuid);
            break;
        }
    Utils::Build::SchedulerInfo info;
    getSchedulerInfo(info);
    response.setSchedulerInfo(info);
}

// Logs what each busy slot of the agent is doing: a slot with no requester, one working for the
// agent itself, or one working for another agent.
void Scheduler::traceAgentActivity(const Utils::Agent& agent)
{
    if (!Poco::Logger::root().is(Poco::Message::PRIO_DEBUG))
        return;
    const Utils::AgentIdentifier identifier = agent.getAgentIdentifier();
    const unsigned port = identifier.getListenIpPort();
    for (const auto& slot : agent.getBuildSlots())
    {
        if (!slot || slot->getBuildJobUuid().empty())
            continue;
        const std::string requester = slot->getRequestedByAgentKey();
        if (requester.empty())
        {
            QUARN_LOG_TRACE(Texts::SLOT_BUILDING, Utils::escapedForLog(identifier.getHostname()),
                            Utils::escapedForLog(identifier.getListenIpAddress()), port,
                            Utils::escapedForLog(slot->getInputFileName()));
            continue;
        }
        // Build type 1 is logged as pre-processing; every other type is logged as compiling.
        const std::string what = slot->getBuildType() == 1 ? Texts::PRE_PROCESSING : Texts::COMPILING;
        if (requester == identifier.getKey())
        {
            QUARN_LOG_TRACE(Texts::SLOT_FOR_ITSELF, Utils::escapedForLog(identifier.getHostname()),
                            Utils::escapedForLog(identifier.getListenIpAddress()), port, what,
                            Utils::escapedForLog(slot->getInputFileName()));
            continue;
        }
        // An unregistered requester is logged by its raw key instead of a hostname.
        AgentPtr requesting = findAgent(requester);
        QUARN_LOG_TRACE(
            Texts::SLOT_FOR_AGENT, Utils::escapedForLog(identifier.getHostname()),
            Utils::escapedForLog(identifier.getListenIpAddress()), port, what,
            Utils::escapedForLog(slot->getInputFileName()),
            Utils::escapedForLog(requesting ? requesting->getAgentIdentifier().getHostname() : requester));
    }
}

// May return a record that is flagged offline but is still in the map.
AgentPtr Scheduler::findAgent(const std::string& uuid) const
{
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    return Utils::findAgentInMap(agents, uuid);
}

size_t Scheduler::getAgentCount() const
{
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    return agents.size();
}

size_t Scheduler::getAgentConnectionCount() const
{
    Utils::RankedRWLock::ReadGuard lock(agentConnectionsLock);
    return agentConnections.size();
}
} // namespace Quarn::Scheduler
