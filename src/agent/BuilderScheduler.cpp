// The Builder's side of the exchange with the scheduler: its calls go to the
// SchedulerExchange it composes, which walks the job list under the list's
// lock (lockJobList).

#include "agent/Builder.h"

namespace Quarn::Agent
{
using namespace Utils::Build;

// The lock holds the jobs lock together with the job map and the cancellations still to report, so
// whoever walks the list sees both under one guard.
JobListLock Builder::lockJobList(JobListLock::Hold hold)
{
    return JobListLock(jobsLock, hold, jobs, cancellationsToReport);
}

// The leading flag is not used; collecting is left to schedulerExchange.
void Builder::collectJobsForScheduler(bool, BuildJobMap& forScheduling, BuildJobMap& forCancelling,
                                      BuildQueueStats& stats)
{
    // Fills the maps of jobs to offer and to cancel and the queue statistics passed in by the
    // caller.
    schedulerExchange.collectJobsForScheduler(forScheduling, forCancelling, stats);
}

// Each method from here on forwards unchanged to schedulerExchange, which keeps the offers and
// decisions.
void Builder::addItemToQueueStats(const BuildJob& job, const BuildJobItemPtr& item, BuildQueueStats& stats)
{
    schedulerExchange.addItemToQueueStats(job, item, stats);
}

BuildQueueStats Builder::getBuildQueueStats()
{
    return schedulerExchange.getBuildQueueStats();
}

// The flag and the offered jobs are passed on as they are.
void Builder::markJobsNotifiedToScheduler(bool flag, const BuildJobMap& offered)
{
    schedulerExchange.markJobsNotifiedToScheduler(flag, offered);
}

void Builder::unmarkJobsNotifiedToScheduler(const BuildJobMap& offered)
{
    schedulerExchange.unmarkJobsNotifiedToScheduler(offered);
}

void Builder::withdrawOffersFromScheduler()
{
    schedulerExchange.withdrawOffersFromScheduler();
}

bool Builder::hasOffersWaitingOnScheduler()
{
    return schedulerExchange.hasOffersWaitingOnScheduler();
}

// The bound and whether the scheduler is silent are passed to schedulerExchange, whose answer is
// returned.
bool Builder::buildUndecidedOffersHere(const Poco::Timespan& bound, bool schedulerSilent)
{
    return schedulerExchange.buildUndecidedOffersHere(bound, schedulerSilent);
}

bool Builder::returnJobsKeptForSchedulerAbsence()
{
    return schedulerExchange.returnJobsKeptForSchedulerAbsence();
}

bool Builder::buildOwnJobsWithoutScheduler()
{
    return schedulerExchange.buildOwnJobsWithoutScheduler();
}

void Builder::assignScheduledJobs(const BuildJobMap& scheduled)
{
    schedulerExchange.assignScheduledJobs(scheduled);
}

void Builder::giveBackDecision(const BuildJob& job, const BuildJobItemPtr& item)
{
    schedulerExchange.giveBackDecision(job, item);
}

void Builder::noteServedFromCache(const BuildJob& job, const BuildJobItemPtr& item)
{
    schedulerExchange.noteServedFromCache(job, item);
}

void Builder::cancelScheduledJobs(const BuildJobMap& cancelling)
{
    schedulerExchange.cancelScheduledJobs(cancelling);
}
} // namespace Quarn::Agent
