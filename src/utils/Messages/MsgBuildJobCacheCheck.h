#pragma once

#include "utils/Messages/MsgWithBuildJob.h"

namespace Quarn::Utils::Messages
{
// An agent asks a remote agent whether the result of a job is in its cache.
class MsgBuildJobCacheCheck : public MsgWithBuildJob
{
public:
    // No job.
    MsgBuildJobCacheCheck();
    explicit MsgBuildJobCacheCheck(const Build::BuildJobPtr& buildJob);
    ~MsgBuildJobCacheCheck() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgBuildJobCacheCheck> create(const Poco::JSON::Object::Ptr& object);
};
} // namespace Quarn::Utils::Messages
