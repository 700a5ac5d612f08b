/*
 * Tests the scheduler info record, which joins a SchedulerIdentifier, two flags, six counters and
 * machine stats. Its JSON has four top-level keys: the two flags plus nested
 * "scheduler_identifier" and "scheduler_stats" objects. Machine stats are not written, so they do
 * not survive a round trip. On reading, either nested object may be absent, and then the current
 * values are kept, while both flags are required. The stats are stored one counter at a time and
 * before the flags, so a failure part way leaves the earlier counters written and the flags
 * untouched.
 */
#include "utils/Build/SchedulerInfo.h"
#include "RecordJson.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

using Quarn::Utils::MachineStats;
using Quarn::Utils::Build::SchedulerIdentifier;
using Quarn::Utils::Build::SchedulerInfo;
using namespace Quarn::TestSupport::RecordJson;

namespace
{
// Sets every flag and counter away from its default. The constructor's last two arguments become
// the scheduled and scheduling queue lengths, 7 and 9.
SchedulerInfo busyCluster()
{
    SchedulerInfo info(SchedulerIdentifier("sched-1", "10.1.2.1", 5555), 7, 9);
    info.setOnline(true);
    info.setCachingEnabled(true);
    info.setNumSlotsInCluster(32);
    info.setNumSpareSlotsInCluster(20);
    info.setNumBusySlotsInCluster(12);
    info.setNumJobsRunningInCluster(11);
    MachineStats stats;
    stats.cpu_percentage = 50.0;
    info.setMachineStats(stats);
    return info;
}

// The six counters in a fixed order ending with the two queue lengths, so one vector comparison
// covers them all.
std::vector<Poco::UInt32> counters(const SchedulerInfo& info)
{
    return {info.getNumSlotsInCluster(),     info.getNumSpareSlotsInCluster(),
            info.getNumBusySlotsInCluster(), info.getNumJobsRunningInCluster(),
            info.getScheduledQueueLength(),  info.getSchedulingQueueLength()};
}
} // namespace

TEST(SchedulerInfo, RoundTripThroughTextGivesEveryFieldButMachineStats)
{
    const SchedulerInfo written = busyCluster();
    Poco::JSON::Object::Ptr object = throughText(written);
    // Exactly the two flags and the two nested objects, with the six counters inside the stats
    // object.
    EXPECT_EQ(object->size(), 4u);
    EXPECT_EQ(object->getObject("scheduler_stats")->size(), 6u);

    SchedulerInfo read;
    read.fromJSON(object);
    EXPECT_TRUE(read.isOnline());
    EXPECT_TRUE(read.isCachingEnabled());
    EXPECT_EQ(counters(read), (std::vector<Poco::UInt32>{32, 20, 12, 11, 7, 9}));
    EXPECT_EQ(read.getSchedulerIdentifier().getHostname(), "sched-1");
    EXPECT_EQ(read.getSchedulerIdentifier().getListenIpPort(), 5555u);
    // Identical text both ways shows that nothing written is lost. The 50.0 CPU value is not in
    // the text at all, so it is not compared.
    EXPECT_EQ(toText(read), toText(written));
}

TEST(SchedulerInfo, DefaultIsOfflineWithZeroCounters)
{
    SchedulerInfo info;
    EXPECT_FALSE(info.isOnline());
    EXPECT_FALSE(info.isCachingEnabled());
    EXPECT_EQ(counters(info), std::vector<Poco::UInt32>(6, 0));
    // The constructor that takes only an identifier also leaves both queue lengths at 0.
    EXPECT_EQ(counters(SchedulerInfo(SchedulerIdentifier("s", "a", 1))), std::vector<Poco::UInt32>(6, 0));
}

TEST(SchedulerInfo, NestedObjectsAreOptionalAndFlagsRequired)
{
    const SchedulerInfo previous = busyCluster();
    const SchedulerInfo incoming(SchedulerIdentifier("sched-2", "10.9.9.9", 6000), 1, 2);

    // No "scheduler_stats": counters stay, the rest is read.
    {
        Poco::JSON::Object::Ptr object = throughText(incoming);
        object->remove("scheduler_stats");
        // Starting from a copy of the busy record shows which values a missing key leaves in
        // place.
        SchedulerInfo target = previous;
        target.fromJSON(object);
        EXPECT_EQ(counters(target), counters(previous));
        // is_online is read from incoming, which was never set online, so the busy record's true
        // is overwritten.
        EXPECT_FALSE(target.isOnline());
        EXPECT_EQ(target.getSchedulerIdentifier().getHostname(), "sched-2");
    }
    // No "scheduler_identifier": the identifier stays.
    {
        Poco::JSON::Object::Ptr object = throughText(incoming);
        object->remove("scheduler_identifier");
        SchedulerInfo target = previous;
        target.fromJSON(object);
        EXPECT_EQ(target.getSchedulerIdentifier().getHostname(), "sched-1");
        // The counters come from incoming: 0 for the four cluster counts and 1 and 2 for the
        // queues.
        EXPECT_EQ(counters(target), counters(incoming));
    }
    // Each flag is required, even when everything else is there.
    for (const char* flag : {"is_online", "is_caching_enabled"})
    {
        Poco::JSON::Object::Ptr object = throughText(incoming);
        object->remove(flag);
        SchedulerInfo target = previous;
        EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException) << flag;
    }
    SchedulerInfo target;
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);
}

TEST(SchedulerInfo, StatsWithoutLastCounterFailAfterTheFirstFive)
{
    Poco::JSON::Object::Ptr object = throughText(busyCluster());
    object->getObject("scheduler_stats")->remove("scheduling_queue_length");
    SchedulerInfo target;
    try
    {
        target.fromJSON(object);
        FAIL() << "no exception";
    }
    catch (const Poco::InvalidAccessException& e)
    {
        // The missing key shows up as a conversion of an empty value, not as an error naming the
        // key.
        EXPECT_EQ(e.message(), "Can not convert empty value.");
    }
    // The first five counters were stored before the sixth failed, and the last stays 0. is_online
    // is still false, so the flags had not yet been read.
    EXPECT_EQ(counters(target), (std::vector<Poco::UInt32>{32, 20, 12, 11, 7, 0}));
    EXPECT_FALSE(target.isOnline());
}

TEST(SchedulerInfo, IdentifierIsReachedByReference)
{
    SchedulerInfo info = busyCluster();
    // getSchedulerIdentifier returns a reference, so setting the peer through it changes the
    // stored identifier.
    info.getSchedulerIdentifier().setPeerIpAddress("10.1.2.77");
    EXPECT_EQ(info.getSchedulerIdentifier().getPeerIpAddress(), "10.1.2.77");

    info.setSchedulerIdentifier(SchedulerIdentifier("other", "10.0.0.1", 1, "10.0.0.2", 2));
    EXPECT_EQ(info.getSchedulerIdentifier().getHostname(), "other");
    EXPECT_EQ(info.getSchedulerIdentifier().getPeerIpPort(), 2u);
}
