/*
 * Writes and reads the scheduler's answer to an agent: two maps of build jobs and a cache
 * operation, on top of the status fields of MsgBaseResponse. toJSON writes each map as an array of
 * job objects through recordArray. fromJSON hands both arrays to MsgRecordJson::readBuildJobs and
 * reads the cache operation only when its key is present, although toJSON always writes it.
 */
#include "utils/Messages/MsgGetScheduledJobsResponse.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"
#include "utils/Messages/MsgRecordJson.h"

namespace Quarn::Utils::Messages
{
MsgGetScheduledJobsResponse::MsgGetScheduledJobsResponse()
    : MsgBaseResponse(MsgNames::GetScheduledJobsResponse, 0, std::string())
{
}

MsgGetScheduledJobsResponse::~MsgGetScheduledJobsResponse() = default;

const std::string& MsgGetScheduledJobsResponse::messageName()
{
    return MsgNames::GetScheduledJobsResponse;
}

std::unique_ptr<MsgGetScheduledJobsResponse>
MsgGetScheduledJobsResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgGetScheduledJobsResponse>(object);
}

void MsgGetScheduledJobsResponse::toJSON(Poco::JSON::Object& object) const
{
    MsgBaseResponse::toJSON(object);
    // Null jobs in a map are left out of the array, so a reader can receive fewer jobs than the
    // sender's map holds.
    object.set(MsgKeys::ScheduledBuildJobs, MsgJson::recordArray(scheduled_build_jobs));
    object.set(MsgKeys::CancellingBuildJobs, MsgJson::recordArray(cancelling_build_jobs));
    MsgJson::setRecord(object, MsgKeys::AgentCacheOperation, agent_cache_operation);
}

void MsgGetScheduledJobsResponse::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBaseResponse::fromJSON(object);
    MsgRecordJson::readBuildJobs(object, MsgKeys::ScheduledBuildJobs, scheduled_build_jobs);
    MsgRecordJson::readBuildJobs(object, MsgKeys::CancellingBuildJobs, cancelling_build_jobs);
    // Without the key, the operation keeps its value, which is the default on a freshly built
    // response.
    MsgJson::readOptionalRecord(object, MsgKeys::AgentCacheOperation, agent_cache_operation);
}

// These return references, so the caller can add or remove jobs in place.
Build::BuildJobMap& MsgGetScheduledJobsResponse::getScheduledBuildJobs()
{
    return scheduled_build_jobs;
}

void MsgGetScheduledJobsResponse::setScheduledBuildJobs(const Build::BuildJobMap& jobs)
{
    scheduled_build_jobs = jobs;
}

Build::BuildJobMap& MsgGetScheduledJobsResponse::getCancellingBuildJobs()
{
    return cancelling_build_jobs;
}

void MsgGetScheduledJobsResponse::setCancellingBuildJobs(const Build::BuildJobMap& jobs)
{
    cancelling_build_jobs = jobs;
}

// The reference lets the caller fill in the operation directly before the response is written.
CacheOperation& MsgGetScheduledJobsResponse::getAgentCacheOperation()
{
    return agent_cache_operation;
}

void MsgGetScheduledJobsResponse::setAgentCacheOperation(const CacheOperation& operation)
{
    agent_cache_operation = operation;
}
} // namespace Quarn::Utils::Messages
