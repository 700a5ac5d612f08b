#pragma once

#include "utils/Build/Agent.h"
#include "utils/Build/SchedulerInfo.h"
#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// The scheduler's picture of the cluster for the monitor: copies of every
// registered agent, the scheduler information (its keys at the top level of the
// message) and the uuid of the agent on the monitor's own machine.
class MsgSchedulerAgentsListResponse : public MsgBaseResponse
{
public:
    // No agents, a default SchedulerInfo, an empty key.
    MsgSchedulerAgentsListResponse();
    ~MsgSchedulerAgentsListResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerAgentsListResponse> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Drops the held agents first. "agents" and "peer_local_agent_key" are
    // required; an agent whose uuid repeats replaces the earlier one.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    // The message's own agents.
    virtual AgentMap& getAgents();
    // Replaces the held agents by copies of the given ones.
    virtual void setAgents(const AgentMap& agents);
    virtual Build::SchedulerInfo& getSchedulerInfo();
    virtual void setSchedulerInfo(const Build::SchedulerInfo& schedulerInfo);
    virtual std::string getPeerLocalAgentKey() const;
    virtual void setPeerLocalAgentKey(const std::string& peerLocalAgentKey);

private:
    AgentMap agents;
    Build::SchedulerInfo scheduler_info;
    std::string peer_local_agent_key;
};
} // namespace Quarn::Utils::Messages
