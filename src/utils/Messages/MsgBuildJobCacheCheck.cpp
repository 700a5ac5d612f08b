/*
 * Gives the cache-check request its message name and factory. The job it carries and that job's
 * JSON keys are handled in MsgWithBuildJob.
 */
#include "utils/Messages/MsgBuildJobCacheCheck.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
// A default instance starts with a null job.
MsgBuildJobCacheCheck::MsgBuildJobCacheCheck() : MsgWithBuildJob(MsgNames::BuildJobCacheCheck, nullptr) {}

MsgBuildJobCacheCheck::MsgBuildJobCacheCheck(const Build::BuildJobPtr& buildJob)
    : MsgWithBuildJob(MsgNames::BuildJobCacheCheck, buildJob)
{
}

MsgBuildJobCacheCheck::~MsgBuildJobCacheCheck() = default;

const std::string& MsgBuildJobCacheCheck::messageName()
{
    return MsgNames::BuildJobCacheCheck;
}

std::unique_ptr<MsgBuildJobCacheCheck> MsgBuildJobCacheCheck::create(const Poco::JSON::Object::Ptr& object)
{
    // Builds a default instance and reads all keys into it through fromJSON.
    return createMessage<MsgBuildJobCacheCheck>(object);
}
} // namespace Quarn::Utils::Messages
