#include "utils/Build/BuildStageStats.h"

#include "utils/Build/ClusterRecordKeys.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils::Build
{
BuildStageStats::BuildStageStats(Poco::UInt32 total, Poco::UInt32 pending, Poco::UInt32 running,
                                 Poco::UInt32 succeeded, Poco::UInt32 failed)
    : total(total), pending(pending), running(running), succeeded(succeeded), failed(failed)
{
}

void BuildStageStats::setAll(Poco::UInt32 total, Poco::UInt32 pending, Poco::UInt32 running,
                             Poco::UInt32 succeeded, Poco::UInt32 failed)
{
    *this = BuildStageStats(total, pending, running, succeeded, failed);
}

void BuildStageStats::toJSON(Poco::JSON::Object& object) const
{
    object.set(Keys::Total, total);
    object.set(Keys::Running, running);
    object.set(Keys::Pending, pending);
    object.set(Keys::Succeeded, succeeded);
    object.set(Keys::Failed, failed);
}

void BuildStageStats::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    poco_check_ptr(object);
    total = object->getValue<Poco::UInt32>(Keys::Total);
    running = object->getValue<Poco::UInt32>(Keys::Running);
    pending = object->getValue<Poco::UInt32>(Keys::Pending);
    succeeded = object->getValue<Poco::UInt32>(Keys::Succeeded);
    failed = object->getValue<Poco::UInt32>(Keys::Failed);
}
} // namespace Quarn::Utils::Build
