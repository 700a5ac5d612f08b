#pragma once

// The agent's log lines that the end-to-end tests count or wait for, made from
// the agent's own texts: the part that every such line holds.

#include "agent/AgentTexts.h"
#include "support/TextAndWaits.h"

#include <Poco/Format.h>

#include <string>

namespace Quarn::EndToEnd
{
// A compile the agent ran ("cl.exe returned with '...").
inline const std::string kCompiled = TestSupport::fixedStartOf(Agent::Texts::RETURNED_WITH);
// A compile the agent served from its cache.
inline const std::string kCacheHit = TestSupport::fixedStartOf(Agent::Texts::CACHE_HIT);
// A job the scheduler assigned to the agent.
inline const std::string kAssigned = TestSupport::fixedStartOf(Agent::Texts::SCHEDULER_ASSIGNED);
// A status the agent sent to the scheduler.
inline const std::string kSendingStatus = Agent::Texts::SENDING_STATUS;

// The line of a registration of the agent's scheduler client `client`
// ("SchedulerClientStatus", "SchedulerClientScheduledJobs").
inline std::string registeredLine(const std::string& client)
{
    return Poco::format(Agent::Texts::REGISTERED_OK, client);
}
} // namespace Quarn::EndToEnd
