// The Builder's record of hand-overs to other agents: how often an item went to
// another agent, what the scheduler hears of their ends and the one road back
// for an item whose hand-over failed.

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "utils/Build/JobItemState.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

namespace Quarn::Agent
{
using namespace Utils::Build;

int Builder::countHandOver(const std::string& itemUuid)
{
    return handOvers.count(itemUuid);
}

void Builder::forgetHandOvers(const BuildJob& job)
{
    handOvers.forget(job);
}

void Builder::confirmRemoteFailure(const std::string& itemUuid, const std::string& remoteAgentUuid)
{
    if (remoteAgentUuid.empty())
        return;
    handOvers.awaitConfirmation(itemUuid, remoteAgentUuid);
}

void Builder::compileEnded(const BuildJob& job, const BuildJobItemPtr& item, bool holdsSlot)
{
    // A session folder whose removal met this task's compile files goes now.
    removeSessionFoldersPassedOver();
    const BuildStatus status = item->getBuildStatus();
    if (status == Pending || status == Running)
        return; // to be compiled (again): the slot stays the item's
    if (holdsSlot)
    {
        releaseBuildSlot(job.getUuid(), item->getUuid());
        broadcastBuildJobsUpdated();
    }
    if (status != Succeeded && status != Failed)
        return;
    const std::optional<HandOvers::Confirming> confirmed = handOvers.takeConfirmation(item->getUuid());
    if (!confirmed)
        return;
    if (status == Succeeded)
        QUARN_LOG_WARNING(Texts::REMOTE_FAILURE_NOT_CONFIRMED, Utils::escapedForLog(job.getCppFile()),
                          confirmed->agentUuid);
    // The failure was counted at once: a compile that fails here too makes it
    // the source's, and the hand-over a good one.
    if (status == Failed)
        reportHandOver(confirmed->agentUuid, true);
}

void Builder::reportHandOver(const std::string& agentUuid, bool succeeded, bool unreachable,
                             bool compileFailed)
{
    if (agentUuid.empty())
        return;
    handOvers.report(agentUuid, succeeded, unreachable, compileFailed);
    broadcastBuildJobsUpdated();
}

void Builder::noteInputSent(const std::string& agentUuid, Poco::UInt64 bytes, double seconds, bool gaveUp)
{
    if (handOvers.costs().noteTransfer(agentUuid, bytes, seconds, Poco::Timestamp(), gaveUp))
        broadcastBuildJobsUpdated();
}

Utils::Messages::HandOverReports Builder::takeHandOverReports()
{
    return handOvers.takeReports();
}

bool Builder::takeBackFailedHandOver(BuildJob& job, const BuildJobItemPtr& item,
                                     const std::string& remoteAgentUuid, bool unreachable)
{
    reportHandOver(remoteAgentUuid, false, unreachable);
    const int count = handOvers.countOf(item->getUuid());
    const std::string remoteHost = Utils::escapedForLog(job.getAssignedAgent().getHostname());
    // A cancellation that came first stands: the take-back changes nothing.
    if (count >= kMaxHandOvers)
    {
        // The decision goes back to the scheduler before the job is this agent's.
        giveBackDecision(job, item);
        if (JobItemState::apply(*item, &job,
                                JobItemChange::toAgent(JobItemEvent::HandBackHere, context.thisAgent())))
        {
            QUARN_LOG_WARNING(Texts::REMOTE_BUILDING_HERE_AFTER, remoteHost,
                              Utils::escapedForLog(job.getCppFile()), count);
            broadcastBuildJobsUpdated();
        }
        return false;
    }
    if (!JobItemState::apply(*item, &job, JobItemEvent::HandBack))
        return false;
    QUARN_LOG_WARNING(Texts::REMOTE_RESCHEDULING, remoteHost, Utils::escapedForLog(job.getCppFile()));
    broadcastBuildJobsUpdated();
    return true;
}
} // namespace Quarn::Agent
