/*
 * Declares the queue summary an agent sends: two scheduling counters and six stage groups, each a
 * BuildStageStats. Holders change it through setters, increments or the changeable group getters,
 * and move it as JSON through toJSON and fromJSON. Copying and setAll replace every field at once.
 */
#pragma once

#include "utils/Build/BuildStageStats.h"

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

namespace Quarn::Utils::Build
{
// The summary of an agent's build queue that it sends with every status: two
// scheduling counters and six groups of stage counts. A plain value without a
// lock; its holder guards it.
class BuildQueueStats
{
public:
    // Every counter starts at zero and every group is default-constructed.
    BuildQueueStats() = default;
    BuildQueueStats(Poco::UInt32 unscheduled, Poco::UInt32 notifiedSchedulerWaiting,
                    const BuildStageStats& core, const BuildStageStats& preProcessing,
                    const BuildStageStats& compiling, const BuildStageStats& scheduledToLocalAgent,
                    const BuildStageStats& scheduledToRemoteAgent,
                    const BuildStageStats& scheduledFromRemoteAgent);
    // Copies take each group by value, so a copy counts apart from its source.
    BuildQueueStats(const BuildQueueStats&) = default;
    BuildQueueStats& operator=(const BuildQueueStats&) = default;
    virtual ~BuildQueueStats() = default;

    // Replaces all eight values in one assignment, as if a new record were constructed from the
    // arguments.
    virtual void setAll(Poco::UInt32 unscheduled, Poco::UInt32 notifiedSchedulerWaiting,
                        const BuildStageStats& core, const BuildStageStats& preProcessing,
                        const BuildStageStats& compiling, const BuildStageStats& scheduledToLocalAgent,
                        const BuildStageStats& scheduledToRemoteAgent,
                        const BuildStageStats& scheduledFromRemoteAgent);

    virtual Poco::UInt32 getUnscheduled() const { return unscheduled; }
    virtual void setUnscheduled(Poco::UInt32 value) { unscheduled = value; }
    // The counters are unsigned, so incrementing at 4294967295 wraps the count to 0.
    virtual void incrementUnscheduled() { ++unscheduled; }
    virtual Poco::UInt32 getNotifiedSchedulerWaiting() const { return notified_scheduler_waiting; }
    virtual void setNotifiedSchedulerWaiting(Poco::UInt32 value) { notified_scheduler_waiting = value; }
    virtual void incrementNotifiedSchedulerWaiting() { ++notified_scheduler_waiting; }

    // Each group is reached in place: the changeable getter lets a holder count
    // into the stored record; its setter copies a record over the stored one.
    virtual const BuildStageStats& getCoreStats() const { return core; }
    virtual BuildStageStats& getCoreStats() { return core; }
    // Copies the given record over the group; references taken earlier from the getter stay valid
    // and see the new values.
    virtual void setCoreStats(const BuildStageStats& stats) { core = stats; }
    virtual const BuildStageStats& getPreProcessingStats() const { return pre_processing; }
    virtual BuildStageStats& getPreProcessingStats() { return pre_processing; }
    virtual void setPreProcessingStats(const BuildStageStats& stats) { pre_processing = stats; }
    virtual const BuildStageStats& getCompilingStats() const { return compiling; }
    virtual BuildStageStats& getCompilingStats() { return compiling; }
    virtual void setCompilingStats(const BuildStageStats& stats) { compiling = stats; }
    // These accessors are declared in a different order from the fields and the JSON;
    // serialization follows forEachGroup, not this order.
    virtual const BuildStageStats& getScheduledToRemoteAgentStats() const
    {
        return scheduled_to_remote_agent;
    }
    virtual BuildStageStats& getScheduledToRemoteAgentStats() { return scheduled_to_remote_agent; }
    virtual void setScheduledToRemoteAgentStats(const BuildStageStats& stats)
    {
        scheduled_to_remote_agent = stats;
    }
    virtual const BuildStageStats& getScheduledFromRemoteAgentStats() const
    {
        return scheduled_from_remote_agent;
    }
    virtual BuildStageStats& getScheduledFromRemoteAgentStats() { return scheduled_from_remote_agent; }
    virtual void setScheduledFromRemoteAgentStats(const BuildStageStats& stats)
    {
        scheduled_from_remote_agent = stats;
    }
    virtual const BuildStageStats& getScheduledToLocalAgentStats() const { return scheduled_to_local_agent; }
    virtual BuildStageStats& getScheduledToLocalAgentStats() { return scheduled_to_local_agent; }
    virtual void setScheduledToLocalAgentStats(const BuildStageStats& stats)
    {
        scheduled_to_local_agent = stats;
    }

    // Writes the two counters as values and each group as a nested object under its own key.
    virtual void toJSON(Poco::JSON::Object& object) const;
    // The two counters are required; each group object is optional (absent: the
    // group keeps its values).
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

private:
    // Plain counters, changed only through the setters, increments, setAll, assignment and
    // fromJSON.
    Poco::UInt32 unscheduled = 0;
    Poco::UInt32 notified_scheduler_waiting = 0;
    // Six stage groups, stored by value so the changeable getters hand out references into this
    // record. Such a reference lasts only as long as the record.
    BuildStageStats core;
    BuildStageStats pre_processing;
    BuildStageStats compiling;
    BuildStageStats scheduled_to_local_agent;
    BuildStageStats scheduled_to_remote_agent;
    BuildStageStats scheduled_from_remote_agent;
};
} // namespace Quarn::Utils::Build
