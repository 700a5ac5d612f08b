/*
 * Tests SubmitJobRunnable against a fake compiler supplied by HookTestFixture. They check the
 * compile item's status, attempt count and exit code, the text echoed to the captured output, the
 * log lines, and whether the object file is left on disk. Most tests set up the fake (what it
 * prints, its exit code, a sleep, or acting only on its first runs), run the job to completion
 * through run(), and read the compile item back. The combinedReport test calls the static merge
 * directly and needs no fixture. The last test runs the job on a second thread so it can be
 * cancelled while the compiler is running.
 */
#include "hooks/quarn-cl/SubmitJobRunnable.h"

#include "HookTestFixture.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "support/ItemStates.h"

#include <Poco/File.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <thread>

using namespace Quarn::Hook;
using namespace Quarn::Utils::Build;

namespace
{
// A compiler line the runnable treats as a failure worth retrying: the tests expect up to three
// runs, where an ordinary error gets only one.
const char* const PERMISSION_DENIED =
    "fatal error C1083: Cannot open source file: 'a.cpp': Permission denied";

class SubmitJobRunnableTest : public Quarn::TestSupport::HookTestFixture
{
protected:
    // Builds a runnable for the job with the fixture's current environment, so a test that
    // replaces environment first changes how this run launches. The first constructor argument is
    // passed as false here.
    BuildJobItemPtr run(const BuildJobPtr& buildJob)
    {
        // run() returns only when the job is over, so the item read next holds its final status,
        // attempts and exit code.
        SubmitJobRunnable(false, buildJob, environment).run();
        return compileItem(buildJob);
    }
};
} // namespace

TEST_F(SubmitJobRunnableTest, SuccessEchoesTheCompilerOutputAndLeavesTheObject)
{
    // A clean compile echoes only the source name line, ended by CRLF, after a single run of the
    // fake.
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(item->getBuildStatus(), Succeeded);
    EXPECT_EQ(item->getBuildAttempts(), 1u);
    EXPECT_EQ(output.str(), "a.cpp\r\n");
    EXPECT_TRUE(Poco::File(project + "/obj/a.obj").exists());
    EXPECT_EQ(fake.runs(), 1);
}

TEST_F(SubmitJobRunnableTest, PermissionDeniedIsRetriedAndOnlyTheLastOutputEchoed)
{
    // The fake fails with the permission message on runs 1 and 2 and succeeds on run 3. That makes
    // 3 attempts and 2 retry log lines, and the output of the failed runs is not echoed.
    fake.print(PERMISSION_DENIED).exitWith(2).onlyForFirstRuns(2);
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(fake.runs(), 3);
    EXPECT_EQ(item->getBuildStatus(), Succeeded);
    EXPECT_EQ(item->getBuildAttempts(), 3u);
    EXPECT_EQ(output.str(), "a.cpp\r\n");
    EXPECT_EQ(log.count("Build Job attempt for 'a.cpp' failed. Will try again..."), 2u);
}

TEST_F(SubmitJobRunnableTest, PermissionDeniedGivesUpAfterThreeAttempts)
{
    // Every run fails, so the runnable stops at 3 runs. The message is echoed once, from the last
    // run, and no QUARN0001 line is added because an error line is already there.
    fake.print(PERMISSION_DENIED).exitWith(2);
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(fake.runs(), 3);
    EXPECT_EQ(item->getBuildStatus(), Failed);
    EXPECT_EQ(countOf(output.str(), PERMISSION_DENIED), 1u) << output.str();
    EXPECT_EQ(countOf(output.str(), "QUARN0001"), 0u);
    EXPECT_TRUE(log.contains("Build Job attempts for 'a.cpp' exceeded maximum attempts. Giving up."));
}

TEST_F(SubmitJobRunnableTest, OrdinaryCompileErrorIsReportedOnceAndNotRetried)
{
    // An ordinary compile error is neither retried nor wrapped: one run, exit code 2 kept on the
    // item, its line echoed after the source name.
    fake.print("a.cpp(1): error C2065: 'x': undeclared identifier").exitWith(2);
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(fake.runs(), 1);
    EXPECT_EQ(item->getBuildStatus(), Failed);
    EXPECT_EQ(item->getBuildExitCode(), 2);
    EXPECT_EQ(output.str(), "a.cpp\r\na.cpp(1): error C2065: 'x': undeclared identifier\r\n");
}

TEST_F(SubmitJobRunnableTest, AFailedCompileLeavesNoObjectBehind)
{
    struct Case
    {
        const char* name;
        int exitCode;
        bool objectStays;
    } cases[] = {{"a failure removes the previous object", 2, false},
                 {"a success keeps its object", 0, true}};
    // Each pass first plants an object from an earlier build and then runs with the case's exit
    // code. A failing compile (exit 2) must delete it; a successful one (exit 0) must leave it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tree.write("project/obj/a.obj", "THE PREVIOUS BUILD'S OBJECT");
        fake.reset();
        fake.omitOutputs().exitWith(c.exitCode);
        run(job());
        EXPECT_EQ(Poco::File(project + "/obj/a.obj").exists(), c.objectStays);
    }
}

// combinedReport merges the two reports diagnostic by diagnostic, where a diagnostic is a header
// line plus its excerpt lines. A diagnostic the compile repeats shows once, and the compile's new
// ones follow. When the pre-processing report lacks a final line end, one is put in before
// appended text. An empty report on either side yields the other unchanged.
TEST(SubmitJobRunnableReport, PreProcessingAndCompileReportsShowEachDiagnosticOnce)
{
    // Both diagnostics end in the same caret line, so the fourth case shows that equal excerpt
    // lines are not merged across diagnostics.
    const std::string warning = "/p/a.cpp(2,9): warning: note [-W#pragma-messages]\r\n"
                                "    2 | #pragma message(\"note\")\r\n"
                                "      |         ^\r\n";
    const std::string other = "/p/a.cpp(3,5): warning: unused variable 'x'\r\n"
                              "    3 | int x;\r\n"
                              "      |         ^\r\n";
    struct Case
    {
        const char* name;
        std::string preProcessing;
        std::string compile;
        std::string combined;
    } cases[] = {
        {"the compile adds nothing", "a.cpp", "a.cpp\r\n", "a.cpp"},
        {"a diagnostic of both shows once", "a.cpp\r\n" + warning, "a.cpp\r\n" + warning,
         "a.cpp\r\n" + warning},
        {"the compile's own diagnostics follow", "a.cpp\r\n" + warning, "a.cpp\r\n" + warning + other,
         "a.cpp\r\n" + warning + other},
        {"excerpt lines equal to others' stay with their own diagnostic", "a.cpp\r\n" + warning,
         "a.cpp\r\n" + other, "a.cpp\r\n" + warning + other},
        {"an error of the compile after a report without a line end", "a.cpp",
         "a.cpp\r\na.cpp(1): error C2065: 'x': undeclared identifier",
         "a.cpp\r\na.cpp(1): error C2065: 'x': undeclared identifier"},
        {"no compile report", "a.cpp", "", "a.cpp"},
        {"no pre-processing report", "", "a.cpp\r\n" + other, "a.cpp\r\n" + other},
    };
    // combinedReport is static, so each case is a plain call with no job or fixture.
    for (const Case& c : cases)
        EXPECT_EQ(SubmitJobRunnable::combinedReport(c.preProcessing, c.compile), c.combined) << c.name;
}

TEST_F(SubmitJobRunnableTest, FailureWithoutAnErrorLineGetsOneOfItsOwn)
{
    // A nonzero exit with no output at all gets a QUARN0001 line naming the source and the exit
    // code, 3 here.
    fake.exitWith(3);
    run(job());
    EXPECT_EQ(output.str(),
              "a.cpp\r\na.cpp : fatal error QUARN0001: the compile did not succeed (exit code 3)\r\n");
}

TEST_F(SubmitJobRunnableTest, CompilerThatCannotStartGetsAnErrorLine)
{
    // With this environment the launch fails before the fake can run. The failure is reported as
    // exactly one QUARN0001 line and the item is marked Failed.
    environment = std::make_shared<BuildEnvironment>("VisualStudio.17.Release", "17.0",
                                                     std::map<std::string, std::string>{});
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(item->getBuildStatus(), Failed);
    EXPECT_EQ(fake.runs(), 0);
    EXPECT_EQ(
        countOf(output.str(), "a.cpp : fatal error QUARN0001: Launch cl.exe [compile] had system exception"),
        1u)
        << output.str();
}

TEST_F(SubmitJobRunnableTest, FileTrackerLinesAreDroppedFromTheOutput)
{
    // The FileTracker line is dropped while the warning is kept, and neither changes the Succeeded
    // status.
    fake.print("FileTracker : error FTK1011: could not create the new file tracking log file")
        .print("a.cpp(2): warning C4100: unreferenced parameter");
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(item->getBuildStatus(), Succeeded);
    EXPECT_EQ(output.str(), "a.cpp\r\na.cpp(2): warning C4100: unreferenced parameter\r\n");
}

TEST_F(SubmitJobRunnableTest, MegabyteOfOutputIsEchoedWhole)
{
    // Just within the MiB that is kept of a compile's output.
    const std::string line(1023, 'w');
    // 1000 lines of 1023 characters plus CRLF come to 1,025,000 bytes, below the 1,048,576 of a
    // MiB, so every line must appear.
    for (int i = 0; i < 1000; ++i)
        fake.print(line);
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(item->getBuildStatus(), Succeeded);
    EXPECT_EQ(countOf(output.str(), line + "\r\n"), 1000u);
    EXPECT_GE(output.str().size(), 1000u * 1025u);
}

TEST_F(SubmitJobRunnableTest, BeyondAMebibyteTheOutputEndsWithALineSayingHowMuchMoreThereWas)
{
    const std::string line(1023, 'w');
    // 3072 such lines are about 3 MiB. The echo is cut to between 1 MiB and 1 MiB plus 1 KiB, and
    // it ends with exactly one notice line about what was left out.
    for (int i = 0; i < 3072; ++i)
        fake.print(line);
    const BuildJobItemPtr item = run(job());
    EXPECT_EQ(item->getBuildStatus(), Succeeded);
    // 1022 whole lines take 1,047,550 bytes. A 1023rd line plus the leading 7-byte source name
    // line would pass 1 MiB, so 1022 is the most that surely fit.
    EXPECT_GE(countOf(output.str(), line + "\r\n"), 1022u);
    EXPECT_GE(output.str().size(), 1024u * 1024u);
    EXPECT_LT(output.str().size(), 1024u * 1024u + 1024u);
    EXPECT_EQ(countOf(output.str(), "more bytes of the compiler's output were left out here"), 1u);
}

TEST_F(SubmitJobRunnableTest, JobCancelledBeforeItsStartRunsNothing)
{
    const BuildJobPtr buildJob = job();
    // The item is already Cancelling when run() starts, so the fake never runs and nothing is
    // echoed.
    Quarn::TestSupport::setBuildStatus(*compileItem(buildJob), Cancelling);
    const BuildJobItemPtr item = run(buildJob);
    EXPECT_EQ(item->getBuildStatus(), Cancelled);
    EXPECT_EQ(fake.runs(), 0);
    EXPECT_TRUE(log.contains("Cancelling for 'a.cpp'"));
    EXPECT_EQ(output.str(), "");
}

TEST_F(SubmitJobRunnableTest, CancellingKillsARunningCompiler)
{
    // The fake sleeps 60 s, so the join below can finish within 5 s only if cancelling kills the
    // compiler process.
    fake.sleepFor(60);
    const BuildJobPtr buildJob = job();
    std::thread worker([&] { SubmitJobRunnable(false, buildJob, environment).run(); });
    // Polls every 20 ms until the fake has started, so the cancel lands while the compile is
    // running rather than before it.
    while (fake.runs() == 0)
        Poco::Thread::sleep(20);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    Quarn::TestSupport::setBuildStatus(*compileItem(buildJob), Cancelling);
    worker.join();
    EXPECT_LT(stopwatch.elapsedSeconds(), 5);
    EXPECT_EQ(compileItem(buildJob)->getBuildStatus(), Cancelled);
    EXPECT_TRUE(log.contains("msbuild cl.exe [compile] cancelled (killing process) for 'a.cpp'"));
}
