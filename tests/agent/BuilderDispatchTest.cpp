// Build slots and the task pool: never more compilers than slots (also across
// a reload of the slots for a registration), a full pool keeps the item's slot
// until a thread is free, a slot is free once its compile ended (fetched or
// not), and a cache look-up needs no slot.

#include "BuilderFixture.h"
#include "support/ItemStates.h"

#include "agent/AgentTexts.h"

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;

namespace
{
class BuilderDispatchTest : public BuilderFixture
{
protected:
    BuildJobPtr jobFor(int index)
    {
        const std::string source = "s" + std::to_string(index) + ".cpp";
        tree.write("project/" + source, kSource);
        BuildJobPtr job = hookJob(source);
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Succeeded);
        auto compile = compileItem(job);
        compile->setClExeArgsHash(hash("args " + source));
        compile->setPreProcFileHash(hash("file " + source));
        tree.write(compile->getInputFileNamePath().substr(tree.root().size() + 1), kSource);
        return job;
    }

    // The item's status between two dispatch passes: a pass that finds the
    // pool full marks the item Running for the start it tries, then Pending
    // again, all under the list's lock.
    BuildStatus statusBetweenPasses(const BuildJobItemPtr& item)
    {
        const Agent::JobListLock list = builder->lockJobList(Agent::JobListLock::Exclusive);
        return item->getBuildStatus();
    }
};
} // namespace

TEST_F(BuilderDispatchTest, FiveJobsOnTwoSlotsNeverRunMoreThanTwoCompilers)
{
    installGatedCompiler(false).sleepFor(0.2);
    start();
    std::vector<BuildJobPtr> jobs;
    std::vector<std::unique_ptr<Tracker>> trackers;
    for (int index = 0; index < 5; ++index)
    {
        jobs.push_back(jobFor(index));
        ASSERT_TRUE(builder->enqueueBuildJob(jobs.back(), {Poco::UInt64(index + 1), true}));
        trackers.push_back(std::make_unique<Tracker>(*builder, jobs.back()));
    }
    for (auto& tracker : trackers)
    {
        auto result = tracker->result();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        tracker->join();
    }
    EXPECT_GE(maxConcurrentCompilers(), 1);
    EXPECT_LE(maxConcurrentCompilers(), 2);
    EXPECT_EQ(fake->runs(), 5);
    EXPECT_TRUE(slotsAreFree());
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
}

TEST_F(BuilderDispatchTest, AFullPoolKeepsTheItemsSlotAndLogsTheWaitAtMostEveryThreeSeconds)
{
    config->setInt("build_job_submission_thread_pool.min_capacity", 1);
    config->setInt("build_job_submission_thread_pool.max_capacity", 1);
    installGatedCompiler(true);
    start();
    BuildJobPtr first = jobFor(1);
    BuildJobPtr second = jobFor(2);
    // Without cache keys it is not looked up first: it takes a slot at once.
    compileItem(second)->setClExeArgsHash("");
    compileItem(second)->setPreProcFileHash("");
    ASSERT_TRUE(builder->enqueueBuildJob(first, {1, true}));
    Tracker firstTracker(*builder, first);
    ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }));
    ASSERT_TRUE(builder->enqueueBuildJob(second, {2, true}));
    Tracker secondTracker(*builder, second);

    const std::string waiting = Agent::Texts::WAITING_FOR_THREAD;
    // The first job's own steps may wait for the one thread too: the second
    // job's wait is the one where both slots are taken.
    ASSERT_TRUE(waitFor([&] { return log.contains(waiting) && occupiedSlots() == 2; }))
        << "the waiting item keeps its slot";
    Poco::Timestamp since;
    const size_t linesBefore = log.count(waiting);
    EXPECT_EQ(statusBetweenPasses(compileItem(second)), Pending);
    // Starts are retried while the pool stays full; the line is throttled.
    Poco::Thread::sleep(1500);
    const double seconds = static_cast<double>(since.elapsed()) / 1000000.0;
    EXPECT_LE(log.count(waiting) - linesBefore, 1u + static_cast<size_t>(seconds / 3.0));
    EXPECT_EQ(statusBetweenPasses(compileItem(second)), Pending);

    openGate();
    for (Tracker* tracker : {&firstTracker, &secondTracker})
    {
        auto result = tracker->result();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        tracker->join();
    }
    EXPECT_TRUE(slotsAreFree());
}

TEST_F(BuilderDispatchTest, JobsOfAnOnlineClusterWaitForTheSchedulerAndOfflineOnesAreBuiltHere)
{
    installFakeCompiler();
    online = true;
    start();
    BuildJobPtr waiting = jobFor(1);
    ASSERT_TRUE(builder->enqueueBuildJob(waiting, {1, true}));
    EXPECT_EQ(compileItem(waiting)->getSchedulingStatus(), Unscheduled);
    EXPECT_EQ(waiting->getAssignedAgent().getKey(), "");

    online = false;
    BuildJobPtr local = jobFor(2);
    ASSERT_TRUE(builder->enqueueBuildJob(local, {2, true}));
    EXPECT_EQ(compileItem(local)->getSchedulingStatus(), ScheduledToLocalAgent);
    EXPECT_EQ(local->getAssignedAgent().getKey(), kAgentUuid);
    Tracker tracker(*builder, local);
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0);
    EXPECT_EQ(result->getAgentIdentifier().getHostname(), "agent-host");
    tracker.join();
    EXPECT_EQ(fake->runs(), 1) << "the job that waits for the scheduler is never started";
    EXPECT_EQ(compileItem(waiting)->getBuildStatus(), Pending);
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 1u);
}

// The hook fetches results only when a worker of its own is free: with its
// workers waiting for jobs that come back to this agent (a hand-over that
// failed), results nobody fetched yet must not hold the slots those jobs need.
TEST_F(BuilderDispatchTest, ResultsNobodyFetchedYetHoldNoSlotAndAJobThatComesBackStarts)
{
    installFakeCompiler();
    start();
    std::vector<BuildJobPtr> unfetched{jobFor(1), jobFor(2)};
    for (size_t index = 0; index < unfetched.size(); ++index)
        ASSERT_TRUE(builder->enqueueBuildJob(unfetched[index], {Poco::UInt64(index + 1), true}));
    ASSERT_TRUE(waitFor(
        [&]
        {
            return compileItem(unfetched[0])->getBuildStatus() == Succeeded &&
                   compileItem(unfetched[1])->getBuildStatus() == Succeeded;
        }));
    ASSERT_TRUE(waitFor([&] { return slotsAreFree(); })) << "both slots free, both results unfetched";

    // A job given back by another agent is built here: it takes a slot at once.
    BuildJobPtr back = jobFor(3);
    online = true;
    ASSERT_TRUE(builder->enqueueBuildJob(back, {3, true}));
    Tracker waiting(*builder, back);
    builder->buildOnThisAgent(*back, compileItem(back));
    builder->broadcastBuildJobsUpdated();
    auto result = waiting.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    waiting.join();
    for (size_t index = 0; index < unfetched.size(); ++index)
    {
        Tracker late(*builder, unfetched[index]);
        auto fetched = late.result();
        ASSERT_NE(fetched, nullptr);
        EXPECT_EQ(fetched->getExitStatus(), 0);
        late.join();
    }
    EXPECT_EQ(fake->runs(), 3);
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
}

TEST_F(BuilderDispatchTest, ARunningCompileKeepsItsSlotWhenTheSlotsAreReloadedForARegistration)
{
    config->setInt("number_of_build_slots", 1);
    installGatedCompiler(true);
    start();
    BuildJobPtr running = jobFor(1);
    ASSERT_TRUE(builder->enqueueBuildJob(running, {1, true}));
    Tracker runningTracker(*builder, running);
    ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }));

    // What every registration with the scheduler does.
    builder->reloadNumberOfBuildSlots();
    const BuildSlotVector slots = builder->getBuildSlots(true);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots.front()->getBuildJobUuid(), running->getUuid()) << "reported as busy";
    EXPECT_EQ(slots.front()->getSlotNumber(), 0u);

    BuildJobPtr next = jobFor(2);
    ASSERT_TRUE(builder->enqueueBuildJob(next, {2, true}));
    Tracker nextTracker(*builder, next);
    openGate();
    expectEachSucceeds({&runningTracker, &nextTracker});
    EXPECT_EQ(maxConcurrentCompilers(), 1) << "one slot, one compiler at a time";
    EXPECT_TRUE(slotsAreFree());
}

TEST_F(BuilderDispatchTest, ASmallerSlotCountKeepsTheBusySlotsUntilTheyAreFreed)
{
    installGatedCompiler(true);
    start();
    BuildJobPtr first = jobFor(1);
    BuildJobPtr second = jobFor(2);
    ASSERT_TRUE(builder->enqueueBuildJob(first, {1, true}));
    ASSERT_TRUE(builder->enqueueBuildJob(second, {2, true}));
    Tracker firstTracker(*builder, first);
    Tracker secondTracker(*builder, second);
    ASSERT_TRUE(waitFor([&] { return occupiedSlots() == 2; }));

    builder->setNumberOfBuildSlots(1);
    EXPECT_EQ(occupiedSlots(), 2);
    BuildJobPtr third = jobFor(3);
    ASSERT_TRUE(builder->enqueueBuildJob(third, {3, true}));
    Tracker thirdTracker(*builder, third);
    openGate();
    for (Tracker* tracker : {&firstTracker, &secondTracker, &thirdTracker})
    {
        auto result = tracker->result();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        tracker->join();
    }
    EXPECT_EQ(builder->getBuildSlots(true).size(), 1u) << "the slot beyond the count went once freed";
    EXPECT_TRUE(slotsAreFree());
}

TEST_F(BuilderDispatchTest, ACacheHitIsServedWhileEverySlotHoldsAPreProcessingAndAMissWaitsForASlot)
{
    start();
    // The object of a compile done before, in the cache.
    BuildJobPtr cached = jobFor(1);
    const std::string object = tree.write("objects/s1.obj", "object bytes");
    const Agent::CacheKeyHashes key = keyHere(cached);
    cache->addEntry(key.clExeArgsHash, key.preProcFileHash, "s1.cpp", object, "s1.cpp", kAgentUuid);
    ASSERT_TRUE(waitFor([&] { return cache->getEntryCount() == 1u; }));
    TestSupport::FakeCompiler& counting = installFakeCompiler();

    // The hook pre-processes two sources: both slots are theirs.
    std::vector<BuildJobPtr> preProcessings;
    for (int index = 2; index <= 3; ++index)
    {
        preProcessings.push_back(jobFor(index));
        Quarn::TestSupport::setBuildStatus(*preProcessing(preProcessings.back()), Running);
        ASSERT_TRUE(builder->enqueueBuildJob(preProcessings.back(), {Poco::UInt64(index), true}));
    }
    ASSERT_EQ(occupiedSlots(), 2);

    ASSERT_TRUE(builder->enqueueBuildJob(cached, {1, true}));
    Tracker cachedTracker(*builder, cached);
    auto hit = cachedTracker.result();
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit->getCacheHit());
    EXPECT_EQ(hit->getExitStatus(), 0) << hit->getOutput();
    EXPECT_EQ(TestSupport::TempTree::read(compileItem(cached)->getOutputFileNamePath()), "object bytes");
    cachedTracker.join();

    // A miss is looked up as soon, then waits for a slot to be compiled in.
    BuildJobPtr missed = jobFor(4);
    ASSERT_TRUE(builder->enqueueBuildJob(missed, {4, true}));
    Tracker missedTracker(*builder, missed);
    ASSERT_TRUE(waitFor([&] { return log.contains("Cache miss for"); }));
    EXPECT_EQ(occupiedSlots(), 2);
    EXPECT_EQ(counting.runs(), 0) << "no compiler beyond the slots";
    EXPECT_FALSE(missedTracker.isFinished());

    // The end of a pre-processing frees its slot for the compile.
    const BuildJobPtr& ended = preProcessings.front();
    ASSERT_TRUE(builder->updateBuildJobProgress(ended->getUuid(), preProcessing(ended)->getUuid(), Failed,
                                                "hook-host", "", ""));
    auto compiled = missedTracker.result();
    ASSERT_NE(compiled, nullptr);
    EXPECT_FALSE(compiled->getCacheHit());
    EXPECT_EQ(compiled->getExitStatus(), 0) << compiled->getOutput();
    EXPECT_EQ(counting.runs(), 1);
    missedTracker.join();
}

TEST_F(BuilderDispatchTest, AHookPreProcessingThatRunsWithoutASlotTakesTheNextFreeSlotBeforeACompile)
{
    config->setInt("number_of_build_slots", 1);
    online = true;
    installGatedCompiler(true);
    start();
    // The one slot holds a compile.
    BuildJobPtr running = preProcessedJob("running", ScheduledToLocalAgent, "running.cpp");
    ASSERT_TRUE(builder->enqueueBuildJob(running, {1, true}));
    Tracker runningTracker(*builder, running);
    ASSERT_TRUE(waitFor([&] { return compilersRunning() >= 1 && occupiedSlots() == 1; }));
    // The hook pre-processes meanwhile, without a slot; a compile of this
    // agent waits for one.
    BuildJobPtr preProcessingJob = hookJob("b.cpp");
    Quarn::TestSupport::setBuildStatus(*preProcessing(preProcessingJob), Running);
    ASSERT_TRUE(builder->enqueueBuildJob(preProcessingJob, {2, true}));
    BuildJobPtr waiting = preProcessedJob("waiting", ScheduledToLocalAgent, "waiting.cpp");
    ASSERT_TRUE(builder->enqueueBuildJob(waiting, {3, true}));
    Tracker waitingTracker(*builder, waiting);

    openGate();
    expectEachSucceeds({&runningTracker});
    ASSERT_TRUE(waitFor([&] { return occupiedSlots() == 0; }));
    // A cache hit entered after the slot freed: the pass that starts it looks
    // at the waiting compile (an earlier job) first.
    BuildJobPtr cached = preProcessedJob("cached", ScheduledToLocalAgent, "cached.cpp");
    const std::string object = tree.write("objects/cached.obj", "object bytes");
    const Agent::CacheKeyHashes key = keyHere(cached);
    cache->addEntry(key.clExeArgsHash, key.preProcFileHash, "cached.cpp", object, "cached.cpp", kAgentUuid);
    ASSERT_TRUE(waitFor(
        [&] { return cache->getEntry(key.clExeArgsHash, key.preProcFileHash, kAgentUuid) != nullptr; }));
    ASSERT_TRUE(builder->enqueueBuildJob(cached, {4, true}));
    Tracker cachedTracker(*builder, cached);
    expectEachSucceeds({&cachedTracker});

    // The free slot is the pre-processing's: no compile beside it.
    EXPECT_EQ(compileItem(waiting)->getBuildStatus(), Pending);
    EXPECT_EQ(fake->runs(), 1);

    // Once the pre-processing ended, the compile takes the slot.
    ASSERT_TRUE(builder->updateBuildJobProgress(preProcessingJob->getUuid(),
                                                preProcessing(preProcessingJob)->getUuid(), Failed,
                                                "hook-host", "", ""));
    expectEachSucceeds({&waitingTracker});
    EXPECT_EQ(fake->runs(), 2);
    EXPECT_EQ(maxConcurrentCompilers(), 1);
}
