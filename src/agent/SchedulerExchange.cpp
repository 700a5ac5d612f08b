// The exchange with the scheduler: what the status client offers and
// reports, and what the scheduled-jobs client brings back.

#include "agent/SchedulerExchange.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/JobItemWalk.h"
#include "agent/JobListLock.h"
#include "utils/Build/JobItemState.h"
#include "utils/LockOrder.h"
#include "utils/LockedField.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <algorithm>
#include <map>
#include <utility>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

namespace
{
// Jobs of each kind that travel in one status message.
constexpr size_t kMaxJobsPerStatus = 100;
// Decisions on jobs no longer here kept for the next status; beyond them the
// scheduler's own bound frees their slots.
constexpr size_t kMaxAssignmentsNotTaken = 1000;

// An empty key counts as this agent, so a job without an initiating or assigned agent is treated
// as its own.
bool isOwnOrNobodys(const Utils::AgentIdentifier& agent, const std::string& ownKey)
{
    return agent.getKey().empty() || agent.getKey() == ownKey;
}

void countInto(BuildStageStats& group, BuildStatus status)
{
    // Every item counts toward the total. Statuses other than the four listed add nothing else.
    group.incrementTotal();
    switch (status)
    {
    case Pending:
        group.incrementPending();
        break;
    case Running:
        group.incrementRunning();
        break;
    case Succeeded:
        group.incrementSucceeded();
        break;
    case Failed:
        group.incrementFailed();
        break;
    default:
        break;
    }
}

// Calls `decide` for the local items matching each item of the scheduler's copy,
// chain by chain, until it returns true for one of a chain.
template <typename Decide>
void walkSchedulerChains(const BuildJob& local, const BuildJob& copy, Decide decide)
{
    // Walks the scheduler's copy, which may hold only some items. Items missing locally are passed
    // over, and a true decision moves on to the next chain, so at most one item per chain is
    // taken.
    visitJobItems(copy,
                  [&local, &decide](const BuildJobItemPtr& theirs)
                  {
                      const BuildJobItemPtr ours = findBuildJobItem(local, theirs->getUuid());
                      return ours && decide(ours, theirs) ? ItemWalk::NextChain : ItemWalk::Continue;
                  });
}
} // namespace

SchedulerExchange::SchedulerExchange(Builder& owner) : builder(owner) {}

// Under the shared list lock, each chain's first fitting item decides the job. It is offered when
// it is pending, unscheduled, the job is this agent's own and unassigned, and there is room.
// Otherwise it is reported when its cancellation awaits a report. Otherwise it is counted in the
// stats, and the walk goes past only Succeeded items. Both maps are keyed by job, so one job with
// several chains appears once per map, and can appear in both.
void SchedulerExchange::collectJobsForScheduler(BuildJobMap& forScheduling, BuildJobMap& forCancelling,
                                                BuildQueueStats& stats)
{
    const std::string ownKey = builder.getContext().thisAgent().getKey();
    const JobListLock list = builder.lockJobList(JobListLock::Shared);
    for (const auto& entry : list.jobs)
    {
        const std::string& key = entry.first;
        const BuildJobPtr& job = entry.second;
        const bool ownJob = isOwnOrNobodys(job->getInitiatingAgent(), ownKey);
        const bool unassigned = job->getAssignedAgent().getKey().empty();
        visitJobItems(*job,
                      [&](const BuildJobItemPtr& item)
                      {
                          const BuildStatus status = item->getBuildStatus();
                          const SchedulingStatus scheduling = item->getSchedulingStatus();
                          if (forScheduling.size() < kMaxJobsPerStatus && status == Pending &&
                              scheduling == Unscheduled && ownJob && unassigned)
                          {
                              forScheduling[key] = job;
                              return ItemWalk::NextChain;
                          }
                          if (forCancelling.size() < kMaxJobsPerStatus &&
                              JobItemState::awaitsCancellationReport(*item) && ownJob)
                          {
                              forCancelling[key] = job;
                              return ItemWalk::NextChain;
                          }
                          addItemToQueueStats(*job, item, stats);
                          return status == Succeeded ? ItemWalk::Continue : ItemWalk::NextChain;
                      });
    }
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(placementsLock);
        // Added up to the same cap of 100. emplace keeps an entry already collected under the same
        // key.
        for (const BuildJobMap* reported : {&list.cancellationsToReport, &std::as_const(assignmentsNotTaken)})
            for (const auto& [key, job] : *reported)
            {
                if (forCancelling.size() >= kMaxJobsPerStatus)
                    break;
                forCancelling.emplace(key, job);
            }
    }
    // The whole snapshot is replaced, and getBuildQueueStats reads it.
    Utils::RankedRWLock::WriteGuard statsGuard(queueStatsLock);
    queueStats = stats;
}

void SchedulerExchange::addItemToQueueStats(const BuildJob& job, const BuildJobItemPtr& item,
                                            BuildQueueStats& stats)
{
    const std::string ownKey = builder.getContext().thisAgent().getKey();
    const BuildStatus status = item->getBuildStatus();
    // Local and from-remote buckets count only when the initiating or assigned key is this
    // agent's. The core stats count every item.
    switch (item->getSchedulingStatus())
    {
    case Unscheduled:
        stats.incrementUnscheduled();
        break;
    case NotifiedSchedulerWaiting:
        stats.incrementNotifiedSchedulerWaiting();
        break;
    case ScheduledToLocalAgent:
        if (job.getInitiatingAgent().getKey() == ownKey)
            countInto(stats.getScheduledToLocalAgentStats(), status);
        break;
    case ScheduledToRemoteAgent:
        countInto(stats.getScheduledToRemoteAgentStats(), status);
        break;
    case ScheduledFromRemoteAgent:
        if (job.getAssignedAgent().getKey() == ownKey)
            countInto(stats.getScheduledFromRemoteAgentStats(), status);
        break;
    default:
        break;
    }
    countInto(stats.getCoreStats(), status);
    if (isPreProcessing(item))
        countInto(stats.getPreProcessingStats(), status);
    else if (asCompileItem(item))
        countInto(stats.getCompilingStats(), status);
}

BuildQueueStats SchedulerExchange::getBuildQueueStats()
{
    return Utils::readLocked(queueStatsLock, queueStats);
}

// With flag true, each chain's first compile item that accepts Offer is marked, and its offer time
// is recorded for undecidedOffers. With flag false, BuildHere to this agent is applied instead,
// and no time is recorded. Every item of one call shares the same `now`.
void SchedulerExchange::markJobsNotifiedToScheduler(bool flag, const BuildJobMap& offered)
{
    const Poco::Timestamp now;
    for (const auto& entry : offered)
    {
        const BuildJobPtr& job = entry.second;
        visitJobItems(*job,
                      [this, flag, &job, &now](const BuildJobItemPtr& item)
                      {
                          if (!asCompileItem(item))
                              return ItemWalk::Continue;
                          const JobItemChange change =
                              flag ? JobItemChange::of(JobItemEvent::Offer)
                                   : JobItemChange::toAgent(JobItemEvent::BuildHere,
                                                            builder.getContext().thisAgent());
                          if (!JobItemState::apply(*item, job.get(), change))
                              return ItemWalk::Continue;
                          if (flag)
                          {
                              LockOrder lockOrder(LockOrder::Leaf);
                              Poco::FastMutex::ScopedLock lock(placementsLock);
                              offeredAt[item->getUuid()] = now;
                          }
                          return ItemWalk::NextChain;
                      });
    }
}

// Withdraws the first compile item per chain that the state machine lets go back.
void SchedulerExchange::unmarkJobsNotifiedToScheduler(const BuildJobMap& offered)
{
    for (const auto& entry : offered)
    {
        const BuildJobPtr& job = entry.second;
        visitJobItems(*job,
                      [&job](const BuildJobItemPtr& item)
                      {
                          if (!asCompileItem(item) ||
                              !JobItemState::apply(*item, job.get(), JobItemEvent::Withdraw))
                              return ItemWalk::Continue;
                          return ItemWalk::NextChain;
                      });
    }
}

// The visitor runs while the shared list lock is held. Only pending items of this agent's own jobs
// that wait on the scheduler are passed to it.
void SchedulerExchange::visitOwnOffers(const std::function<void(BuildJob&, const BuildJobItemPtr&)>& visit)
{
    const std::string ownKey = builder.getContext().thisAgent().getKey();
    const JobListLock list = builder.lockJobList(JobListLock::Shared);
    for (const auto& entry : list.jobs)
    {
        const BuildJobPtr& job = entry.second;
        if (!isOwnOrNobodys(job->getInitiatingAgent(), ownKey))
            continue;
        visitJobItems(*job,
                      [&visit, &job](const BuildJobItemPtr& item)
                      {
                          if (item->getBuildStatus() == Pending &&
                              item->getSchedulingStatus() == NotifiedSchedulerWaiting)
                              visit(*job, item);
                      });
    }
}

void SchedulerExchange::withdrawOffersFromScheduler()
{
    bool withdrawn = false;
    visitOwnOffers(
        [&withdrawn](BuildJob& job, const BuildJobItemPtr& item)
        {
            // A decision that came since the look is kept: the event checks again.
            withdrawn |= JobItemState::apply(*item, &job, JobItemEvent::Withdraw);
        });
    // Broadcasts only when at least one withdraw was applied.
    if (withdrawn)
        builder.broadcastBuildJobsUpdated();
}

bool SchedulerExchange::hasOffersWaitingOnScheduler()
{
    bool waiting = false;
    visitOwnOffers([&waiting](BuildJob&, const BuildJobItemPtr&) { waiting = true; });
    return waiting;
}

// Applies BuildHere to every item that accepts it. With forAbsence, the compile items among them
// are recorded so that returnJobsKeptForSchedulerAbsence can give them back.
bool SchedulerExchange::scheduleHere(BuildJob& job, bool forAbsence)
{
    bool scheduled = false;
    const JobItemChange here =
        JobItemChange::toAgent(JobItemEvent::BuildHere, builder.getContext().thisAgent());
    visitJobItems(job,
                  [this, &scheduled, &job, &here, forAbsence](const BuildJobItemPtr& item)
                  {
                      if (!JobItemState::apply(*item, &job, here))
                          return;
                      scheduled = true;
                      if (!asCompileItem(item) || !forAbsence)
                          return;
                      LockOrder lockOrder(LockOrder::Leaf);
                      Poco::FastMutex::ScopedLock lock(placementsLock);
                      keptForAbsence.insert(item->getUuid());
                  });
    return scheduled;
}

bool SchedulerExchange::takeOfferHere(BuildJob& job)
{
    if (!scheduleHere(job, false))
        return false;
    // What the scheduler learns: the offer is withdrawn, the job placed nowhere.
    const BuildJobPtr copy = JobItemState::notTakenCopy(job);
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(placementsLock);
    if (assignmentsNotTaken.size() < kMaxAssignmentsNotTaken)
        assignmentsNotTaken[getBuildJobKey(*copy)] = copy;
    return true;
}

// Counts pending compile items already placed here. It also collects this agent's offers whose
// recorded offer time is older than `bound`, ordered oldest first. An offer without a recorded
// time is never collected. Free slots are the empty ones, capped at the slot count, less those
// waiting here. Example: 4 empty slots, 1 waiting here and 5 undecided give room 3 and the 3
// oldest.
std::vector<BuildJobPtr> SchedulerExchange::undecidedOffers(const JobListLock& list,
                                                            const Poco::Timespan& bound, size_t& room)
{
    const std::string ownKey = builder.getContext().thisAgent().getKey();
    std::multimap<Poco::Timestamp, BuildJobPtr> undecided;
    size_t waitingHere = 0;
    for (const auto& entry : list.jobs)
    {
        const BuildJobPtr& job = entry.second;
        const bool own = isOwnOrNobodys(job->getInitiatingAgent(), ownKey);
        visitJobItems(*job,
                      [&](const BuildJobItemPtr& item)
                      {
                          if (!asCompileItem(item) || item->getBuildStatus() != Pending)
                              return;
                          const SchedulingStatus scheduling = item->getSchedulingStatus();
                          if (scheduling == ScheduledToLocalAgent || scheduling == ScheduledFromRemoteAgent)
                              ++waitingHere;
                          if (!own || scheduling != NotifiedSchedulerWaiting)
                              return;
                          LockOrder lockOrder(LockOrder::Leaf);
                          Poco::FastMutex::ScopedLock lock(placementsLock);
                          const auto offered = offeredAt.find(item->getUuid());
                          if (offered != offeredAt.end() &&
                              offered->second.isElapsed(bound.totalMicroseconds()))
                              undecided.emplace(offered->second, job);
                      });
    }
    size_t free = 0;
    for (const BuildSlotPtr& slot : builder.getBuildSlots(false))
        free += slot && slot->getBuildJobUuid().empty() ? 1 : 0;
    free = std::min<size_t>(free, builder.getNumberOfBuildSlots());
    room = free > waitingHere ? free - waitingHere : 0;
    std::vector<BuildJobPtr> oldestFirst;
    for (const auto& [offered, job] : undecided)
        if (oldestFirst.size() < room)
            oldestFirst.push_back(job);
    return oldestFirst;
}

// A silent scheduler gets the offers kept for its absence. An answering one is told they were
// withdrawn. The log and the broadcast come only after something was taken, with the list lock
// released.
bool SchedulerExchange::buildUndecidedOffersHere(const Poco::Timespan& bound, bool schedulerSilent)
{
    size_t taken = 0;
    size_t room = 0;
    {
        const JobListLock list = builder.lockJobList(JobListLock::Shared);
        for (const BuildJobPtr& job : undecidedOffers(list, bound, room))
            if (schedulerSilent ? scheduleHere(*job, true) : takeOfferHere(*job))
                ++taken;
    }
    if (taken == 0)
        return false;
    QUARN_LOG_INFO(Texts::OFFERS_UNDECIDED, static_cast<unsigned>(taken),
                   static_cast<double>(bound.totalMilliseconds()) / 1000.0);
    builder.broadcastBuildJobsUpdated();
    return true;
}

bool SchedulerExchange::returnJobsKeptForSchedulerAbsence()
{
    std::set<std::string> kept;
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(placementsLock);
        // Swapped out, so each kept item is handled once. Items that no longer accept
        // ReturnToScheduler, such as started ones, are dropped from tracking.
        kept.swap(keptForAbsence);
    }
    if (kept.empty())
        return false;
    bool returned = false;
    {
        // Under the write lock: no dispatch pass starts an item as it goes back.
        const JobListLock list = builder.lockJobList(JobListLock::Exclusive);
        for (const auto& entry : list.jobs)
        {
            const BuildJobPtr& job = entry.second;
            visitJobItems(*job,
                          [this, &kept, &returned, &job](const BuildJobItemPtr& item)
                          {
                              if (kept.count(item->getUuid()) == 0 ||
                                  !JobItemState::apply(*item, job.get(), JobItemEvent::ReturnToScheduler))
                                  return;
                              // A returned item gives up the slot it held here.
                              builder.releaseBuildSlot(job->getUuid(), item->getUuid());
                              returned = true;
                          });
        }
    }
    if (returned)
        builder.broadcastBuildJobsUpdated();
    return returned;
}

bool SchedulerExchange::buildOwnJobsWithoutScheduler()
{
    // With no scheduler, cancellations waiting for a report end in history at once. This agent's
    // jobs not assigned to another agent are scheduled here. The true result tells the caller that
    // something was done.
    const std::string ownKey = builder.getContext().thisAgent().getKey();
    BuildJobMap cancelled;
    bool scheduled = false;
    {
        const JobListLock list = builder.lockJobList(JobListLock::Shared);
        for (const auto& [key, job] : list.cancellationsToReport)
            addBuildJobToMap(cancelled, job);
        for (const auto& [key, job] : list.jobs)
        {
            if (!isOwnOrNobodys(job->getInitiatingAgent(), ownKey))
                continue;
            bool toBeReported = false;
            visitJobItems(*job, [&toBeReported](const BuildJobItemPtr& item)
                          { toBeReported |= JobItemState::awaitsCancellationReport(*item); });
            if (toBeReported)
                addBuildJobToMap(cancelled, job);
            else if (isOwnOrNobodys(job->getAssignedAgent(), ownKey))
                scheduled |= scheduleHere(*job);
        }
    }
    // No scheduler will hear of these cancellations: they end here.
    if (!cancelled.empty())
        builder.moveCancellingJobsToHistory(true, cancelled);
    if (scheduled)
        builder.broadcastBuildJobsUpdated();
    return scheduled || !cancelled.empty();
}

// A decision on a local job is applied to it. A decision on a job missing here but initiated by
// this agent is kept as not taken, as a cancelled copy, so the scheduler frees its slot. Other
// missing jobs and null copies are ignored.
void SchedulerExchange::assignScheduledJobs(const BuildJobMap& scheduled)
{
    BuildJobMap notHere;
    {
        const JobListLock list = builder.lockJobList(JobListLock::Shared);
        for (const auto& [key, copy] : scheduled)
        {
            if (!copy)
                continue;
            const BuildJobPtr local = findBuildJobInMap(list.jobs, copy->getUuid());
            if (local)
                assignScheduledJob(local, copy);
            else if (copy->getInitiatingAgent().getKey() == builder.getContext().thisAgent().getKey())
                notHere.emplace(key, copy);
        }
    }
    if (notHere.empty())
        return;
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(placementsLock);
        for (const auto& [key, copy] : notHere)
        {
            if (assignmentsNotTaken.size() >= kMaxAssignmentsNotTaken)
                break;
            // The name comes back from the scheduler: logged as another peer's name is.
            QUARN_LOG_DEBUG(Texts::ASSIGNMENT_NOT_TAKEN,
                            Utils::escapedForLog(copy->getCppFile(), Texts::LOGGED_NAME_BYTES));
            // What the scheduler learns: this agent builds none of it.
            assignmentsNotTaken[key] = JobItemState::cancelledCopy(*copy);
        }
    }
    // Wakes the status worker, so the not-taken copies go out with the next status.
    builder.broadcastBuildJobsUpdated();
}

void SchedulerExchange::giveBackDecision(const BuildJob& job, const BuildJobItemPtr& item)
{
    const std::string assigned = job.getAssignedAgent().getKey();
    // Only a decision that placed the job on another agent is given back.
    if (assigned.empty() || assigned == builder.getContext().thisAgent().getKey())
        return;
    // A copy of the job that holds only the item, as the scheduler's own
    // decisions do; the job itself goes on here.
    const BuildJobPtr copy = JobItemState::cancelledCopy(job, item.get());
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(placementsLock);
        // When the set is full, the decision is dropped without a log or broadcast.
        if (assignmentsNotTaken.size() >= kMaxAssignmentsNotTaken)
            return;
        assignmentsNotTaken[getBuildJobKey(*copy)] = copy;
    }
    QUARN_LOG_DEBUG(Texts::DECISION_GIVEN_BACK, Utils::escapedForLog(job.getCppFile()),
                    Utils::escapedForLog(job.getAssignedAgent().getHostname()));
    builder.broadcastBuildJobsUpdated();
}

void SchedulerExchange::noteServedFromCache(const BuildJob& job, const BuildJobItemPtr& item)
{
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(placementsLock);
        // Only items the scheduler placed here are reported, and the erase makes that happen once
        // per item. The copy is built between the two locked blocks.
        if (placedByScheduler.erase(item->getUuid()) == 0)
            return;
    }
    // What the scheduler learns: nothing of the job holds a slot here.
    const BuildJobPtr copy = JobItemState::cancelledCopy(job);
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock lock(placementsLock);
        if (assignmentsNotTaken.size() < kMaxAssignmentsNotTaken)
            assignmentsNotTaken[getBuildJobKey(*copy)] = copy;
    }
    builder.broadcastBuildJobsUpdated();
}

void SchedulerExchange::assignScheduledJob(const BuildJobPtr& local, const BuildJobPtr& copy)
{
    // The assignment carries the scheduler's agent and its scheduling status. Accepted items are
    // recorded in placedByScheduler, which noteServedFromCache checks. Each accepted item
    // broadcasts.
    walkSchedulerChains(*local, *copy,
                        [&](const BuildJobItemPtr& ours, const BuildJobItemPtr& theirs)
                        {
                            // A decision on an offer withdrawn, cancelled or built here
                            // meanwhile is not taken.
                            if (!asCompileItem(ours) ||
                                !JobItemState::apply(*ours, local.get(),
                                                     JobItemChange::assign(copy->getAssignedAgent(),
                                                                           theirs->getSchedulingStatus())))
                                return false;
                            {
                                LockOrder lockOrder(LockOrder::Leaf);
                                Poco::FastMutex::ScopedLock lock(placementsLock);
                                placedByScheduler.insert(ours->getUuid());
                            }
                            QUARN_LOG_INFO(Texts::SCHEDULER_ASSIGNED,
                                           Utils::escapedForLog(copy->getAssignedAgent().getHostname()),
                                           Utils::escapedForLog(ours->getName()));
                            builder.broadcastBuildJobsUpdated();
                            return true;
                        });
}

void SchedulerExchange::cancelScheduledJobs(const BuildJobMap& cancelling)
{
    const JobListLock list = builder.lockJobList(JobListLock::Shared);
    for (const auto& [key, copy] : cancelling)
    {
        const BuildJobPtr local = findBuildJobInMap(list.jobs, copy->getUuid());
        if (!local)
            continue;
        // Decisions for jobs missing here are skipped. Per chain, only the first compile item
        // marked Cancelling or Cancelled that accepts SchedulerCancel is cancelled.
        walkSchedulerChains(*local, *copy,
                            [&](const BuildJobItemPtr& ours, const BuildJobItemPtr& theirs)
                            {
                                // Only a cancellation is taken from the scheduler's copy.
                                const BuildStatus asked = theirs->getBuildStatus();
                                if ((asked != Cancelling && asked != Cancelled) || !asCompileItem(ours) ||
                                    !JobItemState::apply(*ours, local.get(), JobItemEvent::SchedulerCancel))
                                    return false;
                                QUARN_LOG_INFO(
                                    Texts::SCHEDULER_CANCELLED, Utils::escapedForLog(ours->getName()),
                                    Utils::escapedForLog(local->getInitiatingAgent().getHostname()));
                                builder.broadcastBuildJobsUpdated();
                                return true;
                            });
    }
}

void SchedulerExchange::forgetItem(const std::string& itemUuid)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(placementsLock);
    // Removes the item from all three per-item records, the same three that countItemRecords adds
    // up.
    keptForAbsence.erase(itemUuid);
    placedByScheduler.erase(itemUuid);
    offeredAt.erase(itemUuid);
}

size_t SchedulerExchange::countItemRecords()
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(placementsLock);
    return keptForAbsence.size() + placedByScheduler.size() + offeredAt.size();
}

bool SchedulerExchange::forgetReportedNotTaken(const BuildJob& job)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(placementsLock);
    auto notTaken = assignmentsNotTaken.find(getBuildJobKey(job));
    // Compares object identity, so a newer copy stored under the same key is not removed.
    if (notTaken == assignmentsNotTaken.end() || notTaken->second.get() != &job)
        return false;
    assignmentsNotTaken.erase(notTaken);
    return true;
}

void SchedulerExchange::forgetAssignmentsNotTaken()
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(placementsLock);
    assignmentsNotTaken.clear();
}
} // namespace Quarn::Agent
