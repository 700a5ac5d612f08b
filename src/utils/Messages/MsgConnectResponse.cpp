/*
 * Names the connect answer with a zero status and an empty description, and builds it from a
 * parsed object through create. Reading and writing are those of MsgBaseResponse, because this
 * class adds no fields.
 */
#include "utils/Messages/MsgConnectResponse.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgConnectResponse::MsgConnectResponse() : MsgBaseResponse(MsgNames::ConnectResponse, 0, std::string()) {}

MsgConnectResponse::~MsgConnectResponse() = default;

const std::string& MsgConnectResponse::messageName()
{
    return MsgNames::ConnectResponse;
}

std::unique_ptr<MsgConnectResponse> MsgConnectResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgConnectResponse>(object);
}
} // namespace Quarn::Utils::Messages
