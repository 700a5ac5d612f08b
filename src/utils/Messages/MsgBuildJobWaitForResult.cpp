/*
 * Carries the two uuids that identify one item of a submitted build job, the job's uuid and the
 * item's. toJSON writes both after the envelope, and fromJSON reads them back in the same order.
 * There are no setters, so only the constructor or fromJSON sets the uuids.
 */
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgBuildJobWaitForResult::MsgBuildJobWaitForResult() : MsgBase(MsgNames::BuildJobWaitForResult) {}

// The job uuid comes first and the item uuid second; both are plain strings, so swapped arguments
// compile without warning.
MsgBuildJobWaitForResult::MsgBuildJobWaitForResult(const std::string& buildJobUuid,
                                                   const std::string& buildJobItemUuid)
    : MsgBase(MsgNames::BuildJobWaitForResult), build_job_uuid(buildJobUuid),
      build_job_item_uuid(buildJobItemUuid)
{
}

MsgBuildJobWaitForResult::~MsgBuildJobWaitForResult() = default;

const std::string& MsgBuildJobWaitForResult::messageName()
{
    return MsgNames::BuildJobWaitForResult;
}

std::unique_ptr<MsgBuildJobWaitForResult>
MsgBuildJobWaitForResult::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgBuildJobWaitForResult>(object);
}

void MsgBuildJobWaitForResult::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    object.set(MsgKeys::BuildJobUuid, build_job_uuid);
    object.set(MsgKeys::BuildJobItemUuid, build_job_item_uuid);
}

void MsgBuildJobWaitForResult::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    build_job_uuid = MsgJson::readValue<std::string>(object, MsgKeys::BuildJobUuid);
    build_job_item_uuid = MsgJson::readValue<std::string>(object, MsgKeys::BuildJobItemUuid);
}

std::string MsgBuildJobWaitForResult::getBuildJobUuid() const
{
    return build_job_uuid;
}

std::string MsgBuildJobWaitForResult::getBuildJobItemUuid() const
{
    return build_job_item_uuid;
}
} // namespace Quarn::Utils::Messages
