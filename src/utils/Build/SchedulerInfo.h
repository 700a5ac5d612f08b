#pragma once

#include "utils/Build/MachineStats.h"
#include "utils/Build/SchedulerIdentifier.h"

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

namespace Quarn::Utils::Build
{
// What the scheduler tells about itself and the cluster. Held by value, without
// a lock. The machine statistics are kept but neither written nor read as JSON.
class SchedulerInfo
{
public:
    SchedulerInfo();
    explicit SchedulerInfo(const SchedulerIdentifier& identifier);
    SchedulerInfo(const SchedulerIdentifier& identifier, Poco::UInt32 scheduledQueueLength,
                  Poco::UInt32 schedulingQueueLength);

    SchedulerInfo(const SchedulerInfo&) = default;
    SchedulerInfo& operator=(const SchedulerInfo&) = default;
    virtual ~SchedulerInfo() = default;

    // A reference to the held identifier: changes through it change this record.
    virtual SchedulerIdentifier& getSchedulerIdentifier() { return scheduler_identifier; }
    virtual const SchedulerIdentifier& getSchedulerIdentifier() const { return scheduler_identifier; }
    virtual void setSchedulerIdentifier(const SchedulerIdentifier& identifier);
    virtual bool isOnline() const { return is_online; }
    virtual void setOnline(bool value) { is_online = value; }
    virtual void setMachineStats(const MachineStats& stats) { machine_stats = stats; }
    virtual Poco::UInt32 getNumSlotsInCluster() const { return num_slots_in_cluster; }
    virtual void setNumSlotsInCluster(Poco::UInt32 value) { num_slots_in_cluster = value; }
    virtual Poco::UInt32 getNumSpareSlotsInCluster() const { return num_spare_slots_in_cluster; }
    virtual void setNumSpareSlotsInCluster(Poco::UInt32 value) { num_spare_slots_in_cluster = value; }
    virtual Poco::UInt32 getNumBusySlotsInCluster() const { return num_busy_slots_in_cluster; }
    virtual void setNumBusySlotsInCluster(Poco::UInt32 value) { num_busy_slots_in_cluster = value; }
    virtual Poco::UInt32 getNumJobsRunningInCluster() const { return num_jobs_running_in_cluster; }
    virtual void setNumJobsRunningInCluster(Poco::UInt32 value) { num_jobs_running_in_cluster = value; }
    virtual Poco::UInt32 getScheduledQueueLength() const { return scheduled_queue_length; }
    virtual void setScheduledQueueLength(Poco::UInt32 value) { scheduled_queue_length = value; }
    virtual Poco::UInt32 getSchedulingQueueLength() const { return scheduling_queue_length; }
    virtual void setSchedulingQueueLength(Poco::UInt32 value) { scheduling_queue_length = value; }
    virtual bool isCachingEnabled() const { return is_caching_enabled; }
    virtual void setCachingEnabled(bool value) { is_caching_enabled = value; }

    // Sets the keys into the given object itself (messages pass their own object,
    // so the keys stand at the message's top level).
    virtual void toJSON(Poco::JSON::Object& object) const;
    // "scheduler_identifier" and "scheduler_stats" are optional (absent: kept as
    // they are); "is_online" and "is_caching_enabled" are required.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

private:
    SchedulerIdentifier scheduler_identifier;
    bool is_online = false;
    MachineStats machine_stats;
    Poco::UInt32 num_slots_in_cluster = 0;
    Poco::UInt32 num_spare_slots_in_cluster = 0;
    Poco::UInt32 num_busy_slots_in_cluster = 0;
    Poco::UInt32 num_jobs_running_in_cluster = 0;
    Poco::UInt32 scheduled_queue_length = 0;
    Poco::UInt32 scheduling_queue_length = 0;
    bool is_caching_enabled = false;
};
} // namespace Quarn::Utils::Build
