/*
 * Checks BuildStageStats, five counters given in the constructor as total, pending, running,
 * succeeded and failed. The tests cover a JSON round trip, a read that stops at a missing key,
 * increments, and setAll.
 */
#include "utils/Build/BuildStageStats.h"
#include "RecordJson.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

using Quarn::Utils::Build::BuildStageStats;
using namespace Quarn::TestSupport::RecordJson;

TEST(BuildStageStats, RoundTripThroughTextKeepsEachCounterApart)
{
    BuildStageStats written(10, 2, 3, 4, 1);
    BuildStageStats read;
    read.fromJSON(throughText(written));
    EXPECT_EQ(read.getTotal(), 10u);
    EXPECT_EQ(read.getPending(), 2u);
    EXPECT_EQ(read.getRunning(), 3u);
    EXPECT_EQ(read.getSucceeded(), 4u);
    EXPECT_EQ(read.getFailed(), 1u);
    // The keys are written in alphabetical order, not in constructor order.
    EXPECT_EQ(toText(written), "{\"failed\":1,\"pending\":2,\"running\":3,\"succeeded\":4,\"total\":10}");
}

TEST(BuildStageStats, MissingFailedThrowsAfterTheOtherFourWereStored)
{
    Poco::JSON::Object::Ptr object = throughText(BuildStageStats(10, 2, 3, 4, 1));
    object->remove("failed");
    BuildStageStats target(90, 91, 92, 93, 94);
    EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException);
    // "failed" is read last, so it keeps the old 94 while the other four take the JSON values.
    EXPECT_EQ(toText(target), toText(BuildStageStats(10, 2, 3, 4, 94)));
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);
}

TEST(BuildStageStats, IncrementsAndSetAll)
{
    BuildStageStats stats;
    stats.incrementTotal();
    stats.incrementTotal();
    stats.incrementPending();
    stats.incrementRunning();
    stats.incrementSucceeded();
    stats.incrementFailed();
    // Two increments of total and one of each of the others give the counts 2, 1, 1, 1, 1.
    EXPECT_EQ(toText(stats), toText(BuildStageStats(2, 1, 1, 1, 1)));
    stats.setAll(5, 4, 3, 2, 1);
    EXPECT_EQ(toText(stats), toText(BuildStageStats(5, 4, 3, 2, 1)));
}
