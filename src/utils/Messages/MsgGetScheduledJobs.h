#pragma once

#include "utils/Build/AgentIdentifier.h"
#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// An agent opens its assignment connection: the scheduler answers with
// "GetScheduledJobsResponse" messages on it from then on.
class MsgGetScheduledJobs : public MsgBase
{
public:
    // The scheduler looks for answers to send at least this often; it sends
    // one only when there is something to say.
    static constexpr long longPollPeriodMilliseconds = 300000;

    // An empty identifier.
    MsgGetScheduledJobs();
    explicit MsgGetScheduledJobs(const AgentIdentifier& agentIdentifier);
    ~MsgGetScheduledJobs() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgGetScheduledJobs> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Without "agent_identifier" the identifier keeps its value.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual AgentIdentifier& getAgentIdentifier();
    virtual void setAgentIdentifier(const AgentIdentifier& agentIdentifier);

private:
    AgentIdentifier agent_identifier;
};
} // namespace Quarn::Utils::Messages
