#pragma once

#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// The scheduler's answer to an agent's registration.
class MsgSchedulerAgentRegisterResponse : public MsgBaseResponse
{
public:
    // "SchedulerAgentRegisterResponse", status 0, empty description.
    MsgSchedulerAgentRegisterResponse();
    ~MsgSchedulerAgentRegisterResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerAgentRegisterResponse> create(const Poco::JSON::Object::Ptr& object);

    // The description of a registration that created the agent's record.
    static inline const std::string RegisteredDescription{"OK"};
};
} // namespace Quarn::Utils::Messages
