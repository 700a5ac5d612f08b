/*
 * Serializes a scheduler record to JSON as a nested identifier object, a nested stats object of
 * six counters and two top-level flags, and reads the same shape back. Reading is partial: an
 * absent nested object leaves its fields as they were, while both flags must be present.
 */
#include "utils/Build/SchedulerInfo.h"

#include "utils/Build/ClusterRecordKeys.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils::Build
{
SchedulerInfo::SchedulerInfo() = default;

SchedulerInfo::SchedulerInfo(const SchedulerIdentifier& identifier) : scheduler_identifier(identifier) {}

// The four slot and job counters keep their default of 0.
SchedulerInfo::SchedulerInfo(const SchedulerIdentifier& identifier, Poco::UInt32 scheduledQueueLength,
                             Poco::UInt32 schedulingQueueLength)
    : scheduler_identifier(identifier), scheduled_queue_length(scheduledQueueLength),
      scheduling_queue_length(schedulingQueueLength)
{
}

void SchedulerInfo::setSchedulerIdentifier(const SchedulerIdentifier& identifier)
{
    scheduler_identifier = identifier;
}

void SchedulerInfo::toJSON(Poco::JSON::Object& object) const
{
    // The identifier goes under its own key as a nested object, whereas
    // SchedulerIdentifier::toJSON writes into whatever object it is given.
    Poco::JSON::Object::Ptr identifier = new Poco::JSON::Object();
    scheduler_identifier.toJSON(*identifier);
    object.set(Keys::SchedulerIdentifier, identifier);

    Poco::JSON::Object::Ptr stats = new Poco::JSON::Object();
    stats->set(Keys::NumSlotsInCluster, num_slots_in_cluster);
    stats->set(Keys::NumSpareSlotsInCluster, num_spare_slots_in_cluster);
    stats->set(Keys::NumBusySlotsInCluster, num_busy_slots_in_cluster);
    stats->set(Keys::NumJobsRunningInCluster, num_jobs_running_in_cluster);
    stats->set(Keys::ScheduledQueueLength, scheduled_queue_length);
    stats->set(Keys::SchedulingQueueLength, scheduling_queue_length);
    object.set(Keys::SchedulerStats, stats);

    object.set(Keys::IsOnline, is_online);
    object.set(Keys::IsCachingEnabled, is_caching_enabled);
}

void SchedulerInfo::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    poco_check_ptr(object);
    // getObject gives a null pointer when the key is absent or is not an object, and the held
    // identifier is then kept.
    if (Poco::JSON::Object::Ptr identifier = object->getObject(Keys::SchedulerIdentifier))
        scheduler_identifier.fromJSON(identifier);
    if (Poco::JSON::Object::Ptr stats = object->getObject(Keys::SchedulerStats))
    {
        // A missing counter makes getValue throw after the earlier counters are already set, which
        // leaves the record partly updated.
        num_slots_in_cluster = stats->getValue<Poco::UInt32>(Keys::NumSlotsInCluster);
        num_spare_slots_in_cluster = stats->getValue<Poco::UInt32>(Keys::NumSpareSlotsInCluster);
        num_busy_slots_in_cluster = stats->getValue<Poco::UInt32>(Keys::NumBusySlotsInCluster);
        num_jobs_running_in_cluster = stats->getValue<Poco::UInt32>(Keys::NumJobsRunningInCluster);
        scheduled_queue_length = stats->getValue<Poco::UInt32>(Keys::ScheduledQueueLength);
        scheduling_queue_length = stats->getValue<Poco::UInt32>(Keys::SchedulingQueueLength);
    }
    // Both flags are required: getValue throws when either one is missing.
    is_online = object->getValue<bool>(Keys::IsOnline);
    is_caching_enabled = object->getValue<bool>(Keys::IsCachingEnabled);
}
} // namespace Quarn::Utils::Build
