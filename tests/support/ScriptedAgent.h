#pragma once

#include "support/ProtocolClient.h"
#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/CacheEntry.h"
#include "utils/CacheOperation.h"
#include "utils/Messages/MsgGetScheduledJobsResponse.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"

#include <memory>
#include <string>

namespace Quarn::TestSupport
{
// An agent as the scheduler sees it, driven step by step by a test over real
// TCP: its status connection (handshake, registration, ClusterInfo, status
// messages) and its assignment connection (handshake, registration, one
// GetScheduledJobs, then the scheduler's answers).
class ScriptedAgent
{
public:
    static constexpr long kWaitMilliseconds = 20000;

    ScriptedAgent(unsigned schedulerPort, const std::string& uuid, const std::string& hostname = "agent-host",
                  unsigned buildSlots = 4, const std::string& secret = defaultSecret());
    static std::string defaultSecret();

    // Connect, handshake and register on the status connection; the
    // registration's status, or -1 when a step failed.
    int registerStatusConnection();
    // Asks ClusterInfo on the status connection, as the agent does once.
    bool askClusterInfo();
    // A status of this agent (its identifier, slots and queue) that a test may
    // fill further before sending it.
    Utils::Messages::MsgSchedulerAgentStatus makeStatus() const;
    bool sendStatus(const Utils::Messages::MsgSchedulerAgentStatus& status);
    bool sendStatus() { return sendStatus(makeStatus()); }

    // Connect, handshake and register on the assignment connection, then send
    // GetScheduledJobs; the registration's status, or -1.
    int openAssignmentConnection();
    // The next answer on the assignment connection, or null within the time.
    std::unique_ptr<Utils::Messages::MsgGetScheduledJobsResponse>
    nextAssignment(long milliseconds = kWaitMilliseconds);

    // A job of this agent, ready to be offered in a status.
    Utils::Build::BuildJobPtr makeJob(const std::string& cppFile) const;
    // A cache entry held by the agent of that uuid.
    static Utils::CacheEntryPtr makeCacheEntry(const std::string& agentUuid, char hashDigit);

    Utils::AgentIdentifier identifier() const { return agentIdentifier; }
    std::string uuid() const { return agentIdentifier.getUuid(); }
    ProtocolClient& statusConnection() { return status; }
    ProtocolClient& assignmentConnection() { return assignment; }

private:
    int connectAndRegister(ProtocolClient& client, const std::string& connectionType);

    Utils::AgentIdentifier agentIdentifier;
    unsigned slots;
    std::string secret;
    ProtocolClient status;
    ProtocolClient assignment;
};
} // namespace Quarn::TestSupport
