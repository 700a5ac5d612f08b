#pragma once

#include "utils/Build/BuildJobMap.h"
#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// A scheduler's answer to an agent's status. Known to every program, sent by
// none: the scheduler does not answer status messages.
class MsgSchedulerAgentStatusResponse : public MsgBaseResponse
{
public:
    // 0 slots, no jobs.
    MsgSchedulerAgentStatusResponse();
    ~MsgSchedulerAgentStatusResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerAgentStatusResponse> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Both keys are required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual Poco::UInt32 getNumSlotsInCluster() const;
    virtual void setNumSlotsInCluster(Poco::UInt32 numSlotsInCluster);
    virtual Build::BuildJobMap& getScheduledBuildJobs();
    // Replaces the entries by the given map's (the same jobs).
    virtual void setScheduledBuildJobs(const Build::BuildJobMap& jobs);

private:
    Poco::UInt32 num_slots_in_cluster = 0;
    Build::BuildJobMap scheduled_build_jobs;
};
} // namespace Quarn::Utils::Messages
