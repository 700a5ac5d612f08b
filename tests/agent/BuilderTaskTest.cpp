// The local build task against the fake compiler: retries on the permission
// failure, a compile without an object, a large output, a launch failure, and a
// compile cancelled while it runs.

#include "BuilderFixture.h"
#include "support/ItemStates.h"

#include "agent/BuilderTask.h"
#include "agent/BuilderTaskRemote.h"

#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuilderUtils.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;

namespace
{
// Compiler text that holds both the C1083 error and "Permission denied". The cases show this pair
// is retried: a compiler that keeps printing it is run ten times and then fails, and one that
// prints it only three times succeeds on its fourth run.
const std::string kC1083Denied =
    "a.cpp(1): fatal error C1083: Cannot open source file: 'a.cpp': Permission denied";
// C1083 with a different reason and no permission text. The cases expect a single run with no
// retry.
const std::string kC1083Missing =
    "a.cpp(1): fatal error C1083: Cannot open source file: 'a.cpp': No such file or directory";

// Adds a cache look-up to the shared fixture. Every test here starts one builder with `start()`
// and checks the cache, slots and job list that builder leaves behind.
class BuilderTaskTest : public BuilderFixture
{
protected:
    // True when the cache has an entry under the compile item's two hashes for `kAgentUuid`. Cases
    // use it to check that only successful compiles leave an entry.
    bool isCached(const BuildJobPtr& job)
    {
        auto compile = compileItem(job);
        return cache->getEntry(compile->getClExeArgsHash(), compile->getPreProcFileHash(), kAgentUuid) !=
               nullptr;
    }
};

// One compiler fault: how the fake compiler is set up, and what the item's status, exit code,
// output and cache entry must be afterwards.
struct FaultCase
{
    std::string name;
    std::function<void(TestSupport::FakeCompiler&)> setUp;
    // Expected number of compiler runs. 0 skips the run count, as for the removed compiler, but
    // one build attempt is still expected.
    int runs;
    BuildStatus status;
    int exitCode; // -1: any non-zero code
    // Text that must appear somewhere in the result's output, such as a file name or a note about
    // truncated output.
    std::string outputPart;
    bool cached;
};
} // namespace

TEST_F(BuilderTaskTest, CompilerFaultsEndAsTheItemsResult)
{
    // Just within the MiB of output that is kept, with the source's name and line ends.
    const std::string bigLine(1024 * 1024 - 64, 'x');
    // Three times the kept amount, so the output must be cut down and carry the note that bytes
    // were left out.
    const std::string hugeLine(3 * 1024 * 1024, 'y');
    // All cases run in turn against the one builder started below. Each case must therefore end
    // with free slots and an empty job list, or it would disturb the next case.
    const std::vector<FaultCase> cases{
        {"both C1083 texts: ten compiles at most",
         [&](auto& compiler) { compiler.print(kC1083Denied).exitWith(2); }, 10, Failed, 2,
         "Permission denied", false},
        {"both C1083 texts on the first three runs",
         [&](auto& compiler) { compiler.print(kC1083Denied).exitWith(2).onlyForFirstRuns(3); }, 4, Succeeded,
         0, "a.cpp", true},
        {"only the C1083 text: no retry", [&](auto& compiler) { compiler.print(kC1083Missing).exitWith(2); },
         1, Failed, 2, "No such file", false},
        {"only the permission text: no retry",
         [&](auto& compiler) { compiler.print("a.cpp(1): error: include.h: Permission denied").exitWith(2); },
         1, Failed, 2, "include.h", false},
        {"exit code 0 without an object", [&](auto& compiler) { compiler.omitOutputs(); }, 1, Failed, 1,
         "Build Job Output file '", false},
        {"1 MB of output", [&](auto& compiler) { compiler.print(bigLine); }, 1, Succeeded, 0, bigLine, true},
        {"3 MiB of output: the first MiB and a line", [&](auto& compiler) { compiler.print(hugeLine); }, 1,
         Succeeded, 0, "more bytes of the compiler's output were left out here", true},
        {"a compiler that cannot be started", [&](auto& compiler) { Poco::File(compiler.path()).remove(); },
         0, Failed, -1, "Launch cl.exe for '", false},
    };
    // Started once for all cases, not once per case.
    start();
    int seed = 0;
    for (const FaultCase& fault : cases)
    {
        SCOPED_TRACE(fault.name);
        TestSupport::FakeCompiler& compiler = installFakeCompiler();
        // Counts only this case's runs. The compiler may keep its run count from earlier cases, so
        // the count is read first, or taken as 0 when its file is gone.
        const int runsBefore = Poco::File(compiler.path()).exists() ? compiler.runs() : 0;
        fault.setUp(compiler);
        // Each case gets a job with its own name, "1" through "8".
        BuildJobPtr job = preProcessedJob(std::to_string(++seed), ScheduledToLocalAgent);
        auto result = build(job);
        ASSERT_NE(result, nullptr);
        auto compile = compileItem(job);
        EXPECT_EQ(compile->getBuildStatus(), fault.status);
        // A launch failure has no fixed exit code, so this case only checks that it is non-zero.
        if (fault.exitCode == -1)
        {
            EXPECT_NE(result->getExitStatus(), 0);
        }
        else
        {
            EXPECT_EQ(result->getExitStatus(), fault.exitCode);
        }
        // On failure only the first 300 characters are printed, since the output can be several
        // MiB.
        EXPECT_NE(result->getOutput().find(fault.outputPart), std::string::npos)
            << result->getOutput().substr(0, 300);
        if (fault.runs > 0)
        {
            EXPECT_EQ(compiler.runs() - runsBefore, fault.runs);
        }
        // At least one attempt is counted even when the compiler never ran. For example, the retry
        // case expects 10 attempts and the launch failure expects 1.
        EXPECT_EQ(compile->getBuildAttempts(), static_cast<unsigned>(std::max(fault.runs, 1)));
        // A finished compile's entry may be added just after its result went out.
        if (fault.cached)
        {
            EXPECT_TRUE(waitFor([&] { return isCached(job); }));
        }
        else
        {
            EXPECT_FALSE(isCached(job));
        }
        if (fault.status == Succeeded)
        {
            EXPECT_TRUE(Poco::File(compile->getOutputFileNamePath()).exists());
        }
        // The next case reuses this builder, so each case must release its slot and remove its
        // job.
        EXPECT_TRUE(slotsAreFree());
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    }
}

TEST_F(BuilderTaskTest, ACompileCancelledWhileItRunsIsKilledLeavesNoObjectAndIsNotCached)
{
    // Installs a compiler that is still running when the cancel below arrives.
    installGatedCompiler(true);
    start();
    BuildJobPtr job = preProcessedJob("cancelled", ScheduledToLocalAgent);
    // Enqueued from connection 1. The tracker then waits for the result the builder sends back.
    ASSERT_TRUE(builder->enqueueBuildJob(job, {1, true}));
    Tracker tracker(*builder, job);
    // Waits up to 10 for the compile to start. If it never does, the log lines are printed to show
    // why.
    ASSERT_TRUE(waitFor([&] { return compilersRunning() > 0; }, 10)) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(compileItem(job)->getBuildStatus(), Running);
    EXPECT_EQ(occupiedSlots(), 1);

    // Cancels by session, which reaches the running compile.
    builder->cancelBuildJobsForSession(kSession);
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 1);
    // A cancelled build reports exit status 1 and exactly this text.
    EXPECT_EQ(result->getOutput(), "Build of '" + compileItem(job)->getName() + "' was cancelled");
    tracker.join();
    EXPECT_TRUE(waitFor([&] { return compilersRunning() == 0; }));
    // This log line shows the process was killed rather than left to finish.
    EXPECT_TRUE(waitFor([&] { return log.contains("msbuild cl.exe cancelled (killing process) for '"); }));
    EXPECT_FALSE(Poco::File(compileItem(job)->getOutputFileNamePath()).exists());
    EXPECT_FALSE(isCached(job));
    // Checks that the cache has no entries at all, not only none under this job's key.
    EXPECT_EQ(cache->getEntryCount(), 0u);
    EXPECT_TRUE(slotsAreFree());
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
}

TEST_F(BuilderTaskTest, MalformedHashesAreNotStoredAndTheJobBuildsWithoutTheCache)
{
    installFakeCompiler();
    start();
    BuildJobPtr job = preProcessedJob("malformed", ScheduledToLocalAgent);
    // Replaces the hash with a path-like string. The build must still succeed, and it must bypass
    // the cache.
    compileItem(job)->setPreProcFileHash("../../etc/passwd");
    auto result = build(job);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0);
    EXPECT_TRUE(log.contains("carries malformed cache hashes"));
    // The other hash is cleared too, so the item carries no half-key.
    EXPECT_EQ(compileItem(job)->getClExeArgsHash(), "");
    EXPECT_EQ(cache->getEntryCount(), 0u);

    // A progress report with a malformed hash stores neither.
    BuildJobPtr reported = hookJob();
    // The pre-processing is already Running, so the report below can finish it.
    Quarn::TestSupport::setBuildStatus(*preProcessing(reported), Running);
    online = true; // keeps the job waiting for the scheduler
    ASSERT_TRUE(builder->enqueueBuildJob(reported, {2, true}));
    // The args hash is well formed, but the 40-character hash is not. The test expects neither
    // hash to be stored on either item.
    EXPECT_TRUE(builder->updateBuildJobProgress(reported->getUuid(), preProcessing(reported)->getUuid(),
                                                Succeeded, "hook", hash("a"), std::string(40, 'A')));
    EXPECT_EQ(compileItem(reported)->getClExeArgsHash(), "");
    EXPECT_EQ(preProcessing(reported)->getPreProcFileHash(), "");
    EXPECT_TRUE(slotsAreFree()) << "a finished pre-processing releases its slot";
    // A report for a job the builder does not know is refused.
    EXPECT_FALSE(builder->updateBuildJobProgress("unknown", "unknown", Succeeded, "hook", "", ""));
    // Removes the job that is still waiting, through the connection it came from.
    builder->cancelBuildJobsForConnection(2);
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
}

TEST_F(BuilderTaskTest, AJobWhoseSessionIsNoUuidIsRefused)
{
    start();
    BuildJobPtr job = hookJob();
    // A session value that is not a UUID. The whole job must be refused before it enters the list.
    job->setSessionUuid("../../elsewhere");
    EXPECT_FALSE(builder->enqueueBuildJob(job, {1, true}));
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    EXPECT_TRUE(log.contains("Refusing Build Job 'a.cpp'"));
}

TEST_F(BuilderTaskTest, AResultThatCannotBeDeliveredFailsTheItemWhichIsAnsweredAndLeavesTheList)
{
    online = true; // no task runs: the test sets the outcome itself
    start();
    BuildJobPtr job = preProcessedJob("undeliverable", Unscheduled);
    ASSERT_TRUE(builder->enqueueBuildJob(job, {1, true}));
    auto compile = compileItem(job);
    // Marked Succeeded with no object file written, so delivery finds no file. The item then turns
    // to Failed.
    Quarn::TestSupport::setBuildStatus(*compile, Succeeded); // but its object file is missing
    Tracker tracker(*builder, job);
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 1);
    EXPECT_NE(result->getOutput().find("File not found"), std::string::npos) << result->getOutput();
    tracker.join();
    EXPECT_EQ(compile->getBuildStatus(), Failed);
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
}

TEST_F(BuilderTaskTest, TheSessionsEnvironmentFileReplacesALinkPlantedAtItsNameWithoutFollowingIt)
{
    installFakeCompiler();
    start();
    BuildJobPtr job = preProcessedJob("environment", ScheduledToLocalAgent);
    // The per-session folder already exists after start, so a link can be placed in it before the
    // build.
    const std::string sessionDirectory = getSubDirectoryPath(builder->getTemporaryWorkPath(), kSession);
    ASSERT_TRUE(Poco::File(sessionDirectory).isDirectory());
    const std::string environmentFile = sessionDirectory + "quarn-agent.env";
    Poco::File(tree.path("elsewhere")).createDirectories();
    const std::string target = tree.path("elsewhere/target.env");
    // The environment file's name now points at a file in another folder.
    ASSERT_EQ(::symlink(target.c_str(), environmentFile.c_str()), 0);

    auto result = build(job);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_FALSE(Poco::File(target).exists()) << "the write went through the link";
    struct stat entry;
    // `lstat` examines the entry itself, not what a link points to. A regular file here means the
    // link was replaced rather than followed.
    ASSERT_EQ(::lstat(environmentFile.c_str(), &entry), 0);
    EXPECT_TRUE(S_ISREG(entry.st_mode));
    // The written file holds the compiler path setting.
    EXPECT_NE(
        TestSupport::TempTree::read(environmentFile).find(std::string(Texts::CL_EXE_FILENAME_PATH) + "="),
        std::string::npos);
}

// A task ends every item it took: one that is no compile item (here the
// hook's running pre-processing, which holds a slot of its own) fails at once,
// from the local task as from the remote one, and the local task frees its
// slot, so that neither is left Running for good.
TEST_F(BuilderTaskTest, ATaskGivenAnItemThatIsNoCompileEndsItAndTheLocalOneFreesItsSlot)
{
    struct Case
    {
        const char* name;
        std::function<Poco::Task*(const BuildJobPtr&, const BuildJobItemPtr&)> task;
        // Whether the task itself releases the slot held by the running pre-processing. The remote
        // task leaves it held, and cancelling the connection releases it.
        bool freesTheSlot;
    };
    const std::vector<Case> cases{
        {"the local task",
         [this](const BuildJobPtr& job, const BuildJobItemPtr& item)
         { return new Agent::BuilderTask(*builder, job, item); },
         true},
        {"the remote task",
         [this](const BuildJobPtr& job, const BuildJobItemPtr& item)
         { return new Agent::BuilderTaskRemote(*builder, job, item); },
         false},
    };
    config->setString("cluster_secret_key", "a secret");
    start();
    // Each case enqueues from a new connection, so cancelling that connection clears only this
    // case's job.
    Poco::UInt64 connection = 0;
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        BuildJobPtr job = hookJob();
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Running);
        ASSERT_TRUE(builder->enqueueBuildJob(job, {++connection, true}));
        ASSERT_EQ(occupiedSlots(), 1) << "the running pre-processing holds a slot";

        // The task is run directly on the test thread, and the AutoPtr releases it at the end of
        // the case.
        Poco::AutoPtr<Poco::Task> task(each.task(job, preProcessing(job)));
        task->runTask();

        EXPECT_EQ(preProcessing(job)->getBuildStatus(), Failed);
        // Only the local task frees the slot here. After the cancel below, the slot is free in
        // both cases.
        EXPECT_EQ(slotsAreFree(), each.freesTheSlot);
        builder->cancelBuildJobsForConnection(connection);
        EXPECT_TRUE(slotsAreFree());
    }
}
