/*
 * Tracks hand-over failures per agent and per requester-agent pair, and turns repeated failures
 * into a doubling back-off during which the agent is avoided. All records live in one map under a
 * single mutex: an agent's record is keyed by its uuid and a pair's by "requester>agent". A
 * failure that earns a back-off grows it, a hand-over given after the back-off ends starts a
 * trial, and a success clears the record. A full work space also makes an agent avoided until the
 * flag is cleared. Only failures and setWorkSpaceFull add keys, and no new key is taken once
 * kMaxAgents records exist.
 */
#include "scheduler/AgentHandOvers.h"

#include <algorithm>

namespace Quarn::Scheduler
{
namespace
{
constexpr Poco::Timestamp::TimeDiff kMicrosecondsPerSecond = 1000000;
}

std::string AgentHandOvers::pairKey(const std::string& requesterUuid, const std::string& agentUuid)
{
    // For example, requester "a" and agent "b" give the key "a>b", which sits in the same map as
    // plain agent uuids.
    return requesterUuid + '>' + agentUuid;
}

// Returns null for an empty key, or for a new key once the map holds kMaxAgents records, so
// callers treat null as not tracked. Callers must already hold the mutex.
AgentHandOvers::Record* AgentHandOvers::recordOf(const std::string& key)
{
    auto found = records.find(key);
    if (found != records.end())
        return &found->second;
    if (key.empty() || records.size() >= kMaxAgents)
        return nullptr;
    return &records[key];
}

Poco::Timestamp::TimeDiff AgentHandOvers::failure(const std::string& key, const Poco::Timestamp& now,
                                                  bool atOnce)
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    Record* record = recordOf(key);
    if (!record)
        return 0;
    ++record->failuresInARow;
    // Below the count a failure earns nothing, unless it alone earns a back-off
    // or one is in force (its trial's failure doubles it). A failure of a job
    // given before the back-off began doubles nothing; the trial's does.
    const bool earns =
        atOnce || record->backOffSeconds > 0 || record->failuresInARow >= kFailuresBeforeBackOff;
    // While a back-off runs and is not on trial, further failures change nothing, so several jobs
    // handed out before it began cannot stack doublings.
    if (!earns || (now < record->until && !record->onTrial))
        return 0;
    record->onTrial = false;
    // The first failure that earns a back-off gets kFirstBackOffSeconds, and each later one
    // doubles it up to kMaxBackOffSeconds.
    record->backOffSeconds = record->backOffSeconds == 0
                                 ? kFirstBackOffSeconds
                                 : std::min(record->backOffSeconds * 2, kMaxBackOffSeconds);
    // Timestamps count microseconds, so the seconds are scaled by 1000000.
    record->until = now + record->backOffSeconds * kMicrosecondsPerSecond;
    return record->backOffSeconds;
}

Poco::Timestamp::TimeDiff AgentHandOvers::recordFailure(const std::string& agentUuid,
                                                        const Poco::Timestamp& now, bool atOnce)
{
    return failure(agentUuid, now, atOnce);
}

Poco::Timestamp::TimeDiff AgentHandOvers::recordUnreachable(const std::string& requesterUuid,
                                                            const std::string& agentUuid,
                                                            const Poco::Timestamp& now)
{
    // With either uuid empty nothing is recorded; otherwise the pair gets a back-off at once,
    // because atOnce is passed as true.
    if (requesterUuid.empty() || agentUuid.empty())
        return 0;
    return failure(pairKey(requesterUuid, agentUuid), now, true);
}

unsigned AgentHandOvers::failuresInARow(const std::string& agentUuid) const
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    auto found = records.find(agentUuid);
    return found == records.end() ? 0 : found->second.failuresInARow;
}

void AgentHandOvers::given(const std::string& key, const Poco::Timestamp& now)
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    auto found = records.find(key);
    if (found == records.end())
        return;
    Record& record = found->second;
    // Nothing happens for a record without a back-off or while its back-off still runs.
    if (record.backOffSeconds == 0 || now < record.until)
        return;
    // Bounded as the back-off is, so that a trial whose end is never reported
    // (its build cancelled) is followed by another.
    record.until = now + record.backOffSeconds * kMicrosecondsPerSecond;
    record.onTrial = true;
}

void AgentHandOvers::noteGiven(const std::string& agentUuid, const Poco::Timestamp& now)
{
    given(agentUuid, now);
}

void AgentHandOvers::noteGiven(const std::string& requesterUuid, const std::string& agentUuid,
                               const Poco::Timestamp& now)
{
    // Both the agent's record and the pair's record may enter a trial from the same hand-over.
    given(agentUuid, now);
    given(pairKey(requesterUuid, agentUuid), now);
}

void AgentHandOvers::success(const std::string& key)
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    auto found = records.find(key);
    if (found == records.end())
        return;
    found->second.failuresInARow = 0;
    found->second.backOffSeconds = 0;
    // Setting until back to 0 ends any avoidance at once.
    found->second.until = Poco::Timestamp(0);
    found->second.onTrial = false;
}

void AgentHandOvers::recordSuccess(const std::string& agentUuid)
{
    success(agentUuid);
}

void AgentHandOvers::recordSuccess(const std::string& requesterUuid, const std::string& agentUuid)
{
    success(agentUuid);
    success(pairKey(requesterUuid, agentUuid));
}

bool AgentHandOvers::setWorkSpaceFull(const std::string& agentUuid, bool full)
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    // Clearing the flag never creates a record, and the result is true only when the stored flag
    // actually changed.
    if (!full && records.find(agentUuid) == records.end())
        return false;
    Record* record = recordOf(agentUuid);
    if (!record || record->workSpaceFull == full)
        return false;
    record->workSpaceFull = full;
    return true;
}

bool AgentHandOvers::avoided(const std::string& key, const Poco::Timestamp& now) const
{
    auto found = records.find(key);
    // A key is avoided while its work space is full or its back-off end still lies ahead; an
    // unknown key is never avoided.
    return found != records.end() && (found->second.workSpaceFull || now < found->second.until);
}

bool AgentHandOvers::isAvoided(const std::string& agentUuid, const Poco::Timestamp& now) const
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    return avoided(agentUuid, now);
}

bool AgentHandOvers::isAvoidedFor(const std::string& requesterUuid, const std::string& agentUuid,
                                  const Poco::Timestamp& now) const
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    // An agent is avoided for a requester if the agent itself is avoided or the pair's own record
    // is.
    return avoided(agentUuid, now) || avoided(pairKey(requesterUuid, agentUuid), now);
}

Poco::Timestamp::TimeDiff AgentHandOvers::backOffSeconds(const std::string& agentUuid) const
{
    Utils::RankedMutex::ScopedLock lock(mutex);
    auto found = records.find(agentUuid);
    return found == records.end() ? 0 : found->second.backOffSeconds;
}
} // namespace Quarn::Scheduler
