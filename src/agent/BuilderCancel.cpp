// Cancelling the jobs of a build session or of a connection that ended.

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/JobItemWalk.h"
#include "platform/FileSystem.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/JobItemState.h"
#include "utils/File.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <functional>
#include <vector>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

namespace
{
void logCancelling(const BuildJobItemPtr& item)
{
    QUARN_LOG_INFO(Texts::CANCELLING_ITEM, item->getBuildStatusText(), Utils::escapedForLog(item->getName()));
}

std::function<void(unsigned)> movedToHistoryLine(const BuildJob& job)
{
    return [&job](unsigned remaining)
    { QUARN_LOG_DEBUG(Texts::MOVED_TO_HISTORY, Utils::escapedForLog(job.getCppFile()), remaining); };
}
} // namespace

void Builder::cancelBuildJobsForSession(const std::string& sessionUuid)
{
    QUARN_LOG_DEBUG(Texts::CHECKING_SESSION, sessionUuid);
    // Another agent's job ends with its own connection or its scheduler's cancel.
    cancelJobsWhere(
        [&sessionUuid](const std::string&, const BuildJob& job)
        { return job.getSessionUuid() == sessionUuid && !RemoteJobs::isBuiltForAnotherAgent(job); });
    QUARN_LOG_DEBUG(Texts::FINISHED_SESSION, sessionUuid);
}

void Builder::cancelBuildJobsForConnection(Poco::UInt64 connectionId)
{
    QUARN_LOG_DEBUG(Texts::CHECKING_CONNECTION, connectionId);
    cancelJobsWhere(
        [this, connectionId](const std::string& key, const BuildJob&)
        {
            auto connection = jobConnections.find(key);
            return connection != jobConnections.end() && connection->second.id == connectionId;
        });
    QUARN_LOG_DEBUG(Texts::FINISHED_CONNECTION, connectionId);
}

bool Builder::holdsJobsOfConnection(Poco::UInt64 connectionId)
{
    Utils::RankedRWLock::ReadGuard guard(jobsLock);
    for (const auto& [key, connection] : jobConnections)
        if (connection.id == connectionId && jobs.count(key) != 0)
            return true;
    return false;
}

void Builder::cancelJobsWhere(const std::function<bool(const std::string&, const BuildJob&)>& chosen)
{
    BuildJobMap discarded;
    bool cancelling = false;
    {
        Utils::RankedRWLock::WriteGuard guard(jobsLock);
        for (auto position = jobs.begin(); position != jobs.end();)
        {
            const BuildJobPtr job = position->second;
            if (!chosen(position->first, *job))
            {
                ++position;
                continue;
            }
            if (cancelJobItems(*job))
            {
                // Out of the list now; the next status tells the scheduler.
                cancelling = true;
                cancellationsToReport[position->first] = job;
                forgetItemRecords(*job);
                forgetHandOvers(*job);
                jobConnections.erase(position->first);
                position = jobs.erase(position);
                continue;
            }
            addBuildJobToMap(discarded, job);
            ++position;
        }
    }
    if (!cancelling && discarded.empty())
        return;
    // A remote task of a cancelled item stops waiting on its agent at once.
    cancelRemoteTasksOfCancelledItems();
    for (const auto& [key, job] : discarded)
        discardJob(*job);
    broadcastBuildJobsUpdated();
}

bool Builder::cancelJobItems(const BuildJob& job)
{
    bool waitsForStatus = false;
    visitJobItems(job, [&](const BuildJobItemPtr& item) { waitsForStatus |= cancelItem(job, item); });
    return waitsForStatus;
}

bool Builder::cancelItem(const BuildJob& job, const BuildJobItemPtr& item)
{
    const BuildStatus before = item->getBuildStatus();
    // Cancelling when the scheduler knows of the item, Cancelled otherwise;
    // nothing for an item cancelled or answered already.
    if (JobItemState::apply(*item, nullptr, JobItemEvent::Cancel) && before != Cancelling)
        logCancelling(item);
    // The scheduler learns of it with the next status; the job leaves the list then.
    if (JobItemState::awaitsCancellationReport(*item))
        return true;
    releaseBuildSlot(job.getUuid(), item->getUuid());
    return false;
}

void Builder::discardJob(const BuildJob& job)
{
    removeWorkFiles(job);
    removeJob(job, movedToHistoryLine(job));
}

void Builder::removeWorkFiles(const BuildJob& job)
{
    const std::string workPath = getTemporaryWorkPath();
    // The session folder is its developer's: the agent removes there only the
    // job's own files, named below the job's session, each reached with no link
    // below the work folder (a link at the name goes itself).
    std::string session = getSubDirectoryPath(workPath, job.getSessionUuid());
    if (session.empty() || session.back() != '/')
        session += "/";
    const bool named = isUuidText(job.getSessionUuid());
    const auto removeFromSession = [&workPath, &session, named](const std::string& path)
    {
        if (named && path.compare(0, session.size(), session) == 0)
            Platform::removeFileBelow(workPath, path);
    };
    visitJobItems(job,
                  [&removeFromSession](const BuildJobItemPtr& item)
                  {
                      auto compile = asCompileItem(item);
                      if (!compile || item->getClientResponseStatus() == Delivered)
                          return;
                      if (item->getSchedulingStatus() == ScheduledFromRemoteAgent)
                      {
                          Utils::deleteFile(item->getOutputFileNamePath(), 1, 0);
                          Utils::deleteFile(compile->getInputFileNamePath(), 1, 0);
                          return;
                      }
                      // A hook's job ends here however it ends, its build killed
                      // included: its object and its pre-processed input (where
                      // the hook wrote it, whatever copy a compile still reads)
                      // go with it.
                      removeFromSession(item->getOutputFileNamePath());
                      if (compile->getBuildType() == BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED)
                          removeFromSession(compile->getCppPreProcessedFileNamePath());
                  });
}

void Builder::removeSessionFoldersPassedOver()
{
    remoteJobs->removeFoldersLeft();
}

void Builder::moveCancellingJobsToHistory(bool, const BuildJobMap& cancelling)
{
    bool moved = false;
    for (const auto& entry : cancelling)
    {
        const BuildJob& job = *entry.second;
        {
            Utils::RankedRWLock::WriteGuard guard(jobsLock);
            auto reported = cancellationsToReport.find(getBuildJobKey(job));
            if (reported != cancellationsToReport.end() && reported->second.get() == &job)
                cancellationsToReport.erase(reported);
            // The scheduler's own copy of a decision not taken: nothing of it is here.
            if (schedulerExchange.forgetReportedNotTaken(job))
                continue;
        }
        visitJobItems(job,
                      [this, &job, &moved](const BuildJobItemPtr& item)
                      {
                          if (!asCompileItem(item) ||
                              !JobItemState::apply(*item, nullptr, JobItemEvent::CancelReported))
                              return ItemWalk::Continue;
                          removeJob(job, movedToHistoryLine(job));
                          releaseBuildSlot(job.getUuid(), item->getUuid());
                          removeWorkFiles(job);
                          moved = true;
                          return ItemWalk::NextChain;
                      });
    }
    if (moved)
        broadcastBuildJobsUpdated();
}
} // namespace Quarn::Agent
