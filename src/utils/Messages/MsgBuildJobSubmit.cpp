/*
 * Fixes the job-submission name and leaves the job and its serialization to MsgWithBuildJob. The
 * default constructor passes a null job pointer.
 */
#include "utils/Messages/MsgBuildJobSubmit.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobSubmit::MsgBuildJobSubmit() : MsgWithBuildJob(MsgNames::BuildJobSubmit, nullptr) {}

MsgBuildJobSubmit::MsgBuildJobSubmit(const Build::BuildJobPtr& buildJob)
    : MsgWithBuildJob(MsgNames::BuildJobSubmit, buildJob)
{
}

MsgBuildJobSubmit::~MsgBuildJobSubmit() = default;

const std::string& MsgBuildJobSubmit::messageName()
{
    return MsgNames::BuildJobSubmit;
}

std::unique_ptr<MsgBuildJobSubmit> MsgBuildJobSubmit::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobSubmit>(object);
}
} // namespace Quarn::Utils::Messages
