#pragma once

#include "utils/Build/BuildJobMap.h"
#include "utils/CacheOperation.h"
#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// The scheduler's answer on an agent's assignment connection: the jobs the agent
// is to build, the jobs it is to cancel and a cache operation to carry out. The
// jobs are shared: the scheduler keeps its own, the agent holds the ones that
// reading created.
class MsgGetScheduledJobsResponse : public MsgBaseResponse
{
public:
    static constexpr Poco::UInt32 StatusStopping = 1;
    static inline const std::string StoppingDescription{"Scheduler is stopping"};

    // No jobs, a default cache operation.
    MsgGetScheduledJobsResponse();
    ~MsgGetScheduledJobsResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgGetScheduledJobsResponse> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Both job arrays are required; "agent_cache_operation" is optional.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual Build::BuildJobMap& getScheduledBuildJobs();
    // Replaces the entries by the given map's (the same jobs).
    virtual void setScheduledBuildJobs(const Build::BuildJobMap& jobs);
    virtual Build::BuildJobMap& getCancellingBuildJobs();
    virtual void setCancellingBuildJobs(const Build::BuildJobMap& jobs);
    virtual CacheOperation& getAgentCacheOperation();
    virtual void setAgentCacheOperation(const CacheOperation& operation);

private:
    Build::BuildJobMap scheduled_build_jobs;
    Build::BuildJobMap cancelling_build_jobs;
    CacheOperation agent_cache_operation;
};
} // namespace Quarn::Utils::Messages
