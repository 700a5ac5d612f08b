// Cancelling a build session and ending a connection, over every scheduling
// state of a job's compile item, with a connection waiting for its result, and
// for compiles that ended before anybody asked for their results.

#include "BuilderFixture.h"
#include "agent/AgentTexts.h"

#include <Poco/Stopwatch.h>

#include <thread>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;

namespace
{
constexpr Poco::UInt64 kConnection = 7;

struct CancelCase
{
    SchedulingStatus scheduling;
    BuildStatus statusAfter;
    bool answeredAsCancelled; // false: the job goes on and is answered when it ends
    // Succeeded or Failed: the compile ended before anybody asked for its result,
    // and nobody waits for it when the cancel comes.
    BuildStatus endedUnfetched = Pending;
};

class BuilderCancelTest : public BuilderFixture
{
protected:
    // Enters a job whose compile item has the scheduling state (the scheduler
    // having decided, or another agent having sent it), waits until a task runs
    // it when this agent builds it, cancels, and checks the outcome.
    void runCase(const CancelCase& row, const std::function<void()>& cancel)
    {
        SCOPED_TRACE("scheduling status " + std::to_string(row.scheduling));
        if (row.endedUnfetched != Pending)
        {
            runUnfetchedCase(row, cancel);
            return;
        }
        Poco::File(gatePath()).createFile();
        BuildJobPtr job = preProcessedJob("cancel " + std::to_string(++seed), row.scheduling);
        ASSERT_TRUE(builder->enqueueBuildJob(job, {kConnection, true}));
        Tracker tracker(*builder, job);
        auto compile = compileItem(job);
        const bool builtHere =
            row.scheduling == ScheduledToLocalAgent || row.scheduling == ScheduledFromRemoteAgent;
        if (builtHere)
        {
            ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }));
            EXPECT_EQ(compile->getBuildStatus(), Running);
            EXPECT_EQ(occupiedSlots(), 1);
        }

        cancel();
        EXPECT_EQ(compile->getBuildStatus(), row.statusAfter);
        if (!row.answeredAsCancelled)
        {
            EXPECT_EQ(builder->getNumberOfBuildJobs(), 1u) << "the job goes on";
            EXPECT_EQ(occupiedSlots(), 1);
            openGate();
        }
        auto result = tracker.result();
        ASSERT_NE(result, nullptr);
        if (row.answeredAsCancelled)
        {
            EXPECT_EQ(result->getExitStatus(), 1);
            EXPECT_EQ(result->getOutput(), "Build of '" + compile->getName() + "' was cancelled");
        }
        else
        {
            EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
            if (row.scheduling == ScheduledFromRemoteAgent)
            {
                EXPECT_TRUE(tracker.acknowledge(*result));
            }
        }
        tracker.join();
        EXPECT_TRUE(waitFor([&] { return compilersRunning() == 0; }));
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
        EXPECT_TRUE(slotsAreFree());
        // A finished compile's entry may be added just after its result went out.
        auto cached = [&]
        {
            return cache->getEntry(compile->getClExeArgsHash(), compile->getPreProcFileHash(), kAgentUuid) !=
                   nullptr;
        };
        if (row.answeredAsCancelled)
        {
            EXPECT_FALSE(cached());
        }
        else
        {
            EXPECT_TRUE(waitFor(cached));
        }
    }

    // A job whose compile ended, Succeeded or Failed, with a result nobody
    // asked for yet (its slot free already): the cancel takes it out of the
    // list and removes its object.
    void runUnfetchedCase(const CancelCase& row, const std::function<void()>& cancel)
    {
        SCOPED_TRACE("ended unfetched " + std::to_string(row.endedUnfetched));
        fake->exitWith(row.endedUnfetched == Failed ? 2 : 0);
        if (Poco::File(gatePath()).exists())
            openGate();
        BuildJobPtr job = preProcessedJob("unfetched " + std::to_string(++seed), row.scheduling);
        ASSERT_TRUE(builder->enqueueBuildJob(job, {kConnection, true}));
        auto compile = compileItem(job);
        ASSERT_TRUE(waitFor([&] { return compile->getBuildStatus() == row.endedUnfetched; }));
        // Freed just after the status shows.
        EXPECT_TRUE(waitFor([&] { return occupiedSlots() == 0; }))
            << "the slot is free once the compile ended, its result fetched or not";
        const std::string object = compile->getOutputFileNamePath();
        const std::string input = compile->getInputFileNamePath();
        if (row.endedUnfetched == Succeeded)
        {
            EXPECT_TRUE(Poco::File(object).exists());
        }

        cancel();
        EXPECT_EQ(compile->getBuildStatus(), row.statusAfter);
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
        EXPECT_TRUE(slotsAreFree());
        EXPECT_FALSE(Poco::File(object).exists()) << "nobody will fetch it";
        // The job ended: its input goes with it, another agent's received file
        // and the hook's pre-processed one alike (a killed build's hook removes nothing).
        EXPECT_FALSE(Poco::File(input).exists());
        fake->reset();
    }

    int seed = 0;
};
} // namespace

TEST_F(BuilderCancelTest, ASessionCancelStopsEveryJobOfTheSessionThatThisAgentDoesNotBuildForAnother)
{
    installGatedCompiler(true);
    online = true; // the scheduling states stay as each case sets them
    start();
    const std::vector<CancelCase> cases{
        {Unscheduled, Cancelled, true},
        {NotifiedSchedulerWaiting, Cancelling, true},
        {ScheduledToLocalAgent, Cancelled, true},
        {ScheduledToRemoteAgent, Cancelling, true},
        {ScheduledFromRemoteAgent, Running, false},
        // Succeeded or Failed, nobody waiting.
        {ScheduledToLocalAgent, Cancelled, true, Succeeded},
        {ScheduledToLocalAgent, Cancelled, true, Failed},
    };
    for (const CancelCase& row : cases)
        runCase(row, [&] { builder->cancelBuildJobsForSession(kSession); });
}

TEST_F(BuilderCancelTest, TheEndOfAConnectionStopsTheJobsThatArrivedOnIt)
{
    installGatedCompiler(true);
    online = true;
    start();
    const std::vector<CancelCase> cases{
        {Unscheduled, Cancelled, true},
        {NotifiedSchedulerWaiting, Cancelling, true},
        {ScheduledToLocalAgent, Cancelled, true},
        {ScheduledToRemoteAgent, Cancelling, true},
        {ScheduledFromRemoteAgent, Cancelled, true},
        // Succeeded or Failed, nobody waiting: the hook (or the other agent) left
        // before it asked for the result.
        {ScheduledToLocalAgent, Cancelled, true, Succeeded},
        {ScheduledToLocalAgent, Cancelled, true, Failed},
        {ScheduledFromRemoteAgent, Cancelled, true, Succeeded},
        {ScheduledFromRemoteAgent, Cancelled, true, Failed},
    };
    for (const CancelCase& row : cases)
    {
        // Another connection's end, or another session's cancel, leaves the job alone.
        runCase(row,
                [&]
                {
                    builder->cancelBuildJobsForConnection(kConnection + 1);
                    builder->cancelBuildJobsForSession("11111111-2222-3333-4444-555555555555");
                    EXPECT_EQ(builder->getNumberOfBuildJobs(), 1u);
                    builder->cancelBuildJobsForConnection(kConnection);
                });
    }
}

TEST_F(BuilderCancelTest, AJobWhoseConnectionEndsBeforeItIsTrackedLeavesTheList)
{
    installGatedCompiler(true);
    start();
    BuildJobPtr job = preProcessedJob("untracked", Unscheduled);
    ASSERT_TRUE(builder->enqueueBuildJob(job, {kConnection, true}));
    ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }));
    builder->cancelBuildJobsForConnection(kConnection);
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    EXPECT_EQ(compileItem(job)->getBuildStatus(), Cancelled);
    EXPECT_TRUE(waitFor([&] { return compilersRunning() == 0; }));
    EXPECT_TRUE(slotsAreFree());
}

TEST_F(BuilderCancelTest, AOneSlotAgentBuildsAgainAfterTheHookLeftAFinishedJobUnfetched)
{
    config->setInt("number_of_build_slots", 1);
    installGatedCompiler(false);
    start();
    BuildJobPtr left = preProcessedJob("left behind", ScheduledToLocalAgent);
    ASSERT_TRUE(builder->enqueueBuildJob(left, {kConnection, true}));
    ASSERT_TRUE(waitFor([&] { return compileItem(left)->getBuildStatus() == Succeeded; }));
    // The hook is killed before it asks for the result: its connection ends.
    builder->cancelBuildJobsForConnection(kConnection);

    BuildJobPtr next = preProcessedJob("next build", ScheduledToLocalAgent);
    ASSERT_TRUE(builder->enqueueBuildJob(next, {kConnection + 1, true}));
    Tracker tracker(*builder, next);
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    tracker.join();
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u) << "and the list is empty for housekeeping";
    EXPECT_TRUE(slotsAreFree());
}

TEST_F(BuilderCancelTest, TheEndOfAHooksJobRemovesItsFilesOnlyInTheSessionFolderItself)
{
    installGatedCompiler(false);
    start();
    BuildJobPtr job = preProcessedJob("moved", ScheduledToLocalAgent);
    ASSERT_TRUE(builder->enqueueBuildJob(job, {kConnection, true}));
    auto compile = compileItem(job);
    ASSERT_TRUE(waitFor([&] { return compile->getBuildStatus() == Succeeded; }));
    const std::string input = compile->getInputFileNamePath();
    const std::string object = compile->getOutputFileNamePath();
    ASSERT_TRUE(Poco::File(object).exists());
    // The developer moves the session folder away and leaves a link in its
    // place: the agent's removal does not follow it.
    const std::string session = tree.path("var/opt/Quarn/work-temp/" + kSession);
    ASSERT_EQ(input.compare(0, session.size() + 1, session + "/"), 0) << input;
    const std::string moved = tree.path("moved-session");
    Poco::File(session).renameTo(moved);
    ASSERT_EQ(::symlink(moved.c_str(), session.c_str()), 0);

    builder->cancelBuildJobsForConnection(kConnection);

    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    EXPECT_TRUE(slotsAreFree());
    EXPECT_TRUE(Poco::File(moved + input.substr(session.size())).exists()) << "the input where the link led";
    EXPECT_TRUE(Poco::File(moved + object.substr(session.size())).exists())
        << "the object where the link led";
    Poco::File(session).remove();
    Poco::File(moved).renameTo(session);
}

TEST_F(BuilderCancelTest, AStoppingAgentGivesItsJobsBackInsteadOfCancellingThem)
{
    installGatedCompiler(true);
    online = true;
    const SchedulingStatus cases[] = {Unscheduled, ScheduledToLocalAgent, ScheduledToRemoteAgent,
                                      ScheduledFromRemoteAgent};
    for (const SchedulingStatus scheduling : cases)
    {
        SCOPED_TRACE("scheduling status " + std::to_string(scheduling));
        start();
        BuildJobPtr job = preProcessedJob("stopping " + std::to_string(++seed), scheduling);
        ASSERT_TRUE(builder->enqueueBuildJob(job, {kConnection, true}));
        Tracker tracker(*builder, job);
        if (scheduling == ScheduledToLocalAgent || scheduling == ScheduledFromRemoteAgent)
        {
            ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }));
        }
        // As the network server ends its connections when the agent stops.
        builder->stop();
        builder->cancelBuildJobsForConnection(kConnection);
        auto result = tracker.result();
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(result->getAgentStopping());
        EXPECT_EQ(result->getExitStatus(), 1);
        EXPECT_EQ(result->getOutput(),
                  "Build of '" + compileItem(job)->getName() + "' was given back : the agent is stopping");
        tracker.join();
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
        EXPECT_TRUE(waitFor([&] { return compilersRunning() == 0; }));
        builder.reset();
    }
}

TEST_F(BuilderCancelTest, AHookThatLeavesTakesItsJobsOnOtherAgentsOutOfTheListAtOnce)
{
    installGatedCompiler(true);
    online = true;
    start();
    const SchedulingStatus cases[] = {NotifiedSchedulerWaiting, ScheduledToRemoteAgent};
    for (const SchedulingStatus scheduling : cases)
    {
        SCOPED_TRACE("scheduling status " + std::to_string(scheduling));
        BuildJobPtr job = preProcessedJob("left " + std::to_string(++seed), scheduling);
        ASSERT_TRUE(builder->enqueueBuildJob(job, {kConnection, true}));
        builder->cancelBuildJobsForConnection(kConnection);
        // Out of the list (and of the queue length the scheduler reads) at once;
        // the scheduler still learns of the cancellation with the next status.
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
        BuildJobMap offered;
        BuildJobMap cancelling;
        BuildQueueStats stats;
        builder->collectJobsForScheduler(true, offered, cancelling, stats);
        EXPECT_TRUE(offered.empty());
        ASSERT_EQ(cancelling.size(), 1u);
        EXPECT_EQ(cancelling.begin()->second, job);
        builder->moveCancellingJobsToHistory(true, cancelling);
        builder->collectJobsForScheduler(true, offered, cancelling = {}, stats);
        EXPECT_TRUE(cancelling.empty()) << "reported once";
        EXPECT_EQ(compileItem(job)->getBuildStatus(), Cancelled);
    }
}

TEST_F(BuilderCancelTest, AHookKilledAsItsCompilesEndLeavesNothingOfItsJobs)
{
    installFakeCompiler();
    start();
    const std::string work = tree.path("var/opt/Quarn/work-temp");
    const auto privateFolders = [&work]
    {
        size_t count = 0;
        for (Poco::DirectoryIterator it(work), end; it != end; ++it)
            count += it.name().rfind("compile-", 0) == 0 ? 1 : 0;
        return count;
    };
    std::vector<std::string> left;
    for (int round = 0; round < 10; ++round)
    {
        BuildJobPtr job = preProcessedJob("ending " + std::to_string(++seed), ScheduledToLocalAgent,
                                          "ending" + std::to_string(round) + ".cpp");
        auto compile = compileItem(job);
        const std::string object = compile->getOutputFileNamePath();
        const std::string input = compile->getInputFileNamePath();
        const std::string ended = Poco::format(std::string(Agent::Texts::OUTPUT_FOLLOWS), compile->getName());
        log.clear();
        ASSERT_TRUE(builder->enqueueBuildJob(job, {kConnection, true}));
        // The hook is killed as the agent takes the compile's end in: its connection ends.
        Poco::Stopwatch watch;
        watch.start();
        const auto compiling = [&compile]
        { return compile->getBuildStatus() == Pending || compile->getBuildStatus() == Running; };
        while (!log.contains(ended) && compiling() && watch.elapsedSeconds() < 60)
            std::this_thread::yield();
        builder->cancelBuildJobsForConnection(kConnection);
        // The compile's task ends with its private copy.
        ASSERT_TRUE(waitFor([&] { return privateFolders() == 0 && slotsAreFree(); }));
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
        for (const std::string& path : {object, input})
            if (Poco::File(path).exists())
                left.push_back(path);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
}
