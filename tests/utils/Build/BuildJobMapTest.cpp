/*
 * Tests for the job map and its helpers. A job's key is made from its arrival time, its uuid and
 * its first item's uuid, so iterating the map gives jobs first in, first out, with the uuid
 * breaking ties. The helpers add (ignoring duplicates and null), find jobs and items, copy,
 * remove, erase and clear entries.
 */
#include "utils/Build/BuildJobMap.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

using namespace Quarn::Utils::Build;

namespace
{
// Empty toolset fields; the default type 2 gives a pre-process item chained to a compile item.
BuildJobPtr makeJob(const std::string& work, int buildType = 2)
{
    return std::make_shared<BuildJob>("0f8fad5b-d9cb-469f-a165-70867728950e", buildType, "a.cpp",
                                      std::vector<std::string>{"/c"}, "/proj", work, "", "", "", "", "", "");
}
} // namespace

TEST(BuildJobMap, KeysSortByArrivalThenUuid)
{
    Quarn::TestSupport::TempTree tree;
    auto job = makeJob(tree.path("w"));
    job->setReceivedDateTime(Poco::DateTime(2024, 5, 1, 12, 34, 56, 123, 456));
    job->setUuid("job");
    // The key is the UTC time with microseconds and "Z", then "_" and the job uuid, then "_" and
    // the first item's uuid.
    EXPECT_EQ(getBuildJobKey(*job),
              "2024-05-01T12:34:56.123456Z_job_" + job->getBuildJobItems()[0]->getUuid());
    BuildJob empty;
    empty.setUuid("x");
    // A job without items gives a key with a single "_": there is no item part.
    std::string key = getBuildJobKey(empty);
    EXPECT_EQ(std::count(key.begin(), key.end(), '_'), 1);

    // Inserted out of order, the map hands the jobs out first in, first out.
    BuildJobMap map;
    std::vector<BuildJobPtr> jobs;
    for (int i = 0; i < 4; ++i)
    {
        jobs.push_back(makeJob(tree.path("w"), 4));
        // Jobs 0, 1 and 2 arrive 0, 1 and 2 microseconds past the hour; job 3 also arrives at 2,
        // so its uuid "zzz" sorting after "aaa" puts it last.
        jobs.back()->setReceivedDateTime(Poco::DateTime(2024, 5, 1, 12, 0, 0, 0, i == 3 ? 2 : i));
    }
    jobs[3]->setUuid("zzz");
    jobs[2]->setUuid("aaa");
    // Inserted in the order 3, 1, 2, 0.
    for (int i : {3, 1, 2, 0})
        addBuildJobToMap(map, jobs[i]);
    std::vector<BuildJobPtr> order;
    for (const auto& entry : map)
        order.push_back(entry.second);
    EXPECT_EQ(order, (std::vector<BuildJobPtr>{jobs[0], jobs[1], jobs[2], jobs[3]}));
}

TEST(BuildJobMap, AddRemoveEraseAndFind)
{
    Quarn::TestSupport::TempTree tree;
    BuildJobMap map;
    auto a = makeJob(tree.path("w"));
    auto b = makeJob(tree.path("w"));
    addBuildJobToMap(map, a);
    addBuildJobToMap(map, b);
    // Adding the same job again leaves the map at two entries.
    addBuildJobToMap(map, a);
    EXPECT_EQ(map.size(), 2u);

    BuildJobItemPtr compile = b->getBuildJobItems()[0]->getNextBuildJobItem();
    EXPECT_EQ(findBuildJobInMap(map, b->getUuid()), b);
    EXPECT_EQ(findBuildJobInMap(map, "none"), nullptr);
    EXPECT_EQ(findBuildJobItem(*b, compile->getUuid()), compile);
    auto found = findBuildJobItemInMap(map, b->getUuid(), compile->getUuid());
    EXPECT_EQ(found.first, b);
    EXPECT_EQ(found.second, compile);
    // A known job with an unknown item gives the job and a null item; an unknown job gives null
    // for both.
    found = findBuildJobItemInMap(map, b->getUuid(), "none");
    EXPECT_EQ(found.first, b);
    EXPECT_EQ(found.second, nullptr);
    found = findBuildJobItemInMap(map, "none", compile->getUuid());
    EXPECT_EQ(found.first, nullptr);
    EXPECT_EQ(found.second, nullptr);

    BuildJobMap copy;
    addBuildJobToMap(copy, makeJob(tree.path("w")));
    // copyBuildJobMap replaces the target's earlier entry: afterwards it holds the same keys but
    // new job objects.
    copyBuildJobMap(map, copy);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_NE(copy.begin()->second, map.begin()->second);
    EXPECT_EQ(copy.begin()->first, map.begin()->first);

    removeBuildJobFromMap(map, *a);
    // Removing a job that is no longer present has no effect.
    removeBuildJobFromMap(map, *a);
    EXPECT_EQ(map.size(), 1u);
    auto position = map.begin();
    // eraseBuildJobMapEntry moves the iterator past the erased entry, here to end().
    eraseBuildJobMapEntry(map, position);
    EXPECT_EQ(position, map.end());

    std::weak_ptr<BuildJob> released = copy.begin()->second;
    clearBuildJobMap(copy);
    EXPECT_TRUE(copy.empty());
    // Clearing drops the map's hold, so a job with no other holder is destroyed; `a` is now held
    // only by this test.
    EXPECT_TRUE(released.expired());
    EXPECT_EQ(a.use_count(), 1);
}

TEST(BuildJobMap, NullJobIsNotStored)
{
    // A job message read without its job hands out a null job.
    BuildJobMap map;
    // The null job is skipped, so the map stays empty.
    addBuildJobToMap(map, nullptr);
    EXPECT_TRUE(map.empty());
}
