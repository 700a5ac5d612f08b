// The scheduler's three job queues, the timer, and putting back the jobs of an
// agent that leaves.

#include "scheduler/Scheduler.h"
#include "scheduler/SchedulerTexts.h"
#include "utils/Build/BuildJobItemWalk.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <exception>

namespace Quarn::Scheduler
{
using Utils::Build::BuildJobItemPtr;
using Utils::Build::BuildJobMap;
using Utils::Build::BuildJobPtr;

// Adds the whole batch under one write lock, so no reader of the scheduling queue sees only part
// of it.
void Scheduler::addBuildJobsForScheduling(const BuildJobMap& jobs)
{
    Utils::RankedRWLock::WriteGuard lock(schedulingQueueLock);
    for (const auto& [key, job] : jobs)
        Utils::Build::addBuildJobToMap(schedulingQueue, job);
}

void Scheduler::addBuildJobForScheduling(const BuildJobPtr& job)
{
    Utils::RankedRWLock::WriteGuard lock(schedulingQueueLock);
    Utils::Build::addBuildJobToMap(schedulingQueue, job);
}

// Requeues only jobs whose initiating agent is registered and online, and skips null entries.
// agentsLock is taken inside the scheduling queue's write lock for each job.
void Scheduler::addJobsOfOnlineAgents(const BuildJobMap& jobs)
{
    Utils::RankedRWLock::WriteGuard lock(schedulingQueueLock);
    for (const auto& [key, job] : jobs)
        if (job && hasOnlineRecord(job->getInitiatingAgent().getKey()))
            Utils::Build::addBuildJobToMap(schedulingQueue, job);
}

// Same filter as above, but it goes through putInScheduledQueue, so the per-agent index stays in
// step with the scheduled queue.
void Scheduler::addToScheduledQueue(const BuildJobMap& jobs)
{
    Utils::RankedRWLock::WriteGuard lock(scheduledQueueLock);
    for (const auto& [key, job] : jobs)
        if (job && hasOnlineRecord(job->getInitiatingAgent().getKey()))
            putInScheduledQueue(job);
}

// An unknown uuid and a registered but offline agent both give false.
bool Scheduler::hasOnlineRecord(const std::string& uuid) const
{
    Utils::RankedRWLock::ReadGuard lock(agentsLock);
    const Utils::AgentPtr agent = Utils::findAgentInMap(agents, uuid);
    return agent && agent->isOnline();
}

// The scheduling and scheduled queues are matched on the initiating agent, the cancelling queue on
// the assigned agent.
void Scheduler::dropJobsOfDepartedAgent(const Utils::Agent& agent)
{
    const std::string uuid = Utils::getAgentUuid(agent);
    dropJobsOf(schedulingQueue, schedulingQueueLock, uuid, true, Texts::SCHEDULING_QUEUE);
    dropJobsOf(scheduledQueue, scheduledQueueLock, uuid, true, Texts::SCHEDULED_QUEUE);
    dropJobsOf(cancellingQueue, cancellingQueueLock, uuid, false, Texts::CANCELLING_QUEUE);
}

void Scheduler::dropJobsOf(BuildJobMap& queue, Utils::RankedRWLock& lock, const std::string& uuid,
                           bool byInitiatingAgent, const char* queueName)
{
    Utils::RankedRWLock::WriteGuard guard(lock);
    // Re-checked under the queue's write lock: an agent that is online again keeps its jobs.
    if (hasOnlineRecord(uuid))
        return;
    // The erase helpers leave position on the next entry, so the loop advances by hand only past
    // entries it keeps.
    for (auto position = queue.begin(); position != queue.end();)
    {
        const BuildJobPtr job = position->second;
        const Utils::AgentIdentifier owner =
            byInitiatingAgent ? job->getInitiatingAgent() : job->getAssignedAgent();
        if (owner.getKey() != uuid)
        {
            ++position;
            continue;
        }
        QUARN_LOG_DEBUG(Texts::REMOVED_FROM_QUEUE, Utils::escapedForLog(job->getCppFile()),
                        Utils::escapedForLog(job->getInitiatingAgent().getHostname()),
                        std::string(queueName));
        // Scheduled jobs go through eraseFromScheduledQueue, so their entry also leaves the
        // by-agent index.
        if (&queue == &scheduledQueue)
            eraseFromScheduledQueue(position);
        else
            Utils::Build::eraseBuildJobMapEntry(queue, position);
    }
}

// Keeps scheduledQueue and scheduledByInitiatingAgent in step. An older job under the same key is
// first erased from both, because emplace would not replace it. Every caller shown here holds
// scheduledQueueLock.
void Scheduler::putInScheduledQueue(const BuildJobPtr& job)
{
    if (!job)
        return;
    const std::string key = Utils::Build::getBuildJobKey(*job);
    auto held = scheduledQueue.find(key);
    if (held != scheduledQueue.end())
        eraseFromScheduledQueue(held);
    scheduledQueue.emplace(key, job);
    scheduledByInitiatingAgent[job->getInitiatingAgent().getKey()].emplace(key, job);
}

// The index entry is removed first, while position still refers to it. An agent's index is dropped
// once empty, so collectJobsFor takes its empty-map path for that agent.
void Scheduler::eraseFromScheduledQueue(BuildJobMap::iterator& position)
{
    auto agentJobs = scheduledByInitiatingAgent.find(position->second->getInitiatingAgent().getKey());
    if (agentJobs != scheduledByInitiatingAgent.end())
    {
        agentJobs->second.erase(position->first);
        if (agentJobs->second.empty())
            scheduledByInitiatingAgent.erase(agentJobs);
    }
    Utils::Build::eraseBuildJobMapEntry(scheduledQueue, position);
}

// Sums busy slots and finds the smallest pending load of any agent, counting jobs scheduled to it
// locally and from remote agents. Each agent under primingMaxJobs adds its gap to primable: with
// primingMaxJobs 10 and loads 3 and 12, the first adds 7 and the second nothing.
void Scheduler::getClusterSlotStats(Poco::UInt32& free, Poco::UInt32& busy, Poco::UInt32& minQueued,
                                    Poco::UInt32& primable)
{
    // minQueued stays 99999 when no agent is registered.
    minQueued = 99999;
    busy = 0;
    {
        Utils::RankedRWLock::ReadGuard lock(agentsLock);
        for (const auto& [uuid, agent] : agents)
        {
            const Utils::Build::BuildQueueStats stats = agent->getBuildQueueStats();
            Poco::UInt32 load = stats.getScheduledToLocalAgentStats().getPending() +
                                stats.getScheduledFromRemoteAgentStats().getPending();
            if (load < minQueued)
                minQueued = load;
            if (load < primingMaxJobs)
                primable += primingMaxJobs - load;
            busy += agent->getNumBusyBuildSlots();
        }
    }
    const Poco::UInt32 total = getClusterSlotCount();
    // The floor keeps the unsigned subtraction from wrapping when busy exceeds the slot count.
    free = total > busy ? total - busy : 0;
}

void Scheduler::onTimer(Poco::Timer&)
{
    if (stopping.load())
        return;
    try
    {
        Poco::Timestamp now;
        // Poco::Timestamp differences are in microseconds, so offline agents are checked at most
        // once a second, while jobs are scheduled on every tick.
        if (now - lastOfflineCheck >= 1000000)
        {
            checkForOfflineAgents();
            // Moves only after a check that did not throw, so a failing check is retried on the
            // next tick.
            lastOfflineCheck = now;
        }
        if (stopping.load())
            return;
        scheduleQueuedJobs();
        if (stopping.load())
            return;
    }
    catch (...)
    {
        QUARN_LOG_CURRENT_EXCEPTION({Texts::TIMER_ERROR, Texts::TIMER_STD_ERROR, Texts::TIMER_UNKNOWN_ERROR});
    }
    // POCO's timer runs the callback on one thread, so runs never overlap; it is
    // not restarted from here, since a restart racing with stop would keep the
    // timer alive and stop waiting for it forever.
}

bool Scheduler::getScheduledJobs(Utils::Messages::MsgGetScheduledJobs& request,
                                 Utils::Messages::MsgGetScheduledJobsResponse& response,
                                 BuildJobMap& deliveredScheduled, BuildJobMap& deliveredCancelling,
                                 const Utils::AgentPtr& expected)
{
    const std::string key = request.getAgentIdentifier().getKey();
    Utils::AgentPtr agent = findAgent(key);
    // When expected is set, it must be the very object the registry holds for the key; otherwise
    // status 1 is set and the response gets no jobs.
    if (!agent || (expected && agent != expected))
    {
        QUARN_LOG_INFO(Texts::SCHEDULED_JOBS_NOT_REGISTERED, Utils::escapedForLog(key));
        response.setStatus(1, Texts::AGENT_NOT_REGISTERED);
        return false;
    }
    QUARN_LOG_TRACE(Texts::SENDING_SCHEDULED_JOBS, Utils::escapedForLog(key));
    BuildJobMap scheduled;
    BuildJobMap cancelling;
    getScheduledJobsForAgent(key, scheduled, deliveredScheduled);
    getCancellingJobsForAgent(key, cancelling, deliveredCancelling);
    response.setScheduledBuildJobs(scheduled);
    response.setCancellingBuildJobs(cancelling);
    return true;
}

// For the scheduled queue matched by initiating agent, only that agent's index is read instead of
// the whole queue; an agent without an index reads an empty static map. jobs receives copies for
// the reply, and held receives the queue's own pointers, which removeDelivered compares later.
void Scheduler::collectJobsFor(const BuildJobMap& queue, Utils::RankedRWLock& lock,
                               const std::string& agentKey, bool byInitiatingAgent, BuildJobMap& jobs,
                               BuildJobMap& held)
{
    Utils::RankedRWLock::ReadGuard guard(lock);
    const BuildJobMap* candidates = &queue;
    if (&queue == &scheduledQueue && byInitiatingAgent)
    {
        static const BuildJobMap none;
        auto agentJobs = scheduledByInitiatingAgent.find(agentKey);
        candidates = agentJobs == scheduledByInitiatingAgent.end() ? &none : &agentJobs->second;
    }
    for (const auto& [key, job] : *candidates)
    {
        const std::string jobAgentKey =
            byInitiatingAgent ? job->getInitiatingAgent().getKey() : job->getAssignedAgent().getKey();
        // Needed for the full scans of the cancelling queue; on the index it repeats the index's
        // own grouping.
        if (jobAgentKey != agentKey)
            continue;
        if (byInitiatingAgent)
            QUARN_LOG_DEBUG(Texts::NOTIFYING_AGENT_TO_USE,
                            Utils::escapedForLog(job->getInitiatingAgent().getHostname()),
                            Utils::escapedForLog(job->getAssignedAgent().getHostname()),
                            Utils::escapedForLog(job->getCppFile()));
        else
            QUARN_LOG_DEBUG(Texts::NOTIFYING_AGENT_TO_CANCEL,
                            Utils::escapedForLog(job->getAssignedAgent().getHostname()),
                            Utils::escapedForLog(job->getCppFile()));
        // The copy is made while the queue's lock keeps the timer from changing the job.
        jobs[key] = std::make_shared<Utils::Build::BuildJob>(*job);
        held[key] = job;
    }
}

void Scheduler::getScheduledJobsForAgent(const std::string& agentKey, BuildJobMap& jobs, BuildJobMap& held)
{
    collectJobsFor(scheduledQueue, scheduledQueueLock, agentKey, true, jobs, held);
}

void Scheduler::getCancellingJobsForAgent(const std::string& agentKey, BuildJobMap& jobs, BuildJobMap& held)
{
    collectJobsFor(cancellingQueue, cancellingQueueLock, agentKey, false, jobs, held);
}

// With sameJobOnly, an entry goes only if it is still the delivered object, so a job stored again
// under the key survives; without it, any job under the key goes. Keys not in the queue are
// ignored.
void Scheduler::removeFromQueue(BuildJobMap& queue, Utils::RankedRWLock& lock, const BuildJobMap& jobs,
                                const char* queueName, bool sameJobOnly)
{
    Utils::RankedRWLock::WriteGuard guard(lock);
    for (const auto& [key, job] : jobs)
    {
        auto found = queue.find(key);
        if (found == queue.end() || (sameJobOnly && found->second != job))
            continue;
        QUARN_LOG_DEBUG(Texts::REMOVED_FROM_QUEUE, Utils::escapedForLog(job->getCppFile()),
                        Utils::escapedForLog(job->getInitiatingAgent().getHostname()),
                        std::string(queueName));
        if (&queue == &scheduledQueue)
            eraseFromScheduledQueue(found);
        else
            queue.erase(found);
    }
}

void Scheduler::removeFromScheduledQueue(const BuildJobMap& jobs)
{
    removeFromQueue(scheduledQueue, scheduledQueueLock, jobs, Texts::SCHEDULED_QUEUE, false);
}

void Scheduler::removeDelivered(const BuildJobMap& scheduled, const BuildJobMap& cancelling)
{
    removeFromQueue(scheduledQueue, scheduledQueueLock, scheduled, Texts::SCHEDULED_QUEUE, true);
    removeFromQueue(cancellingQueue, cancellingQueueLock, cancelling, Texts::CANCELLING_QUEUE, true);
}

void Scheduler::removeFromSchedulingQueue(const BuildJobMap& jobs)
{
    removeFromQueue(schedulingQueue, schedulingQueueLock, jobs, Texts::SCHEDULING_QUEUE, false);
}

void Scheduler::removeFromCancellingQueue(const BuildJobMap& jobs)
{
    removeFromQueue(cancellingQueue, cancellingQueueLock, jobs, Texts::CANCELLING_QUEUE, false);
}

// Releases every scheduled job assigned to this agent: the assignment is cleared and its pending
// items are reset to Unscheduled. A job with no item changed stays in the scheduled queue without
// an agent. A changed job leaves the queue and, unless this agent initiated it, is requeued after
// scheduledQueueLock is released, so the scheduling queue's lock is never taken inside it.
void Scheduler::unscheduleAgentJobs(const Utils::Agent& agent)
{
    const std::string agentKey = Utils::getAgentUuid(agent);
    BuildJobMap requeue;
    bool anyChanged = false;
    {
        Utils::RankedRWLock::WriteGuard lock(scheduledQueueLock);
        for (auto position = scheduledQueue.begin(); position != scheduledQueue.end();)
        {
            BuildJobPtr job = position->second;
            if (job->getAssignedAgent().getKey() != agentKey)
            {
                ++position;
                continue;
            }
            QUARN_LOG_WARNING(Texts::UNSCHEDULING_JOB, Utils::escapedForLog(job->getCppFile()),
                              Utils::escapedForLog(job->getAssignedAgent().getHostname()));
            job->setAssignedAgent(Utils::AgentIdentifier());
            bool changed = false;
            Utils::Build::visitJobItems(*job,
                                        [&changed](const BuildJobItemPtr& item)
                                        {
                                            // Only items still Pending and not already Unscheduled
                                            // count as a change.
                                            if (item->getBuildStatus() == Utils::Build::Pending &&
                                                item->getSchedulingStatus() != Utils::Build::Unscheduled)
                                            {
                                                item->setSchedulingStatus(Utils::Build::Unscheduled);
                                                changed = true;
                                            }
                                            return Utils::Build::continueIfSucceeded(*item);
                                        });
            if (!changed)
            {
                ++position;
                continue;
            }
            anyChanged = true;
            if (job->getInitiatingAgent().getKey() != agentKey)
                requeue[position->first] = job;
            eraseFromScheduledQueue(position);
        }
    }
    // A job whose own agent left as well has nobody left to take its result.
    addJobsOfOnlineAgents(requeue);
    // Long-polls are woken only when some job changed, so they re-read the queues.
    if (anyChanged)
        scheduledJobsWaiters.broadcast();
}

// Each length is a snapshot taken under a read lock and can change as soon as the lock is
// released.
size_t Scheduler::getSchedulingQueueLength() const
{
    Utils::RankedRWLock::ReadGuard lock(schedulingQueueLock);
    return schedulingQueue.size();
}

size_t Scheduler::getScheduledQueueLength() const
{
    Utils::RankedRWLock::ReadGuard lock(scheduledQueueLock);
    return scheduledQueue.size();
}

size_t Scheduler::getCancellingQueueLength() const
{
    Utils::RankedRWLock::ReadGuard lock(cancellingQueueLock);
    return cancellingQueue.size();
}
} // namespace Quarn::Scheduler
