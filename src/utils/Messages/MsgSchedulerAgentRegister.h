#pragma once

#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// An agent registers with the scheduler at the start of each of its two scheduler
// connections: who it is, which of its clients connects, how many build slots it
// has and which build environments its machine offers (without their variables).
class MsgSchedulerAgentRegister : public MsgBase
{
public:
    // The client names that travel in "connection_type".
    static inline const std::string StatusConnection{"SchedulerClientStatus"};
    static inline const std::string ScheduledJobsConnection{"SchedulerClientScheduledJobs"};

    // Reading refuses a message whose environments hold more combinations of
    // architecture, VC tools version and SDK version than this in all: each
    // combination becomes an entry of its own, so a short text could otherwise
    // ask for any amount of memory.
    static constexpr std::size_t MaxCombinations = 4096;

    // An empty identifier and type, 0 slots, no environments.
    MsgSchedulerAgentRegister();
    // The map's environments are shared, not copied.
    MsgSchedulerAgentRegister(const AgentIdentifier& agentIdentifier, const std::string& connectionType,
                              Poco::UInt32 numberBuildSlots,
                              const Build::BuildEnvironmentMap& buildEnvironments);
    ~MsgSchedulerAgentRegister() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerAgentRegister> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // "agent_identifier" is optional, everything else required. Each environment
    // read becomes a new BuildEnvironment with an empty variable map for every
    // combination; a later environment of the same name replaces the earlier.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual AgentIdentifier& getAgentIdentifier();
    virtual void setAgentIdentifier(const AgentIdentifier& agentIdentifier);
    virtual std::string getConnectionType() const;
    virtual void setConnectionType(const std::string& connectionType);
    virtual Poco::UInt32 getNumberBuildSlots() const;
    virtual void setNumberBuildSlots(Poco::UInt32 numberBuildSlots);
    // A copy of the map; the environments themselves are shared.
    virtual Build::BuildEnvironmentMap getBuildEnvironments() const;

private:
    AgentIdentifier agent_identifier;
    std::string connection_type;
    Poco::UInt32 number_build_slots = 0;
    Build::BuildEnvironmentMap build_environments;
};
} // namespace Quarn::Utils::Messages
