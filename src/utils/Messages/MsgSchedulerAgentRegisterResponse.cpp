/*
 * Gives the registration response its wire name and a default of status 0 with an empty
 * description. Status and description are handled by MsgBaseResponse, and create() hands the JSON
 * object to createMessage.
 */
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgSchedulerAgentRegisterResponse::MsgSchedulerAgentRegisterResponse()
    : MsgBaseResponse(MsgNames::SchedulerAgentRegisterResponse, 0, std::string())
{
}

MsgSchedulerAgentRegisterResponse::~MsgSchedulerAgentRegisterResponse() = default;

const std::string& MsgSchedulerAgentRegisterResponse::messageName()
{
    return MsgNames::SchedulerAgentRegisterResponse;
}

std::unique_ptr<MsgSchedulerAgentRegisterResponse>
MsgSchedulerAgentRegisterResponse::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerAgentRegisterResponse>(object);
}
} // namespace Quarn::Utils::Messages
