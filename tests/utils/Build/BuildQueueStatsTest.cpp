/*
 * Checks BuildQueueStats, a record with two queue counters and six BuildStageStats groups, mainly
 * through its JSON form. throughText writes a record and parses it back into a JSON object, and
 * toText gives its text, so equal text stands for equal records. The tests cover defaults, round
 * trips, and reads that stop at a missing key with earlier fields already stored. They also cover
 * the group getters, which return references, so counting through them changes the record itself.
 */
#include "utils/Build/BuildQueueStats.h"
#include "RecordJson.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

using namespace Quarn::Utils::Build;
using namespace Quarn::TestSupport::RecordJson;

namespace
{
// The keys under which the six groups are written. Together with the two counters they make up the
// eight keys of a record.
const char* const GroupKeys[] = {"core_stats",
                                 "pre_processing_stats",
                                 "compiling_stats",
                                 "scheduled_to_local_agent_stats",
                                 "scheduled_to_remote_agent_stats",
                                 "scheduled_from_remote_agent_stats"};

// Every group with counters of its own, so that a mixed-up group shows.
BuildQueueStats distinct()
{
    // Each group's counters start at ten times its position: core is 10..14, pre-processing
    // 20..24, up to scheduled-from-remote at 60..64. A group read into the wrong place therefore
    // shows a wrong number.
    return BuildQueueStats(1, 2, BuildStageStats(10, 11, 12, 13, 14), BuildStageStats(20, 21, 22, 23, 24),
                           BuildStageStats(30, 31, 32, 33, 34), BuildStageStats(40, 41, 42, 43, 44),
                           BuildStageStats(50, 51, 52, 53, 54), BuildStageStats(60, 61, 62, 63, 64));
}
} // namespace

TEST(BuildQueueStats, DefaultWritesZeroCountersAndSixZeroGroups)
{
    Poco::JSON::Object::Ptr object = throughText(BuildQueueStats());
    // Eight keys: the two counters plus the six groups.
    EXPECT_EQ(object->size(), 8u);
    EXPECT_EQ(object->getValue<Poco::UInt32>("unscheduled"), 0u);
    EXPECT_EQ(object->getValue<Poco::UInt32>("notified_scheduler_waiting"), 0u);
    for (const char* key : GroupKeys)
        EXPECT_EQ(stringify(*object->getObject(key)),
                  "{\"failed\":0,\"pending\":0,\"running\":0,\"succeeded\":0,\"total\":0}")
            << key;
}

TEST(BuildQueueStats, RoundTripThroughTextKeepsEveryGroupInPlace)
{
    const BuildQueueStats written = distinct();
    BuildQueueStats read;
    read.fromJSON(throughText(written));
    EXPECT_EQ(toText(read), toText(written));
    EXPECT_EQ(read.getScheduledToLocalAgentStats().getTotal(), 40u);
    EXPECT_EQ(read.getScheduledFromRemoteAgentStats().getFailed(), 64u);
    // The copy constructor must keep every group in place as well.
    EXPECT_EQ(toText(BuildQueueStats(written)), toText(written));
}

TEST(BuildQueueStats, PartialReads)
{
    // An absent group keeps its counters; the rest is read.
    {
        Poco::JSON::Object::Ptr object = throughText(distinct());
        object->remove("compiling_stats");
        BuildQueueStats target;
        // Sets a marker value that can only survive if fromJSON leaves the missing group
        // untouched.
        target.getCompilingStats().setAll(7, 7, 7, 7, 7);
        target.fromJSON(object);
        EXPECT_EQ(toText(target.getCompilingStats()), toText(BuildStageStats(7, 7, 7, 7, 7)));
        EXPECT_EQ(target.getCoreStats().getTotal(), 10u);
        EXPECT_EQ(target.getScheduledFromRemoteAgentStats().getTotal(), 60u);
    }
    // A group without "failed" throws after its first four counters.
    {
        Poco::JSON::Object::Ptr object = throughText(distinct());
        object->getObject("pre_processing_stats")->remove("failed");
        BuildQueueStats target;
        // Fields are read in order and the read stops at the throw. Core (total 10) is already
        // stored, pre-processing holds 20..23 with failed still 0, and compiling, which is never
        // reached, stays at 0.
        EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException);
        EXPECT_EQ(target.getCoreStats().getTotal(), 10u);
        EXPECT_EQ(toText(target.getPreProcessingStats()), toText(BuildStageStats(20, 21, 22, 23, 0)));
        EXPECT_EQ(target.getCompilingStats().getTotal(), 0u);
    }
    // The two counters are required.
    for (const char* key : {"unscheduled", "notified_scheduler_waiting"})
    {
        Poco::JSON::Object::Ptr object = throughText(distinct());
        object->remove(key);
        BuildQueueStats target;
        // Either missing counter throws InvalidAccessException, just as a missing group counter
        // does.
        EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException) << key;
    }
    BuildQueueStats target;
    // A null object pointer throws NullPointerException instead of leaving the record unchanged.
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);
}

TEST(BuildQueueStats, CountingInPlaceAndSettingTheSameRecordKeepsTheCounts)
{
    BuildQueueStats stats;
    // A reference, so the increments below change the record itself.
    BuildStageStats& preProcessing = stats.getPreProcessingStats();
    preProcessing.incrementTotal();
    preProcessing.incrementRunning();
    // The record's own group is passed back to it. The counts stay total 1 and running 1, not
    // reset or doubled.
    stats.setPreProcessingStats(preProcessing);
    EXPECT_EQ(toText(stats.getPreProcessingStats()), toText(BuildStageStats(1, 0, 1, 0, 0)));

    stats.setPreProcessingStats(BuildStageStats(9, 8, 7, 6, 5));
    EXPECT_EQ(toText(stats.getPreProcessingStats()), toText(BuildStageStats(9, 8, 7, 6, 5)));

    BuildQueueStats counted;
    counted.incrementUnscheduled();
    counted.incrementUnscheduled();
    counted.incrementUnscheduled();
    BuildQueueStats expected;
    expected.setUnscheduled(3);
    EXPECT_EQ(counted.getUnscheduled(), 3u);
    EXPECT_EQ(toText(counted), toText(expected));

    // setAll given the record's own groups keeps them.
    BuildQueueStats own = distinct();
    // The groups are rotated: compiling goes to core, core to pre-processing, and pre-processing
    // to compiling. Core ends at total 30, pre-processing at 10 and compiling at 20. Each argument
    // lands with the value it had before the call, even though arguments and targets share
    // storage.
    own.setAll(5, 6, own.getCompilingStats(), own.getCoreStats(), own.getPreProcessingStats(),
               own.getScheduledToLocalAgentStats(), own.getScheduledToRemoteAgentStats(),
               own.getScheduledFromRemoteAgentStats());
    EXPECT_EQ(own.getCoreStats().getTotal(), 30u);
    EXPECT_EQ(own.getPreProcessingStats().getTotal(), 10u);
    EXPECT_EQ(own.getCompilingStats().getTotal(), 20u);
}
