/*
 * Adds no fields of its own: it fixes the message name and starts with status 0 and an empty
 * description, leaving those values and their JSON mapping to MsgBaseResponse.
 */
#include "utils/Messages/MsgBuildJobSubmitResponse.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobSubmitResponse::MsgBuildJobSubmitResponse()
    : MsgBaseResponse(MsgNames::BuildJobSubmitResponse, 0, std::string())
{
}

MsgBuildJobSubmitResponse::~MsgBuildJobSubmitResponse() = default;

const std::string& MsgBuildJobSubmitResponse::messageName()
{
    return MsgNames::BuildJobSubmitResponse;
}

std::unique_ptr<MsgBuildJobSubmitResponse>
MsgBuildJobSubmitResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobSubmitResponse>(object);
}
} // namespace Quarn::Utils::Messages
