#pragma once

#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// An agent's answer to a submitted build job.
class MsgBuildJobSubmitResponse : public MsgBaseResponse
{
public:
    // The other agent does not build the job, which its own agent then builds
    // itself (rather than having it scheduled again); any other non-zero
    // status has it scheduled again.
    static constexpr Poco::UInt32 StatusBuildOnInitiatingAgent = 2;

    // "BuildJobSubmitResponse", status 0, empty description.
    MsgBuildJobSubmitResponse();
    ~MsgBuildJobSubmitResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobSubmitResponse> create(const Poco::JSON::Object::Ptr& object);
};
} // namespace Quarn::Utils::Messages
