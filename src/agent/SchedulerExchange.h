#pragma once

// This agent's exchange with the scheduler over the jobs of its list: the
// offers of its own jobs' items and their withdrawal, the scheduler's
// decisions on them and its cancellations of jobs this agent builds for
// others, the own jobs built here while no scheduler is registered and their
// return to it, and what the next status reports besides the list. It owns the
// items kept here only for the scheduler's absence, the items the scheduler
// placed, the decisions not taken (reported as cancelled with the next status)
// and the queue statistics the last status carried. It reads the job list
// only under the list's own lock (Builder::visitJobList), and changes an
// item's state only through JobItemState.
//
// Locks: queueStatsLock (LockOrder::Stats) and placementsLock (a leaf,
// LockOrder::Leaf; under it only the copies' item locks are read); both rank
// after the Builder's list lock, which the exchange holds when it takes them,
// and after the slot lock, which it takes under the list lock alone.

#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Build/BuildQueueStats.h"
#include "utils/RankedRWLock.h"

#include <Poco/Mutex.h>
#include <Poco/RWLock.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Quarn::Agent
{
class Builder;
class JobListLock;

class SchedulerExchange
{
public:
    // The exchange over the builder's list; the builder outlives it.
    explicit SchedulerExchange(Builder& builder);
    SchedulerExchange(const SchedulerExchange&) = delete;
    SchedulerExchange& operator=(const SchedulerExchange&) = delete;

    // Fills the jobs to offer to the scheduler and the jobs it must learn are
    // cancelled (at most 100 each, the Builder's own objects) and counts every
    // other visited item into `stats`, which also become the queue statistics.
    void collectJobsForScheduler(Utils::Build::BuildJobMap& forScheduling,
                                 Utils::Build::BuildJobMap& forCancelling,
                                 Utils::Build::BuildQueueStats& stats);
    void addItemToQueueStats(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item,
                             Utils::Build::BuildQueueStats& stats);
    // The statistics the last collection counted.
    Utils::Build::BuildQueueStats getBuildQueueStats();
    // The offered compile item of each chain becomes "notified, waiting" (flag
    // true) or "scheduled to this agent" (false).
    void markJobsNotifiedToScheduler(bool flag, const Utils::Build::BuildJobMap& offered);
    // A status that offered them was not sent: the items still waiting for the
    // scheduler become unscheduled again and are offered with the next status.
    void unmarkJobsNotifiedToScheduler(const Utils::Build::BuildJobMap& offered);
    // Every item of this agent's own jobs that waits for the scheduler's
    // decision becomes unscheduled again and is offered with the next status.
    void withdrawOffersFromScheduler();
    // True while an item of this agent's own jobs waits for the scheduler's
    // decision on its offer.
    bool hasOffersWaitingOnScheduler();
    // The offers the scheduler has left undecided for `bound` (a scheduler
    // that cannot deliver its decisions, or does not make them), oldest first
    // and as many as this agent has free slots for (its free slots less the
    // items scheduled here that wait for one), are built here. Each goes to the
    // scheduler as cancelled with the next status, so that it drops the offer
    // and frees a slot it held for it; a decision that comes anyway is not
    // taken. With `schedulerSilent` (the connection is given up, which drops
    // its offers) they are kept here for its absence instead (scheduleHere).
    // True when one was built here.
    bool buildUndecidedOffersHere(const Poco::Timespan& bound, bool schedulerSilent = false);
    // The job is built here for the scheduler's absence: its undecided items
    // are scheduled to this agent, its compile items noted as kept for the
    // absence; true when one was. The caller holds the list's lock.
    bool scheduleHere(Utils::Build::BuildJob& job, bool forAbsence = true);
    // Takes the job's undecided offer back and builds it here, as
    // buildUndecidedOffersHere does: the scheduler learns with the next status
    // that it is withdrawn, and a decision that comes later is not taken.
    // False when the job holds no such offer any more. The caller holds the
    // list's lock.
    bool takeOfferHere(Utils::Build::BuildJob& job);
    // Every own job that waits for the scheduler (unscheduled or offered,
    // undecided) is built here, and a cancelled one that the scheduler was
    // still to be told of leaves the list. True when a job was taken back so.
    bool buildOwnJobsWithoutScheduler();
    // The compile items kept here only for the scheduler's absence that have
    // not started go back to the scheduler, Pending and unscheduled. True when
    // one went.
    bool returnJobsKeptForSchedulerAbsence();
    // The compile item ended served from a cache: when the scheduler placed
    // it, the job is reported as cancelled with the next status, which frees
    // the slot the scheduler holds for it.
    void noteServedFromCache(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item);
    // The scheduler's decisions for jobs this agent offered; one on a job no
    // longer in the list is reported back as cancelled.
    void assignScheduledJobs(const Utils::Build::BuildJobMap& scheduled);
    // The decision that gave the item to the job's assigned agent (another
    // one) goes back to the scheduler as a cancellation with the next status.
    void giveBackDecision(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item);
    // The scheduler's cancellations of jobs this agent builds for other agents.
    void cancelScheduledJobs(const Utils::Build::BuildJobMap& cancelling);

    // The item left the list: it is no longer kept here or placed.
    void forgetItem(const std::string& itemUuid);
    // The items kept here for the scheduler's absence, placed by it or offered to it.
    size_t countItemRecords();
    // A status told the scheduler of the job: when it is the scheduler's copy
    // of a decision not taken, it leaves the ones to report; true then.
    bool forgetReportedNotTaken(const Utils::Build::BuildJob& job);
    // The list is emptied: no decision not taken is reported any more.
    void forgetAssignmentsNotTaken();

private:
    // Calls visit, under the list's read lock, on every item of this agent's
    // own jobs that waits for the scheduler's decision on its offer.
    void visitOwnOffers(
        const std::function<void(Utils::Build::BuildJob&, const Utils::Build::BuildJobItemPtr&)>& visit);
    // The offers of this agent's jobs undecided for `bound`, oldest first, and
    // the free slots they may take here. The caller holds the list's lock.
    std::vector<Utils::Build::BuildJobPtr> undecidedOffers(const JobListLock& list,
                                                           const Poco::Timespan& bound, size_t& room);
    // Takes the scheduler's decision for the job's items that wait for one.
    void assignScheduledJob(const Utils::Build::BuildJobPtr& local, const Utils::Build::BuildJobPtr& copy);

    Builder& builder;
    // The compile items (uuids) of the list scheduled here only for the
    // scheduler's absence, and those the scheduler placed (under placementsLock).
    std::set<std::string> keptForAbsence;
    std::set<std::string> placedByScheduler;
    // When each compile item waiting for the scheduler's decision was offered
    // (under placementsLock).
    std::map<std::string, Poco::Timestamp> offeredAt;
    // Copies of jobs whose slot the scheduler holds for nothing: its decisions
    // for jobs no longer in the list (it decided on an offer this agent had
    // taken back and built itself), jobs given back by giveBackDecision and
    // jobs it placed that a cache served (noteServedFromCache). Reported as
    // cancelled with the next status, so that the scheduler frees the slot it
    // holds for them at once (under placementsLock).
    Utils::Build::BuildJobMap assignmentsNotTaken;
    Poco::FastMutex placementsLock;

    Utils::Build::BuildQueueStats queueStats;
    Utils::RankedRWLock queueStatsLock{Utils::LockOrder::Stats};
};
} // namespace Quarn::Agent
