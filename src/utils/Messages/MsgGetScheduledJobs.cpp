/*
 * Writes and reads the request that opens an agent's assignment connection, which carries only the
 * agent's identifier next to the base fields. The identifier is always written as a nested object
 * by its own toJSON, but it is read only when present. A message without it therefore leaves the
 * identifier from construction or from an earlier read.
 */
#include "utils/Messages/MsgGetScheduledJobs.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgGetScheduledJobs::MsgGetScheduledJobs() : MsgBase(MsgNames::GetScheduledJobs) {}

MsgGetScheduledJobs::MsgGetScheduledJobs(const AgentIdentifier& agentIdentifier)
    : MsgBase(MsgNames::GetScheduledJobs), agent_identifier(agentIdentifier)
{
}

MsgGetScheduledJobs::~MsgGetScheduledJobs() = default;

const std::string& MsgGetScheduledJobs::messageName()
{
    return MsgNames::GetScheduledJobs;
}

std::unique_ptr<MsgGetScheduledJobs> MsgGetScheduledJobs::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgGetScheduledJobs>(object);
}

void MsgGetScheduledJobs::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    MsgJson::setRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
}

void MsgGetScheduledJobs::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    MsgJson::readOptionalRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
}

// This returns a reference, so a caller can change the identifier in place without going through
// the setter.
AgentIdentifier& MsgGetScheduledJobs::getAgentIdentifier()
{
    return agent_identifier;
}

void MsgGetScheduledJobs::setAgentIdentifier(const AgentIdentifier& agentIdentifier)
{
    agent_identifier = agentIdentifier;
}
} // namespace Quarn::Utils::Messages
