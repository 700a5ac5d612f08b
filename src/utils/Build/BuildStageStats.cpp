/*
 * Builds, resets and serialises the five job-item counters. toJSON writes each counter under its
 * Keys name and fromJSON reads the same five names back, so an object written by one is what the
 * other expects.
 */
#include "utils/Build/BuildStageStats.h"

#include "utils/Build/ClusterRecordKeys.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils::Build
{
BuildStageStats::BuildStageStats(Poco::UInt32 totalValue, Poco::UInt32 pendingValue,
                                 Poco::UInt32 runningValue, Poco::UInt32 succeededValue,
                                 Poco::UInt32 failedValue)
    : total(totalValue), pending(pendingValue), running(runningValue), succeeded(succeededValue),
      failed(failedValue)
{
}

// Assigns a freshly built value, so all five counters change in one statement; setAll(5, 1, 2, 1,
// 1) leaves total 5, pending 1, running 2, succeeded 1 and failed 1.
void BuildStageStats::setAll(Poco::UInt32 totalValue, Poco::UInt32 pendingValue, Poco::UInt32 runningValue,
                             Poco::UInt32 succeededValue, Poco::UInt32 failedValue)
{
    *this = BuildStageStats(totalValue, pendingValue, runningValue, succeededValue, failedValue);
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
    // A null object throws Poco::NullPointerException before any counter changes.
    poco_check_ptr(object);
    total = object->getValue<Poco::UInt32>(Keys::Total);
    running = object->getValue<Poco::UInt32>(Keys::Running);
    pending = object->getValue<Poco::UInt32>(Keys::Pending);
    succeeded = object->getValue<Poco::UInt32>(Keys::Succeeded);
    failed = object->getValue<Poco::UInt32>(Keys::Failed);
}
} // namespace Quarn::Utils::Build
