/*
 * Gives the scheduler's answer to a cache operation its name, a create from a parsed object and a
 * default of status 0 with no description. Its only fields are the base response's status and
 * description.
 */
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgSchedulerCacheOperationResponse::MsgSchedulerCacheOperationResponse()
    : MsgBaseResponse(MsgNames::SchedulerCacheOperationResponse, 0, std::string())
{
}

MsgSchedulerCacheOperationResponse::~MsgSchedulerCacheOperationResponse() = default;

const std::string& MsgSchedulerCacheOperationResponse::messageName()
{
    return MsgNames::SchedulerCacheOperationResponse;
}

std::unique_ptr<MsgSchedulerCacheOperationResponse>
MsgSchedulerCacheOperationResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerCacheOperationResponse>(object);
}
} // namespace Quarn::Utils::Messages
