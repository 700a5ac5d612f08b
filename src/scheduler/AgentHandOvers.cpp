#include "scheduler/AgentHandOvers.h"

#include <algorithm>

namespace Quarn::Scheduler
{
namespace
{
constexpr Poco::Timestamp::TimeDiff kMicrosecondsPerSecond = 1000000;
}

AgentHandOvers::Record* AgentHandOvers::recordOf(const std::string& agentUuid)
{
    auto found = records.find(agentUuid);
    if (found != records.end())
        return &found->second;
    if (agentUuid.empty() || records.size() >= kMaxAgents)
        return nullptr;
    return &records[agentUuid];
}

Poco::Timestamp::TimeDiff AgentHandOvers::recordFailure(const std::string& agentUuid,
                                                        const Poco::Timestamp& now, bool atOnce)
{
    std::lock_guard<std::mutex> lock(mutex);
    Record* record = recordOf(agentUuid);
    if (!record)
        return 0;
    ++record->failuresInARow;
    if (atOnce)
        record->failuresInARow = std::max(record->failuresInARow, kFailuresBeforeBackOff);
    // A failure of a job given before the back-off began doubles nothing; the
    // trial's does.
    if (record->failuresInARow < kFailuresBeforeBackOff || (now < record->until && !record->onTrial))
        return 0;
    record->onTrial = false;
    record->backOffSeconds = record->backOffSeconds == 0
                                 ? kFirstBackOffSeconds
                                 : std::min(record->backOffSeconds * 2, kMaxBackOffSeconds);
    record->until = now + record->backOffSeconds * kMicrosecondsPerSecond;
    return record->backOffSeconds;
}

void AgentHandOvers::noteGiven(const std::string& agentUuid, const Poco::Timestamp& now)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = records.find(agentUuid);
    if (found == records.end())
        return;
    Record& record = found->second;
    if (record.backOffSeconds == 0 || now < record.until)
        return;
    // Bounded as the back-off is, so that a trial whose end is never reported
    // (its build cancelled) is followed by another.
    record.until = now + record.backOffSeconds * kMicrosecondsPerSecond;
    record.onTrial = true;
}

void AgentHandOvers::recordSuccess(const std::string& agentUuid)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = records.find(agentUuid);
    if (found == records.end())
        return;
    found->second.failuresInARow = 0;
    found->second.backOffSeconds = 0;
    found->second.until = Poco::Timestamp(0);
    found->second.onTrial = false;
}

bool AgentHandOvers::setWorkSpaceFull(const std::string& agentUuid, bool full)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!full && records.find(agentUuid) == records.end())
        return false;
    Record* record = recordOf(agentUuid);
    if (!record || record->workSpaceFull == full)
        return false;
    record->workSpaceFull = full;
    return true;
}

bool AgentHandOvers::isAvoided(const std::string& agentUuid, const Poco::Timestamp& now) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = records.find(agentUuid);
    return found != records.end() && (found->second.workSpaceFull || now < found->second.until);
}

Poco::Timestamp::TimeDiff AgentHandOvers::backOffSeconds(const std::string& agentUuid) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = records.find(agentUuid);
    return found == records.end() ? 0 : found->second.backOffSeconds;
}
} // namespace Quarn::Scheduler
