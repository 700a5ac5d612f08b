/*
 * Keeps the hand-over record under one Poco mutex taken as a leaf: per-item counts, items marked
 * to confirm another agent's failure and those confirmed, and a bounded queue of hand-over ends
 * that takeReports empties. awaitConfirmation marks an item, and noteCompileFailed confirms it
 * only while it is still marked. takeConfirmation removes the mark, and forget clears the per-item
 * state when the job leaves the list.
 */
#include "agent/HandOvers.h"

#include "utils/LockOrder.h"

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

int HandOvers::count(const std::string& itemUuid)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    // operator[] starts an unseen item at zero, so its first hand-over returns 1.
    return ++counts[itemUuid];
}

int HandOvers::countOf(const std::string& itemUuid)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    auto found = counts.find(itemUuid);
    // Looks up without inserting, so asking about an unseen item leaves no entry behind.
    return found == counts.end() ? 0 : found->second;
}

void HandOvers::forget(const BuildJob& job)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    for (const BuildJobItemPtr& item : job.getBuildJobItems())
        for (BuildJobItemPtr link = item; link; link = link->getNextBuildJobItem())
        {
            // Each item's chain of following items is walked, so every linked item loses its count
            // and confirmed failure.
            counts.erase(link->getUuid());
            confirmedFailures.erase(link->getUuid());
            // A result may be fetched before its task has reported on it.
            const BuildStatus status = link->getBuildStatus();
            if (status != Succeeded && status != Failed)
                confirming.erase(link->getUuid());
        }
}

void HandOvers::awaitConfirmation(const std::string& itemUuid, const std::string& agentUuid)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    // Replaces any earlier mark of the item, so the latest agent named is the one the build
    // confirms.
    confirming[itemUuid] = {agentUuid};
}

void HandOvers::noteCompileFailed(const std::string& itemUuid)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    // A failure of an unmarked item is ignored; it confirms nothing.
    if (confirming.count(itemUuid) != 0)
        confirmedFailures.insert(itemUuid);
}

bool HandOvers::failureConfirmed(const std::string& itemUuid)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    return confirmedFailures.count(itemUuid) != 0;
}

std::optional<HandOvers::Confirming> HandOvers::takeConfirmation(const std::string& itemUuid)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    auto found = confirming.find(itemUuid);
    if (found == confirming.end())
        return std::nullopt;
    Confirming taken = found->second;
    confirming.erase(found);
    return taken;
}

void HandOvers::report(const std::string& agentUuid, bool succeeded, bool unreachable, bool compileFailed)
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    // When the queue is full, the front (oldest) report is erased before the new one is appended.
    if (reports.size() >= Utils::Messages::MsgSchedulerAgentStatus::kMaxHandOvers)
        reports.erase(reports.begin());
    // The unreachable and compileFailed flags are kept only for a failed hand-over; a success
    // clears both.
    reports.push_back({agentUuid, succeeded, !succeeded && unreachable, !succeeded && compileFailed});
}

Utils::Messages::HandOverReports HandOvers::takeReports()
{
    LockOrder guardOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    Utils::Messages::HandOverReports taken;
    // The swap hands out the queued reports and leaves the record empty for the next status.
    taken.swap(reports);
    return taken;
}
} // namespace Quarn::Agent
