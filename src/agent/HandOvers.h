#pragma once

// This agent's record of the hand-overs of its own jobs' items to other
// agents, and the one lock over it: how often each item of the list went to
// another agent, the items built here to confirm another agent's failure, and
// the ends of hand-overs that the next status tells the scheduler. What
// hand-overs cost against compiles here is HandOverCosts', kept beside it.
//
// Lock order: the record's lock is a leaf; no other lock is taken under it.

#include "agent/HandOverCosts.h"
#include "utils/Build/BuildJob.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"

#include <Poco/Mutex.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace Quarn::Agent
{
class HandOvers
{
public:
    // An item built here to confirm another agent's failure: that agent's uuid.
    struct Confirming
    {
        std::string agentUuid;
    };

    HandOvers() = default;
    HandOvers(const HandOvers&) = delete;
    HandOvers& operator=(const HandOvers&) = delete;

    // Counts a hand-over of the item; the count with this one.
    int count(const std::string& itemUuid);
    // The hand-overs of the item so far.
    int countOf(const std::string& itemUuid);
    // The job left the list: its items' counts go, and so do the confirmations
    // of its items that have not ended (a result may be fetched before its
    // task has reported on it).
    void forget(const Utils::Build::BuildJob& job);
    // The item is built here to confirm the failure on `agentUuid`.
    void awaitConfirmation(const std::string& itemUuid, const std::string& agentUuid);
    // The confirmation the item was built for, taken out of the record; none when it was built for none.
    std::optional<Confirming> takeConfirmation(const std::string& itemUuid);
    // The item's compile here failed with the compiler's own report: when the
    // item was built to confirm another agent's failure, that failure is
    // confirmed (the source's own error) until its job leaves the list.
    void noteCompileFailed(const std::string& itemUuid);
    bool failureConfirmed(const std::string& itemUuid);
    // Records how a hand-over to the agent ended, for the next status; at most
    // MsgSchedulerAgentStatus::kMaxHandOvers wait, the oldest are dropped first.
    void report(const std::string& agentUuid, bool succeeded, bool unreachable, bool compileFailed);
    Utils::Messages::HandOverReports takeReports();
    HandOverCosts& costs() { return handOverCosts; }

private:
    std::map<std::string, int> counts;
    std::map<std::string, Confirming> confirming;
    std::set<std::string> confirmedFailures;
    Utils::Messages::HandOverReports reports;
    Poco::FastMutex lock;
    HandOverCosts handOverCosts;
};
} // namespace Quarn::Agent
