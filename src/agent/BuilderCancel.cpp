// Cancelling the jobs of a build session or of a connection that ended.

#include "agent/AgentLog.h"
#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/JobItemWalk.h"

namespace Quarn::Agent
{
using namespace Utils::Build;

namespace
{
bool isPendingOrRunning(BuildStatus status)
{
    return status == Pending || status == Running;
}

// The scheduler knows the item: it learns of the cancellation with the next status.
bool isKnownToScheduler(SchedulingStatus scheduling)
{
    return scheduling == NotifiedSchedulerWaiting || scheduling == ScheduledToRemoteAgent;
}

void logCancelling(const BuildJobItemPtr& item)
{
    AGENT_INFO(Texts::CANCELLING_ITEM, item->getBuildStatusText(), item->getName());
}
} // namespace

void Builder::cancelBuildJobsForSession(const std::string& sessionUuid)
{
    AGENT_DEBUG(Texts::CHECKING_SESSION, sessionUuid);
    BuildJobMap remembered;
    bool cancelling = false;
    {
        Poco::ScopedReadRWLock guard(jobsLock);
        for (const auto& [key, job] : jobs)
        {
            if (job->getSessionUuid() != sessionUuid)
                continue;
            visitJobItems(*job,
                          [&, job = job](const BuildJobItemPtr& item)
                          {
                              if (!isPendingOrRunning(item->getBuildStatus()))
                                  return;
                              const SchedulingStatus scheduling = item->getSchedulingStatus();
                              if (scheduling == ScheduledFromRemoteAgent)
                                  return;
                              if (!isKnownToScheduler(scheduling))
                              {
                                  releaseBuildSlot(job->getUuid(), item->getUuid());
                                  addBuildJobToMap(remembered, job);
                              }
                              logCancelling(item);
                              item->setBuildStatus(Cancelling);
                              cancelling = true;
                          });
        }
    }
    if (cancelling)
        cancelRemoteTasksOfCancelledItems();
    if (!remembered.empty())
        moveCancellingJobsToHistory(true, remembered);
    else if (cancelling)
        broadcastBuildJobsUpdated();
    AGENT_DEBUG(Texts::FINISHED_SESSION, sessionUuid);
}

void Builder::cancelBuildJobsForConnection(Poco::UInt64 connectionId)
{
    AGENT_DEBUG(Texts::CHECKING_CONNECTION, connectionId);
    BuildJobMap remembered;
    bool cancelling = false;
    {
        Poco::ScopedReadRWLock guard(jobsLock);
        for (const auto& [key, job] : jobs)
        {
            auto connection = jobConnections.find(key);
            if (connection == jobConnections.end() || connection->second.id != connectionId)
                continue;
            visitJobItems(*job,
                          [&, job = job](const BuildJobItemPtr& item)
                          {
                              const BuildStatus status = item->getBuildStatus();
                              const SchedulingStatus scheduling = item->getSchedulingStatus();
                              if (isPendingOrRunning(status) && isKnownToScheduler(scheduling))
                              {
                                  logCancelling(item);
                                  item->setBuildStatus(Cancelling);
                                  cancelling = true;
                              }
                              else if (isPendingOrRunning(status) ||
                                       (isBeingCancelled(item) && scheduling == ScheduledFromRemoteAgent))
                              {
                                  releaseBuildSlot(job->getUuid(), item->getUuid());
                                  logCancelling(item);
                                  item->setBuildStatus(Cancelled);
                                  addBuildJobToMap(remembered, job);
                              }
                          });
        }
    }
    if (cancelling)
        cancelRemoteTasksOfCancelledItems();
    for (const auto& [key, job] : remembered)
    {
        const size_t remaining = removeJob(*job);
        AGENT_DEBUG(Texts::MOVED_TO_HISTORY, job->getCppFile(), static_cast<unsigned>(remaining));
    }
    if (!remembered.empty() || cancelling)
        broadcastBuildJobsUpdated();
    AGENT_DEBUG(Texts::FINISHED_CONNECTION, connectionId);
}

void Builder::moveCancellingJobsToHistory(bool, const BuildJobMap& cancelling)
{
    bool moved = false;
    for (const auto& [key, job] : cancelling)
    {
        for (const BuildJobItemPtr& top : job->getBuildJobItems())
        {
            BuildJobItemPtr item = top;
            while (item && !(item->getBuildStatus() == Cancelling && asCompileItem(item)))
                item = item->getNextBuildJobItem();
            if (!item)
                continue;
            const size_t remaining = removeJob(*job);
            AGENT_DEBUG(Texts::MOVED_TO_HISTORY, job->getCppFile(), static_cast<unsigned>(remaining));
            releaseBuildSlot(job->getUuid(), item->getUuid());
            item->setBuildStatus(Cancelled);
            item->setSchedulingStatus(Unscheduled);
            moved = true;
        }
    }
    if (moved)
        broadcastBuildJobsUpdated();
}
} // namespace Quarn::Agent
