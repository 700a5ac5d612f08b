#pragma once

// What the scheduler learns of the hand-overs of jobs to each agent from the
// initiating agents' statuses. An agent whose hand-overs failed
// kFailuresBeforeBackOff times in a row gets no other agent's job for a
// back-off period, kFirstBackOffSeconds at first; each failure once a period
// has passed doubles it (up to kMaxBackOffSeconds), and the first hand-over it
// completes ends it. A failure because its compile failed where the initiating
// agent's own compile is to decide earns a back-off at once: the next decision
// already leaves the agent out. A failure because the initiating agent could
// not reach the agent at all is the pair's: that initiating agent's jobs go
// elsewhere for a back-off of the pair's own, while every other agent still
// sends the agent its jobs (two machines that cannot reach each other take
// neither from the rest of the cluster). Once a period has passed the agent is tried with one
// job: the job given to it (noteGiven) holds the others back for another
// period, until its hand-over ends; a failure of it doubles the period, a
// success ends the back-off. An agent whose work folder lacks space for other agents'
// input files gets none until its status says it has space again. The times
// are given by the caller, so that the record itself never reads a clock.

#include "utils/RankedMutex.h"

#include <Poco/Timestamp.h>

#include <map>
#include <string>

namespace Quarn::Scheduler
{
class AgentHandOvers
{
public:
    static constexpr unsigned kFailuresBeforeBackOff = 3;
    static constexpr Poco::Timestamp::TimeDiff kFirstBackOffSeconds = 10;
    static constexpr Poco::Timestamp::TimeDiff kMaxBackOffSeconds = 600;
    // At most this many agents and pairs are remembered; a report beyond them is dropped.
    static constexpr size_t kMaxAgents = 4096;

    // The back-off in seconds that the failure began or doubled, else 0.
    // `atOnce`: the failure alone earns a back-off.
    Poco::Timestamp::TimeDiff recordFailure(const std::string& agentUuid, const Poco::Timestamp& now,
                                            bool atOnce = false);
    // The requester could not reach the agent: the back-off in seconds of the
    // pair that the failure began or doubled, else 0.
    Poco::Timestamp::TimeDiff recordUnreachable(const std::string& requesterUuid,
                                                const std::string& agentUuid, const Poco::Timestamp& now);
    // The failures in a row the agent's record holds now.
    unsigned failuresInARow(const std::string& agentUuid) const;
    // Another agent's job was given to the agent at `now`: once a back-off has
    // passed, that job is its one trial. With the requester, the pair's trial too.
    void noteGiven(const std::string& agentUuid, const Poco::Timestamp& now);
    void noteGiven(const std::string& requesterUuid, const std::string& agentUuid,
                   const Poco::Timestamp& now);
    // A hand-over to the agent completed: its back-off ends, and with the
    // requester the pair's as well.
    void recordSuccess(const std::string& agentUuid);
    void recordSuccess(const std::string& requesterUuid, const std::string& agentUuid);
    // True when this changed what the record held.
    bool setWorkSpaceFull(const std::string& agentUuid, bool full);
    // True when the agent is to get no other agent's job at `now`.
    bool isAvoided(const std::string& agentUuid, const Poco::Timestamp& now) const;
    // True when the agent is to get none of the requester's jobs at `now`:
    // it is avoided, or the requester could not reach it.
    bool isAvoidedFor(const std::string& requesterUuid, const std::string& agentUuid,
                      const Poco::Timestamp& now) const;
    // The agent's current back-off period in seconds (0: none earned).
    Poco::Timestamp::TimeDiff backOffSeconds(const std::string& agentUuid) const;

private:
    struct Record
    {
        unsigned failuresInARow = 0;
        Poco::Timestamp::TimeDiff backOffSeconds = 0;
        Poco::Timestamp until{0};
        // The job given once the back-off passed is out: its failure doubles the back-off.
        bool onTrial = false;
        bool workSpaceFull = false;
    };
    // The record of a pair: its requester's and its agent's UUIDs (each is
    // UUID text, so no pair's key is an agent's).
    static std::string pairKey(const std::string& requesterUuid, const std::string& agentUuid);
    // The agent's (or pair's) record, made when there is room; null otherwise.
    Record* recordOf(const std::string& key);
    Poco::Timestamp::TimeDiff failure(const std::string& key, const Poco::Timestamp& now, bool atOnce);
    void given(const std::string& key, const Poco::Timestamp& now);
    void success(const std::string& key);
    bool avoided(const std::string& key, const Poco::Timestamp& now) const;

    mutable Utils::RankedMutex mutex{Utils::LockOrder::SchedulerLeaf};
    std::map<std::string, Record> records;
};
} // namespace Quarn::Scheduler
