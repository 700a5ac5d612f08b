#pragma once

#include "utils/Build/SchedulerInfo.h"
#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// The answer to "ClusterInfo": the scheduler information, whose keys stand at the
// top level of the message, and the answering agent's number of build slots
// (0 from the scheduler).
class MsgClusterInfoResponse : public MsgBaseResponse
{
public:
    // An empty SchedulerInfo, 0 slots.
    MsgClusterInfoResponse();
    explicit MsgClusterInfoResponse(const Build::SchedulerInfo& schedulerInfo);
    ~MsgClusterInfoResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgClusterInfoResponse> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // The scheduler information by its own rules; "number_slots_on_agent" is required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual Build::SchedulerInfo& getSchedulerInfo();
    virtual void setSchedulerInfo(const Build::SchedulerInfo& schedulerInfo);

    Poco::UInt32 getNumberSlotsOnAgent() const { return number_slots_on_agent; }
    void setNumberSlotsOnAgent(Poco::UInt32 numberSlotsOnAgent)
    {
        number_slots_on_agent = numberSlotsOnAgent;
    }

private:
    Build::SchedulerInfo scheduler_info;
    Poco::UInt32 number_slots_on_agent = 0;
};
} // namespace Quarn::Utils::Messages
