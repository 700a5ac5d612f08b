/*
 * Writes and reads the scheduler's answer to an agent status. toJSON lets MsgBaseResponse write
 * its keys, then adds the cluster's slot count and the scheduled jobs as an array of their
 * records. fromJSON reads in the same order, base keys first. create hands a parsed object to
 * createMessage, and the default constructor starts from status 0 and an empty description.
 */
#include "utils/Messages/MsgSchedulerAgentStatusResponse.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"
#include "utils/Messages/MsgRecordJson.h"

namespace Quarn::Utils::Messages
{
MsgSchedulerAgentStatusResponse::MsgSchedulerAgentStatusResponse()
    : MsgBaseResponse(MsgNames::SchedulerAgentStatusResponse, 0, std::string())
{
}

MsgSchedulerAgentStatusResponse::~MsgSchedulerAgentStatusResponse() = default;

const std::string& MsgSchedulerAgentStatusResponse::messageName()
{
    return MsgNames::SchedulerAgentStatusResponse;
}

std::unique_ptr<MsgSchedulerAgentStatusResponse>
MsgSchedulerAgentStatusResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerAgentStatusResponse>(object);
}

void MsgSchedulerAgentStatusResponse::toJSON(Poco::JSON::Object& object) const
{
    MsgBaseResponse::toJSON(object);
    object.set(MsgKeys::NumSlotsInCluster, num_slots_in_cluster);
    object.set(MsgKeys::ScheduledBuildJobs, MsgJson::recordArray(scheduled_build_jobs));
}

void MsgSchedulerAgentStatusResponse::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBaseResponse::fromJSON(object);
    // The slot count is read as an unsigned 32-bit value, the type it is held and written in. The
    // jobs are read into the message's own map.
    num_slots_in_cluster = MsgJson::readValue<Poco::UInt32>(object, MsgKeys::NumSlotsInCluster);
    MsgRecordJson::readBuildJobs(object, MsgKeys::ScheduledBuildJobs, scheduled_build_jobs);
}

Poco::UInt32 MsgSchedulerAgentStatusResponse::getNumSlotsInCluster() const
{
    return num_slots_in_cluster;
}

void MsgSchedulerAgentStatusResponse::setNumSlotsInCluster(Poco::UInt32 numSlotsInCluster)
{
    num_slots_in_cluster = numSlotsInCluster;
}

Build::BuildJobMap& MsgSchedulerAgentStatusResponse::getScheduledBuildJobs()
{
    return scheduled_build_jobs;
}

void MsgSchedulerAgentStatusResponse::setScheduledBuildJobs(const Build::BuildJobMap& jobs)
{
    scheduled_build_jobs = jobs;
}
} // namespace Quarn::Utils::Messages
