// Cancelling a build session and ending a connection, over every scheduling
// state of a job's compile item, with a connection waiting for its result.

#include "BuilderFixture.h"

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
