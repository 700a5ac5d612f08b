#pragma once

#include "utils/Messages/MsgWithBuildJob.h"

namespace Quarn::Utils::Messages
{
// Hands a job over for building: from the compiler hook to its agent, or from an agent to a remote agent.
class MsgBuildJobSubmit : public MsgWithBuildJob
{
public:
    // No job.
    MsgBuildJobSubmit();
    explicit MsgBuildJobSubmit(const Build::BuildJobPtr& buildJob);
    ~MsgBuildJobSubmit() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobSubmit> create(const Poco::JSON::Object::Ptr& object);
};
} // namespace Quarn::Utils::Messages
