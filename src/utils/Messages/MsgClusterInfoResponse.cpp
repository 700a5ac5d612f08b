/*
 * Answers a cluster-info request with scheduler information and a slot count, written into one
 * flat JSON object. toJSON and fromJSON run in the same order: the response envelope, then the
 * scheduler info, then number_slots_on_agent. SchedulerInfo writes and reads its own keys
 * alongside the response's keys.
 */
#include "utils/Messages/MsgClusterInfoResponse.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgClusterInfoResponse::MsgClusterInfoResponse()
    : MsgBaseResponse(MsgNames::ClusterInfoResponse, 0, std::string())
{
}

MsgClusterInfoResponse::MsgClusterInfoResponse(const Build::SchedulerInfo& schedulerInfo)
    : MsgBaseResponse(MsgNames::ClusterInfoResponse, 0, std::string()), scheduler_info(schedulerInfo)
{
}

MsgClusterInfoResponse::~MsgClusterInfoResponse() = default;

const std::string& MsgClusterInfoResponse::messageName()
{
    return MsgNames::ClusterInfoResponse;
}

std::unique_ptr<MsgClusterInfoResponse> MsgClusterInfoResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgClusterInfoResponse>(object);
}

void MsgClusterInfoResponse::toJSON(Poco::JSON::Object& object) const
{
    MsgBaseResponse::toJSON(object);
    scheduler_info.toJSON(object);
    object.set(MsgKeys::NumberSlotsOnAgent, number_slots_on_agent);
}

void MsgClusterInfoResponse::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBaseResponse::fromJSON(object);
    scheduler_info.fromJSON(object);
    // Read with a plain readValue, not behind the has() check that other messages use for optional
    // keys.
    number_slots_on_agent = MsgJson::readValue<Poco::UInt32>(object, MsgKeys::NumberSlotsOnAgent);
}

// Returns a mutable reference, so a caller can fill in the scheduler info in place.
Build::SchedulerInfo& MsgClusterInfoResponse::getSchedulerInfo()
{
    return scheduler_info;
}

void MsgClusterInfoResponse::setSchedulerInfo(const Build::SchedulerInfo& schedulerInfo)
{
    scheduler_info = schedulerInfo;
}
} // namespace Quarn::Utils::Messages
