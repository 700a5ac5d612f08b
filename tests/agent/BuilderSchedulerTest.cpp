// The Builder's exchange with the scheduler: what a status offers and reports,
// and how the scheduler's answers change the job list.

#include "agent/AgentTexts.h"
#include "agent/BuilderFixture.h"
#include "support/ItemStates.h"
#include "utils/Build/BuildJobMap.h"

namespace Quarn::AgentTesting
{
using namespace Utils::Build;

namespace
{
// Drives the fixture's Builder through each step of its exchange with the scheduler and checks job
// state after every call. Jobs enter with the cluster online, so their compile items start
// unscheduled. collectJobsForScheduler gathers offers, cancellations and queue statistics.
// markJobsNotifiedToScheduler or unmarkJobsNotifiedToScheduler then settle the offers, and
// assignScheduledJobs, cancelScheduledJobs, withdrawOffersFromScheduler and
// moveCancellingJobsToHistory apply the scheduler's answers. The scheduler's side is played by
// copies of the Builder's jobs, and each enqueue takes a fresh connection id so
// cancelBuildJobsForConnection can end a single job.
const Utils::AgentIdentifier kOtherAgent("other-host", "127.0.0.2", 5556,
                                         "9d6c1f0e-0d1a-4c39-8a43-3b1f2a6c7e11");

// Fixture whose constructor starts the Builder online; every helper acts on that running builder,
// and connections tracks the ids handed to enqueueBuildJob.
class BuilderSchedulerTest : public BuilderFixture
{
protected:
    BuilderSchedulerTest()
    {
        // Set before start() so the Builder begins online; enter() relies on this for its compile
        // items to begin Unscheduled.
        online = true;
        start();
    }

    // Reads the current builder's context on each call, so it stays right after a test restarts
    // the builder.
    Utils::AgentIdentifier thisAgent() const { return builder->getContext().thisAgent(); }

    // A hook's job of this agent, entered with the cluster online: its items
    // are unscheduled.
    BuildJobPtr enter(BuildStatus preProcessingStatus = Running)
    {
        BuildJobPtr job = hookJob();
        job->setInitiatingAgent(thisAgent());
        // Each job gets a fresh connection id, pre-incremented so the first is 1; the kill loop at
        // the end of this file depends on ids running from 1 up to connections.
        EXPECT_TRUE(builder->enqueueBuildJob(job, {++connections, true}));
        // Set after enqueueing, this decides whether the compile item can be offered: Running
        // holds it back, and Succeeded makes it eligible at the next collect.
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), preProcessingStatus);
        return job;
    }

    // The outputs of one collectJobsForScheduler call: jobs to offer, jobs whose cancellation to
    // report, and the statistics gathered on the same walk.
    struct Collected
    {
        BuildJobMap scheduling;
        BuildJobMap cancelling;
        BuildQueueStats stats;
    };
    Collected collect()
    {
        Collected collected;
        // Every collect in these tests passes true as the first argument.
        builder->collectJobsForScheduler(true, collected.scheduling, collected.cancelling, collected.stats);
        return collected;
    }

    // The scheduler's copy of a job with its compile item decided.
    static BuildJobPtr decided(const BuildJobPtr& job, const Utils::AgentIdentifier& assigned,
                               SchedulingStatus scheduling, BuildStatus status = Pending)
    {
        // A copy, so the decision can be set without touching the Builder's object; the tests then
        // expect the Builder to apply it to its own job matched to this copy.
        auto copy = std::make_shared<BuildJob>(*job);
        copy->setAssignedAgent(assigned);
        compileItem(copy)->setSchedulingStatus(scheduling);
        // Status defaults to Pending; the cancellation tests pass Cancelling or other statuses to
        // see which ones the Builder copies.
        Quarn::TestSupport::setBuildStatus(*compileItem(copy), status);
        return copy;
    }
    // Wraps jobs in the map type that the Builder's scheduler calls take.
    static BuildJobMap mapOf(const std::vector<BuildJobPtr>& list)
    {
        BuildJobMap map;
        for (const auto& job : list)
            addBuildJobToMap(map, job);
        return map;
    }

    // Pre-incremented on each enqueue, so it holds both the last connection id used and the number
    // of enqueues so far.
    Poco::UInt64 connections = 0;
};
} // namespace

TEST_F(BuilderSchedulerTest, AJobIsOfferedOnceItsPreProcessingSucceededAndCountedUntilThen)
{
    BuildJobPtr job = enter(Running);
    Collected first = collect();
    EXPECT_TRUE(first.scheduling.empty()) << "pre-processing still runs";
    EXPECT_EQ(first.stats.getUnscheduled(), 1u);
    EXPECT_EQ(first.stats.getPreProcessingStats().getRunning(), 1u);
    EXPECT_EQ(first.stats.getCompilingStats().getTotal(), 0u) << "the walk stops at the running item";

    // Once pre-processing succeeds, the compile item becomes the offer, and the pre-processing
    // count moves from running to succeeded.
    Quarn::TestSupport::setBuildStatus(*preProcessing(job), Succeeded);
    Collected second = collect();
    ASSERT_EQ(second.scheduling.size(), 1u);
    EXPECT_EQ(second.scheduling.begin()->second, job) << "the Builder's own object travels";
    EXPECT_EQ(second.stats.getPreProcessingStats().getSucceeded(), 1u);
    EXPECT_EQ(second.stats.getCompilingStats().getTotal(), 0u) << "the offered item is not counted";
    // The Builder's own statistics agree with what the last collect returned.
    EXPECT_EQ(builder->getBuildQueueStats().getPreProcessingStats().getSucceeded(), 1u);

    // Marking with true sets the offered items to NotifiedSchedulerWaiting; later collects skip
    // them and count them under that state instead.
    builder->markJobsNotifiedToScheduler(true, second.scheduling);
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), NotifiedSchedulerWaiting);
    Collected third = collect();
    EXPECT_TRUE(third.scheduling.empty()) << "offered once";
    EXPECT_EQ(third.stats.getNotifiedSchedulerWaiting(), 1u);
}

TEST_F(BuilderSchedulerTest, OnlyThisAgentsUnassignedJobsAreOffered)
{
    // Each case restarts the builder, so jobs left from earlier cases are never offered alongside.
    const struct
    {
        const char* name;
        Utils::AgentIdentifier initiating;
        Utils::AgentIdentifier assigned;
        bool offered;
    } cases[] = {
        {"this agent's", Utils::AgentIdentifier(), Utils::AgentIdentifier(), true},
        {"another agent's", kOtherAgent, Utils::AgentIdentifier(), false},
        {"already assigned", Utils::AgentIdentifier(), kOtherAgent, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The old builder is shut down before it is dropped and a new one started, giving each
        // case an empty job list.
        builder->shutdown();
        builder.reset();
        start();
        BuildJobPtr job = enter(Succeeded);
        // An empty key stands for the default identifier, so the case keeps the initiating agent
        // that enter() set, which is this agent.
        if (!c.initiating.getKey().empty())
            job->setInitiatingAgent(c.initiating);
        // Setting the default identifier leaves the job unassigned; only the third case assigns
        // kOtherAgent.
        job->setAssignedAgent(c.assigned);
        EXPECT_EQ(collect().scheduling.size(), c.offered ? 1u : 0u);
    }
}

TEST_F(BuilderSchedulerTest, AStatusCarriesAtMostAHundredJobsOfEachKind)
{
    std::vector<BuildJobPtr> cancelling;
    // 101 jobs ready to offer, one more than the cap.
    for (int index = 0; index < 101; ++index)
        enter(Succeeded);
    // 101 jobs already offered and now Cancelling, one more than the cancellation cap.
    for (int index = 0; index < 101; ++index)
    {
        BuildJobPtr job = enter(Succeeded);
        compileItem(job)->setSchedulingStatus(NotifiedSchedulerWaiting);
        Quarn::TestSupport::setBuildStatus(*compileItem(job), Cancelling);
        cancelling.push_back(job);
    }
    // With 101 of each, the cap of a hundred leaves one of each behind. Since it is not sent, the
    // stats count it instead: the left-over offer as unscheduled and the left-over cancellation as
    // waiting.
    Collected first = collect();
    EXPECT_EQ(first.scheduling.size(), 100u);
    EXPECT_EQ(first.cancelling.size(), 100u);
    EXPECT_EQ(first.stats.getUnscheduled(), 202u + 1u) << "every pre-processing item and the 101st offer";
    EXPECT_EQ(first.stats.getNotifiedSchedulerWaiting(), 1u) << "the 101st cancellation";

    builder->markJobsNotifiedToScheduler(true, first.scheduling);
    // Moving the carried cancellations to history sets their compile items Cancelled; the check
    // below expects the first cancelling job to be among the hundred sent.
    builder->moveCancellingJobsToHistory(true, first.cancelling);
    Collected second = collect();
    EXPECT_EQ(second.scheduling.size(), 1u) << "the 101st waits for the next status";
    EXPECT_EQ(second.cancelling.size(), 1u);
    EXPECT_EQ(compileItem(cancelling.front())->getBuildStatus(), Cancelled);
}

TEST_F(BuilderSchedulerTest, AnUnsentOfferBecomesUnscheduledAgain)
{
    BuildJobPtr job = enter(Succeeded);
    // A second job whose item the scheduler decides between the mark and the unmark.
    BuildJobPtr decidedMeanwhile = enter(Succeeded);
    const Collected offered = collect();
    builder->markJobsNotifiedToScheduler(true, offered.scheduling);
    // Set by hand, as if a decision had arrived after marking and before unmarking.
    compileItem(decidedMeanwhile)->setSchedulingStatus(ScheduledToLocalAgent);
    // Unmarking returns only items still NotifiedSchedulerWaiting to Unscheduled; an item already
    // decided keeps its decision.
    builder->unmarkJobsNotifiedToScheduler(offered.scheduling);
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), Unscheduled);
    EXPECT_EQ(compileItem(decidedMeanwhile)->getSchedulingStatus(), ScheduledToLocalAgent);
    EXPECT_EQ(collect().scheduling.size(), 1u);

    // The same offered map, marked with false, places the item locally instead of leaving it for
    // the scheduler.
    builder->markJobsNotifiedToScheduler(false, offered.scheduling);
    EXPECT_EQ(compileItem(job)->getSchedulingStatus(), ScheduledToLocalAgent) << "flag false: build it here";
}

TEST_F(BuilderSchedulerTest, TheSchedulersDecisionTakesAWaitingCompileItemOnly)
{
    const struct
    {
        const char* name;
        SchedulingStatus before;
        // False makes the case end the job's connection before the decision arrives.
        bool inList;
        SchedulingStatus decision;
        SchedulingStatus after;
    } cases[] = {
        {"waiting, built here", NotifiedSchedulerWaiting, true, ScheduledToLocalAgent, ScheduledToLocalAgent},
        {"waiting, built elsewhere", NotifiedSchedulerWaiting, true, ScheduledToRemoteAgent,
         ScheduledToRemoteAgent},
        {"not offered yet", Unscheduled, true, ScheduledToLocalAgent, Unscheduled},
        {"no longer in the list", NotifiedSchedulerWaiting, false, ScheduledToLocalAgent,
         NotifiedSchedulerWaiting},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BuildJobPtr job = enter(Succeeded);
        compileItem(job)->setSchedulingStatus(c.before);
        const Utils::AgentIdentifier assignee =
            c.decision == ScheduledToLocalAgent ? thisAgent() : kOtherAgent;
        BuildJobPtr copy = decided(job, assignee, c.decision);
        // connections is the id that this case's enqueue just used, so only this job's connection
        // ends.
        if (!c.inList)
            builder->cancelBuildJobsForConnection(connections);
        // Cleared so the assignment message is checked against this case alone.
        log.clear();
        builder->assignScheduledJobs(mapOf({copy}));
        EXPECT_EQ(compileItem(job)->getSchedulingStatus(), c.after);
        // A changed scheduling status shows that the decision was taken; the assignee and the log
        // line must then follow, and otherwise neither appears.
        const bool taken = c.after != c.before;
        EXPECT_EQ(job->getAssignedAgent().getKey(), taken ? assignee.getKey() : std::string());
        EXPECT_EQ(log.contains("Scheduler has assigned '" + assignee.getHostname() + "'"), taken);
    }
}

// The scheduler's decision (jobs thread) and the withdrawal of the offers
// (status client's timer, a lost connection) may come in either order; neither
// leaves the item unscheduled with an assigned agent, where nothing would move
// it on. The decision first: it stands, and the job is built and ends. The
// withdrawal first: the late decision is not taken, and the job is offered again.
TEST_F(BuilderSchedulerTest, ADecisionAndAWithdrawalInEitherOrderLeaveTheJobToEndOrToBeOfferedAgain)
{
    const struct
    {
        const char* name;
        bool decisionFirst;
    } cases[] = {{"the decision, then the withdrawal", true}, {"the withdrawal, then the decision", false}};
    // Gives each case a different first argument to preProcessedJob.
    int seed = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built already pre-processed, so its compile item can be offered at once.
        BuildJobPtr job = preProcessedJob(std::to_string(++seed), Unscheduled);
        job->setInitiatingAgent(thisAgent());
        ASSERT_TRUE(builder->enqueueBuildJob(job, {++connections, true}));
        const Collected offered = collect();
        ASSERT_EQ(offered.scheduling.size(), 1u);
        builder->markJobsNotifiedToScheduler(true, offered.scheduling);
        const BuildJobMap decision = mapOf({decided(job, thisAgent(), ScheduledToLocalAgent)});

        if (c.decisionFirst)
        {
            // Constructed before assignScheduledJobs, so it exists before the job can finish.
            Tracker tracker(*builder, job);
            builder->assignScheduledJobs(decision);
            // Comes after the decision, so the decided item no longer counts as an offer and the
            // withdrawal leaves it alone.
            builder->withdrawOffersFromScheduler();
            auto result = tracker.result();
            tracker.join();

            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
            EXPECT_EQ(compileItem(job)->getSchedulingStatus(), ScheduledToLocalAgent);
            EXPECT_EQ(job->getAssignedAgent().getKey(), thisAgent().getKey());
            continue;
        }
        // A withdrawal first returns the item to Unscheduled, so the late decision finds no
        // waiting item.
        builder->withdrawOffersFromScheduler();
        builder->assignScheduledJobs(decision);

        EXPECT_EQ(compileItem(job)->getBuildStatus(), Pending);
        EXPECT_EQ(compileItem(job)->getSchedulingStatus(), Unscheduled);
        EXPECT_EQ(job->getAssignedAgent().getKey(), std::string());
        const Collected again = collect();
        ASSERT_EQ(again.scheduling.size(), 1u) << "offered with the next status";
        EXPECT_EQ(again.scheduling.begin()->second, job);
        // Ends this case's job so the next case's collect still finds exactly one offer.
        builder->cancelBuildJobsForConnection(connections);
    }
}

TEST_F(BuilderSchedulerTest, ADecisionOnAnOwnJobNoLongerHereGoesBackAsCancelledWithTheNextStatusOnly)
{
    const struct
    {
        const char* name;
        bool ownJob;
        bool reported;
    } cases[] = {
        {"this agent's job, built and gone", true, true},
        {"another agent's job", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Never enqueued, so it stands for a job that has already left the list.
        BuildJobPtr gone = hookJob();
        gone->setInitiatingAgent(c.ownJob ? thisAgent() : kOtherAgent);
        BuildJobPtr copy = decided(gone, thisAgent(), ScheduledToLocalAgent);
        log.clear();
        builder->assignScheduledJobs(mapOf({copy}));
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u) << "nothing enters the list";
        Collected first = collect();
        // Only an own job is reported back; a decision on another agent's unknown job is dropped.
        ASSERT_EQ(first.cancelling.size(), c.reported ? 1u : 0u);
        EXPECT_EQ(log.contains("which this agent no longer holds"), c.reported);
        if (!c.reported)
            continue;
        EXPECT_EQ(compileItem(first.cancelling.begin()->second)->getBuildStatus(), Cancelling);
        // Each collect repeats the report until moveCancellingJobsToHistory confirms that a status
        // carried it.
        EXPECT_EQ(collect().cancelling.size(), 1u) << "until a status carried it";
        builder->moveCancellingJobsToHistory(true, first.cancelling);
        EXPECT_TRUE(collect().cancelling.empty());
    }
}

TEST_F(BuilderSchedulerTest, TheSchedulersCancellationReachesOnlyWorkForOtherAgents)
{
    const struct
    {
        const char* name;
        SchedulingStatus scheduling;
        BuildStatus before;
        BuildStatus after;
    } cases[] = {
        {"running for another agent", ScheduledFromRemoteAgent, Running, Cancelling},
        {"pending for another agent", ScheduledFromRemoteAgent, Pending, Cancelling},
        {"finished for another agent", ScheduledFromRemoteAgent, Succeeded, Succeeded},
        {"this agent's own", ScheduledToLocalAgent, Running, Running},
    };
    // Of the four cases, only the two unfinished items scheduled from a remote agent change, which
    // the final log count of 2 reflects.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A running pre-processing item keeps the dispatch thread off the
        // compile item, whose status the case sets by hand.
        BuildJobPtr job = enter(Running);
        // Marks the job as initiated elsewhere, like work this agent does for another.
        job->setInitiatingAgent(kOtherAgent);
        compileItem(job)->setSchedulingStatus(c.scheduling);
        Quarn::TestSupport::setBuildStatus(*compileItem(job), c.before);
        // The scheduler's copy carries Cancelling; the check reads the Builder's own item.
        builder->cancelScheduledJobs(mapOf({decided(job, thisAgent(), c.scheduling, Cancelling)}));
        EXPECT_EQ(compileItem(job)->getBuildStatus(), c.after);
        // Leave the slot list as it was for the next case.
        compileItem(job)->setSchedulingStatus(ScheduledToLocalAgent);
        // Ends the job through its connection so that cases don't accumulate.
        builder->cancelBuildJobsForConnection(connections);
    }
    EXPECT_EQ(log.count("Scheduler has cancelled build of"), 2u);
}

TEST_F(BuilderSchedulerTest, QueueStatisticsCountEachItemByWhereItIsScheduled)
{
    const struct
    {
        SchedulingStatus scheduling;
        bool ownJob;
        // Getter for the placement group that should count the item, or nullptr where no such
        // group is checked.
        const BuildStageStats& (BuildQueueStats::*group)() const;
    } cases[] = {
        {Unscheduled, true, nullptr},
        {NotifiedSchedulerWaiting, true, nullptr},
        {ScheduledToLocalAgent, true, &BuildQueueStats::getScheduledToLocalAgentStats},
        {ScheduledToLocalAgent, false, nullptr},
        {ScheduledToRemoteAgent, true, &BuildQueueStats::getScheduledToRemoteAgentStats},
        {ScheduledFromRemoteAgent, false, nullptr},
    };
    for (const auto& c : cases)
    {
        BuildJobPtr job = hookJob();
        job->setInitiatingAgent(c.ownJob ? thisAgent() : kOtherAgent);
        // Fresh stats for each case, so every count is this one item's alone.
        BuildQueueStats stats;
        compileItem(job)->setSchedulingStatus(c.scheduling);
        Quarn::TestSupport::setBuildStatus(*compileItem(job), Running);
        builder->addItemToQueueStats(*job, compileItem(job), stats);
        SCOPED_TRACE(static_cast<int>(c.scheduling));
        EXPECT_EQ(stats.getUnscheduled(), c.scheduling == Unscheduled ? 1u : 0u);
        EXPECT_EQ(stats.getNotifiedSchedulerWaiting(), c.scheduling == NotifiedSchedulerWaiting ? 1u : 0u);
        if (c.group)
        {
            EXPECT_EQ(((stats).*(c.group))().getRunning(), 1u);
        }
        // Whatever the placement, a running compile item counts in the core and compiling groups
        // and never in pre-processing.
        EXPECT_EQ(stats.getCoreStats().getRunning(), 1u);
        EXPECT_EQ(stats.getCompilingStats().getRunning(), 1u);
        EXPECT_EQ(stats.getPreProcessingStats().getTotal(), 0u);
    }
    // A separate check for a Cancelling item, since the loop above uses only Running.
    BuildJobPtr job = hookJob();
    job->setAssignedAgent(thisAgent());
    compileItem(job)->setSchedulingStatus(ScheduledFromRemoteAgent);
    Quarn::TestSupport::setBuildStatus(*compileItem(job), Cancelling);
    BuildQueueStats stats;
    builder->addItemToQueueStats(*job, compileItem(job), stats);
    EXPECT_EQ(stats.getScheduledFromRemoteAgentStats().getTotal(), 1u) << "built here for another agent";
    EXPECT_EQ(stats.getScheduledFromRemoteAgentStats().getPending() +
                  stats.getScheduledFromRemoteAgentStats().getRunning(),
              0u)
        << "Cancelling adds to the total only";
}
} // namespace Quarn::AgentTesting

namespace Quarn::AgentTesting
{
TEST_F(BuilderSchedulerTest, AJobWithAnOptionOtherAgentsRefuseIsBuiltHereAndNeverOffered)
{
    const struct
    {
        const char* option;
        bool keptHere;
    } cases[] = {
        {"/clang:-std=c++17", true},
        {"-Xclang", true},
        {"/openmp", false},
        {"/O2", false},
    };
    // Numbered file names keep each case's job distinct.
    int number = 0;
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.option);
        // Built by hand so the argument list can carry the option under test; every other argument
        // stays fixed.
        auto job = std::make_shared<BuildJob>(
            kSession, BuildJob::PRE_PROCESS_AND_COMPILE, "k" + std::to_string(++number) + ".cpp",
            std::vector<std::string>{"/c", "/nologo", entry.option, "/Fo\"x64\\Debug\\\\\""}, project,
            tree.path("var/opt/Quarn/work-temp"), "VisualStudio.17.Release", "17.0", "x64", "14.38.33130",
            "10.0.22621.0", "");
        job->setInitiatingAgent(thisAgent());
        ASSERT_TRUE(builder->enqueueBuildJob(job, {++connections, true}));
        // The choice is made at enqueue: a kept job is already ScheduledToLocalAgent and assigned
        // here while pre-processing still runs.
        EXPECT_EQ(compileItem(job)->getSchedulingStatus(),
                  entry.keptHere ? ScheduledToLocalAgent : Unscheduled);
        EXPECT_EQ(job->getAssignedAgent().getKey(), entry.keptHere ? thisAgent().getKey() : std::string());
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Succeeded);
        const Collected collected = collect();
        // A job kept here never appears among the offers, even after its pre-processing succeeded.
        EXPECT_EQ(findBuildJobInMap(collected.scheduling, job->getUuid()) != nullptr, !entry.keptHere);
    }
}
} // namespace Quarn::AgentTesting

namespace Quarn::AgentTesting
{
// A hand-over fails after the job's connection ended: the take-back finds the
// item being cancelled and leaves it so, whether it would go back to the
// scheduler or be built here.
TEST_F(BuilderSchedulerTest, AFailedHandOversTakeBackLeavesACancellationThatCameFirst)
{
    const struct
    {
        const char* name;
        // Hand-overs counted beforehand; with kMaxHandOvers the take-back would build the item
        // here rather than return it to the scheduler.
        int handOversBefore;
    } cases[] = {{"back to the scheduler", 0},
                 {"built here after the last hand-over", Agent::Builder::kMaxHandOvers}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A running pre-processing item keeps the dispatch thread off the compile item.
        BuildJobPtr job = enter(Running);
        // Puts the item in the state of a running hand-over to kOtherAgent.
        job->setAssignedAgent(kOtherAgent);
        compileItem(job)->setSchedulingStatus(ScheduledToRemoteAgent);
        Quarn::TestSupport::setBuildStatus(*compileItem(job), Running);
        for (int n = 0; n < c.handOversBefore; ++n)
            builder->countHandOver(compileItem(job)->getUuid());
        // The connection ends first, so the item is already Cancelling when the take-back runs.
        builder->cancelBuildJobsForConnection(connections);
        ASSERT_EQ(compileItem(job)->getBuildStatus(), Cancelling);

        // With the item already Cancelling, the take-back returns false and changes neither
        // status.
        EXPECT_FALSE(builder->takeBackFailedHandOver(*job, compileItem(job), kOtherAgent.getUuid()));
        EXPECT_EQ(compileItem(job)->getBuildStatus(), Cancelling);
        EXPECT_EQ(compileItem(job)->getSchedulingStatus(), ScheduledToRemoteAgent);
        const Collected collected = collect();
        ASSERT_EQ(collected.cancelling.size(), 1u) << "the scheduler still learns of the cancellation";
        EXPECT_EQ(compileItem(collected.cancelling.begin()->second)->getBuildStatus(), Cancelling);
        // Clears the report so the next case's collect starts empty.
        builder->moveCancellingJobsToHistory(true, collected.cancelling);
    }
}

// The scheduler placed the job here and holds a slot for it until a status
// shows it in one; a cache serves it without a slot, so the next status
// reports it as cancelled, which frees that slot, and leaves the job as it is.
TEST_F(BuilderSchedulerTest, AJobTheSchedulerPlacedThatACacheServesIsReportedSoThatItsSlotIsFreed)
{
    BuildJobPtr job = preProcessedJob("served", Unscheduled);
    job->setInitiatingAgent(thisAgent());
    // An object file registered in the cache under this job's key, so that its compile is served
    // from the cache.
    const std::string object = tree.write("objects/served.obj", "object bytes");
    const Agent::CacheKeyHashes key = keyHere(job);
    cache->addEntry(key.clExeArgsHash, key.preProcFileHash, "a.cpp", object, "a.cpp", kAgentUuid);
    // The count is polled because the entry may not be visible as soon as addEntry returns.
    ASSERT_TRUE(waitFor([&] { return cache->getEntryCount() == 1u; }));
    ASSERT_TRUE(builder->enqueueBuildJob(job, {++connections, true}));
    const Collected offered = collect();
    ASSERT_EQ(offered.scheduling.size(), 1u);
    builder->markJobsNotifiedToScheduler(true, offered.scheduling);
    // Placing the job locally lets the Builder run the item, which the cache then serves.
    builder->assignScheduledJobs(mapOf({decided(job, thisAgent(), ScheduledToLocalAgent)}));
    ASSERT_TRUE(waitFor([&] { return compileItem(job)->getBuildStatus() == Succeeded; }));
    EXPECT_TRUE(compileItem(job)->getCacheHit());

    // The task notes the served job just after its item succeeds.
    Collected next;
    ASSERT_TRUE(waitFor(
        [&]
        {
            next = collect();
            return next.cancelling.size() == 1u;
        }));
    const BuildJobPtr reported = next.cancelling.begin()->second;
    EXPECT_EQ(reported->getUuid(), job->getUuid());
    EXPECT_NE(reported, job) << "a copy travels";
    EXPECT_EQ(compileItem(reported)->getBuildStatus(), Cancelling);
    EXPECT_EQ(compileItem(job)->getBuildStatus(), Succeeded) << "the job served here is not touched";
    builder->moveCancellingJobsToHistory(true, next.cancelling);
    EXPECT_TRUE(collect().cancelling.empty()) << "told once";
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 1u) << "its result still waits for the hook";
}

// Only a cancellation is taken from the scheduler's copy: a copy that carries
// another status leaves the item as it is, so that a running item never
// becomes Pending (and is never started a second time).
TEST_F(BuilderSchedulerTest, TheSchedulersCancellationCopiesNoOtherStatus)
{
    // Every status except Cancelling; each one must leave the running item Running.
    const BuildStatus carried[] = {Pending, Running, Succeeded};
    for (BuildStatus status : carried)
    {
        SCOPED_TRACE(status);
        BuildJobPtr job = enter(Running);
        job->setInitiatingAgent(kOtherAgent);
        compileItem(job)->setSchedulingStatus(ScheduledFromRemoteAgent);
        Quarn::TestSupport::setBuildStatus(*compileItem(job), Running);
        builder->cancelScheduledJobs(mapOf({decided(job, thisAgent(), ScheduledFromRemoteAgent, status)}));
        EXPECT_EQ(compileItem(job)->getBuildStatus(), Running);
        // Resets the placement before the connection ends, as the cancellation test above does.
        compileItem(job)->setSchedulingStatus(ScheduledToLocalAgent);
        builder->cancelBuildJobsForConnection(connections);
    }
}
} // namespace Quarn::AgentTesting

namespace Quarn::AgentTesting
{
// A killed build's jobs that the scheduler knew of leave the list with the
// next status; what the agent kept for their items (the digest of an input,
// the offer, the scheduler's placement) goes with them.
TEST_F(BuilderSchedulerTest, AKilledBuildLeavesNoRecordOfItsJobs)
{
    BuildJobPtr offered = enter(Running);
    const std::string input = compileItem(offered)->getInputFileNamePath();
    // substr drops the tree root and its separator to give the relative path that write takes:
    // root /t and input /t/a.cpp give a.cpp.
    tree.write(input.substr(tree.root().size() + 1), std::string(kSource));
    // Reporting pre-processing success with both hashes records a digest for the item.
    ASSERT_TRUE(builder->updateBuildJobProgress(offered->getUuid(), preProcessing(offered)->getUuid(),
                                                Succeeded, "hook-host", argsHashOf(offered),
                                                fileHashOf(offered)));
    BuildJobPtr placed = enter(Succeeded);
    // Marking every offer collected at this point creates the offer records.
    builder->markJobsNotifiedToScheduler(true, collect().scheduling);
    builder->assignScheduledJobs(mapOf({decided(placed, kOtherAgent, ScheduledToRemoteAgent)}));
    // GE rather than EQ, because the number of records of each kind isn't fixed here.
    EXPECT_GE(builder->countItemRecords(), 3u) << "the digest, the offers, the placement";

    // The hook is killed: its connections end.
    for (Poco::UInt64 connection = 1; connection <= connections; ++connection)
        builder->cancelBuildJobsForConnection(connection);
    // Each poll also confirms the collected cancellations, since these jobs leave the list only
    // after a status carried them.
    EXPECT_TRUE(waitFor(
        [&]
        {
            builder->moveCancellingJobsToHistory(true, collect().cancelling);
            return builder->getNumberOfBuildJobs() == 0u && builder->countItemRecords() == 0u;
        }))
        << builder->countItemRecords() << " records left";
}
} // namespace Quarn::AgentTesting
