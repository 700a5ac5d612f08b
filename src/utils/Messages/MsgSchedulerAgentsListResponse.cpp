/*
 * Writes and reads the scheduler's list of agents for the monitor. toJSON adds the agents as an
 * array of records, the scheduler information's keys and the local agent key to the base
 * response's keys. fromJSON clears the held agents, then reads the base keys, the scheduler
 * information and the key, and last builds one new Agent per array element. The setter goes
 * through copyAgentMap instead of assigning the given map.
 */
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgSchedulerAgentsListResponse::MsgSchedulerAgentsListResponse()
    : MsgBaseResponse(MsgNames::SchedulerAgentsListResponse, 0, std::string())
{
}

MsgSchedulerAgentsListResponse::~MsgSchedulerAgentsListResponse() = default;

const std::string& MsgSchedulerAgentsListResponse::messageName()
{
    return MsgNames::SchedulerAgentsListResponse;
}

std::unique_ptr<MsgSchedulerAgentsListResponse>
MsgSchedulerAgentsListResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerAgentsListResponse>(object);
}

void MsgSchedulerAgentsListResponse::toJSON(Poco::JSON::Object& object) const
{
    MsgBaseResponse::toJSON(object);
    object.set(MsgKeys::Agents, MsgJson::recordArray(agents));
    // SchedulerInfo writes into the message object itself, beside the response's keys, so a key
    // name it shared with them would overwrite one of them.
    scheduler_info.toJSON(object);
    object.set(MsgKeys::PeerLocalAgentKey, peer_local_agent_key);
}

void MsgSchedulerAgentsListResponse::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // Clearing before anything is read keeps a reused message from carrying agents of an earlier
    // text, since the array below only adds.
    clearAgentMap(agents);
    MsgBaseResponse::fromJSON(object);
    scheduler_info.fromJSON(object);
    peer_local_agent_key = MsgJson::readValue<std::string>(object, MsgKeys::PeerLocalAgentKey);
    // Each array element becomes a fresh Agent owned by this message's map, added through
    // addAgentToMap.
    MsgJson::forEachObject(object, MsgKeys::Agents,
                           [this](const Poco::JSON::Object::Ptr& element)
                           { addAgentToMap(agents, std::make_shared<Agent>(element)); });
}

AgentMap& MsgSchedulerAgentsListResponse::getAgents()
{
    return agents;
}

void MsgSchedulerAgentsListResponse::setAgents(const AgentMap& agentMap)
{
    copyAgentMap(agentMap, agents);
}

Build::SchedulerInfo& MsgSchedulerAgentsListResponse::getSchedulerInfo()
{
    return scheduler_info;
}

void MsgSchedulerAgentsListResponse::setSchedulerInfo(const Build::SchedulerInfo& schedulerInfo)
{
    scheduler_info = schedulerInfo;
}

std::string MsgSchedulerAgentsListResponse::getPeerLocalAgentKey() const
{
    return peer_local_agent_key;
}

void MsgSchedulerAgentsListResponse::setPeerLocalAgentKey(const std::string& peerLocalAgentKey)
{
    peer_local_agent_key = peerLocalAgentKey;
}
} // namespace Quarn::Utils::Messages
