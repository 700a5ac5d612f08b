/*
 * Builds, replaces and serializes the queue summary. toJSON and fromJSON both walk the six stage
 * groups through forEachGroup, so both directions use one order and one set of keys. The two
 * scheduling counters are handled first, outside that walk.
 */
#include "utils/Build/BuildQueueStats.h"

#include "utils/Build/ClusterRecordKeys.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils::Build
{
BuildQueueStats::BuildQueueStats(Poco::UInt32 unscheduledValue, Poco::UInt32 notifiedSchedulerWaiting,
                                 const BuildStageStats& coreValue, const BuildStageStats& preProcessing,
                                 const BuildStageStats& compilingValue,
                                 const BuildStageStats& scheduledToLocalAgent,
                                 const BuildStageStats& scheduledToRemoteAgent,
                                 const BuildStageStats& scheduledFromRemoteAgent)
    : unscheduled(unscheduledValue), notified_scheduler_waiting(notifiedSchedulerWaiting), core(coreValue),
      pre_processing(preProcessing), compiling(compilingValue),
      scheduled_to_local_agent(scheduledToLocalAgent), scheduled_to_remote_agent(scheduledToRemoteAgent),
      scheduled_from_remote_agent(scheduledFromRemoteAgent)
{
}

void BuildQueueStats::setAll(Poco::UInt32 unscheduledValue, Poco::UInt32 notifiedSchedulerWaiting,
                             const BuildStageStats& coreValue, const BuildStageStats& preProcessing,
                             const BuildStageStats& compilingValue,
                             const BuildStageStats& scheduledToLocalAgent,
                             const BuildStageStats& scheduledToRemoteAgent,
                             const BuildStageStats& scheduledFromRemoteAgent)
{
    // Built aside first: the arguments may be this record's own groups.
    *this =
        BuildQueueStats(unscheduledValue, notifiedSchedulerWaiting, coreValue, preProcessing, compilingValue,
                        scheduledToLocalAgent, scheduledToRemoteAgent, scheduledFromRemoteAgent);
}

namespace
{
// The groups in their JSON write order, with their keys.
template <typename Stats, typename Visit> void forEachGroup(Stats& stats, Visit visit)
{
    // Stats may be const or not. With a const record the getters give const groups for writing;
    // with a changeable one they give references that fromJSON fills in place.
    visit(Keys::CoreStats, stats.getCoreStats());
    visit(Keys::PreProcessingStats, stats.getPreProcessingStats());
    visit(Keys::CompilingStats, stats.getCompilingStats());
    visit(Keys::ScheduledToLocalAgentStats, stats.getScheduledToLocalAgentStats());
    visit(Keys::ScheduledToRemoteAgentStats, stats.getScheduledToRemoteAgentStats());
    visit(Keys::ScheduledFromRemoteAgentStats, stats.getScheduledFromRemoteAgentStats());
}
} // namespace

void BuildQueueStats::toJSON(Poco::JSON::Object& object) const
{
    object.set(Keys::Unscheduled, unscheduled);
    object.set(Keys::NotifiedSchedulerWaiting, notified_scheduler_waiting);
    forEachGroup(*this,
                 [&object](const std::string& key, const BuildStageStats& group)
                 {
                     // Each group goes into its own nested object under its key, written by the
                     // group's own toJSON.
                     Poco::JSON::Object::Ptr groupObject = new Poco::JSON::Object();
                     group.toJSON(*groupObject);
                     object.set(key, groupObject);
                 });
}

void BuildQueueStats::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // poco_check_ptr throws on a null object before any field changes.
    poco_check_ptr(object);
    // Both counters are required. A missing or unconvertible value throws; when the second one
    // throws, the first has already been replaced.
    unscheduled = object->getValue<Poco::UInt32>(Keys::Unscheduled);
    notified_scheduler_waiting = object->getValue<Poco::UInt32>(Keys::NotifiedSchedulerWaiting);
    forEachGroup(*this,
                 [&object](const std::string& key, BuildStageStats& group)
                 {
                     // getObject gives null both for a missing key and for a value that is not an
                     // object; either way the group keeps the values it had.
                     if (Poco::JSON::Object::Ptr groupObject = object->getObject(key))
                         group.fromJSON(groupObject);
                 });
}
} // namespace Quarn::Utils::Build
