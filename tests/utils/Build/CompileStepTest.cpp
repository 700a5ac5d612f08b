/*
 * Exercises CompileStep's run of one compile and its static helpers. RecordingEvents overrides
 * each CompileStepEvents hook to append a word to a trail, so a test reads the exact order of
 * checks, variables, launch, failure, kill and return. It can also force a stop at a chosen check,
 * change the item's status just before the launch, or run code while a launch fails. The fixture
 * builds a temporary tree with a source, a BuildEnvironment whose VC variables put vc/bin on the
 * path, and a one-item COMPILE_SOURCE job. run() builds a new CompileStep from the current
 * environment, settings and events on each call, so a test changes those first.
 */
#include "utils/Build/CompileStep.h"

#include "support/FakeCompiler.h"
#include "support/ItemStates.h"
#include "support/TempTree.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Build/JobItemState.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

using namespace Quarn::Utils::Build;
using Quarn::TestSupport::FakeCompiler;
using Quarn::TestSupport::TempTree;

namespace
{
// The same values go to BuildEnvironment, every BuildJob and every CompileStep, so the step finds
// the VC variables added for them; the launch-failure test shows that without them nothing starts.
const Toolset kToolset{"VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0"};

// Records the order of the events and can stop the run at a chosen point.
class RecordingEvents : public CompileStepEvents
{
public:
    // Called before the variables are fetched and again before the launch. The counter is
    // pre-incremented, so stopAtCheck 1 stops at the first call and 2 at the second. With the
    // default 0 it never matches and only the base class decides, which is how a Cancelling item
    // still stops the run.
    bool stopBeforeLaunch(BuildJobItemMSVS& item) override
    {
        trail += "check ";
        return ++checks == stopAtCheck || CompileStepEvents::stopBeforeLaunch(item);
    }
    // Keeps a copy so a test can read, after the run, the compiler path the step resolved; the
    // launch-failure test shows it is called even with an empty map.
    void variablesReady(const VCVarsMap& received) override
    {
        trail += "variables ";
        variables = received;
    }
    // Runs after the last check, so statusAtLaunch models a cancellation that lands where no check
    // can see it; the step must keep that status rather than write Running over it.
    void beforeLaunch(BuildJobItemMSVS& item) override
    {
        trail += "launch ";
        if (statusAtLaunch)
            Quarn::TestSupport::setBuildStatus(item, *statusAtLaunch);
    }
    // The returned text becomes the failed item's output. duringLaunch runs first, so a
    // cancellation it applies is already on the item when the step decides whether to record the
    // failure.
    std::string launchFailed(const Poco::Exception& e) override
    {
        trail += "failed ";
        if (duringLaunch)
            duringLaunch();
        return "could not start: " + e.displayText();
    }
    // The cancellation test's trail ends with this word and has no returned event after it.
    void killing(const BuildProcessInfo&) override { trail += "kill "; }
    void returned(const BuildProcessInfo& child) override
    {
        trail += "returned(" + child.getStatusText() + ")";
    }

    // Zero disables the forced stop, since checks is at least 1 at the first comparison.
    int stopAtCheck = 0;
    // A cancellation that arrives after the last check, just before the launch.
    std::optional<BuildStatus> statusAtLaunch;
    // What happens while the child is being launched.
    std::function<void()> duringLaunch;
    // These keep counting across runs of one object; tests that run several times assign a fresh
    // RecordingEvents to reset them.
    int checks = 0;
    std::string trail;
    VCVarsMap variables;
};

class CompileStepTest : public ::testing::Test
{
protected:
    // tree is declared before fake, so it is constructed first and tree.path is usable here;
    // swapping the two declarations would call path on an unconstructed TempTree.
    CompileStepTest() : fake(tree.path("vc/bin"), "cl.exe")
    {
        tree.write("project/a.cpp", "int a() { return 1; }\n");
        environment = std::make_shared<BuildEnvironment>(
            kToolset.visualStudioName, kToolset.visualStudioVersion, std::map<std::string, std::string>{});
        // Path points at vc/bin, where the step finds the compiler, PATH comes from this process
        // so the child can run ordinary tools, and QUARN_ONLY_IN_TOOLSET marks which environment
        // the child received.
        environment->addVCVars(kToolset.targetArchitecture, kToolset.vcToolsVersion,
                               kToolset.windowsSDKVersion,
                               {{"Path", tree.path("vc/bin")},
                                {"PATH", Poco::Environment::get("PATH", "/usr/bin:/bin")},
                                {"QUARN_ONLY_IN_TOOLSET", "1"}});
        job = std::make_shared<BuildJob>(
            "", BuildJob::COMPILE_SOURCE, "a.cpp", std::vector<std::string>{"/c", "/Foobj/"},
            tree.path("project"), tree.path("work"), kToolset.visualStudioName, kToolset.visualStudioVersion,
            kToolset.targetArchitecture, kToolset.vcToolsVersion, kToolset.windowsSDKVersion, "");
        item = std::dynamic_pointer_cast<BuildJobItemMSVS>(job->getBuildJobItems().front());
        settings.workingDirectory = tree.path("project");
        // /Foobj/ names project/obj as the output folder, so it has to exist before any run.
        Poco::File(tree.path("project/obj")).createDirectories();
    }

    // Because events is passed by reference, its trail and counters carry over between calls until
    // a test resets them.
    CompileOutcome run() { return CompileStep(environment, kToolset, settings, events).run(*item); }

    TempTree tree;
    FakeCompiler fake;
    BuildEnvironmentPtr environment;
    BuildJobPtr job;
    std::shared_ptr<BuildJobItemMSVS> item;
    CompileSettings settings;
    RecordingEvents events;
};
} // namespace

TEST_F(CompileStepTest, FinishedRunGivesTheOutputWithOneLineEndTrimmedAndLeavesRecordingToTheCaller)
{
    // fake prints one warning and exits 2. The expected output is the source-name line, CRLF, then
    // that warning with no trailing line end, and exit code 2 maps to Failure. The trail shows one
    // check before the variables and one before the launch.
    fake.print("a.cpp(1): warning C4100: unused").exitWith(2);
    const CompileOutcome outcome = run();
    EXPECT_EQ(outcome.end, CompileEnd::Finished);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.statusText, "Failure");
    EXPECT_EQ(outcome.subjectFileName, "a.cpp");
    EXPECT_EQ(outcome.output, "a.cpp\r\na.cpp(1): warning C4100: unused");
    EXPECT_GE(outcome.seconds, 0.0);
    EXPECT_EQ(events.trail, "check variables check launch returned(Failure)");
    EXPECT_EQ(events.variables.at(Texts::CL_EXE_FILENAME_PATH), fake.path());
    // The step sets Running; the outcome is the caller's to record.
    EXPECT_EQ(item->getBuildStatus(), Running);
    EXPECT_EQ(item->getBuildOutput(), "");
    // ASSERT stops the test on any count but one, so calls()[0] never reads an empty list.
    ASSERT_EQ(fake.runs(), 1);
    EXPECT_EQ(fake.calls()[0].workingDirectory, tree.path("project"));
}

TEST_F(CompileStepTest, TheRunEndsWithTheCompilerNotWithThePollInterval)
{
    // An interval far beyond the test's time-out: only a wait that ends with the
    // child lets the run end.
    settings.pollMillisecs = 3600000;
    // 0.3 s against an interval of 3600000 ms, which is one hour.
    fake.sleepFor(0.3).exitWith(0);
    const CompileOutcome outcome = run();
    EXPECT_EQ(outcome.end, CompileEnd::Finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(fake.runs(), 1);
}

// Each marker exists in only one place: the toolset's set or this process. Whether the child sees
// it therefore shows which environment reached it in each mode.
TEST_F(CompileStepTest, ChildGetsTheToolsetVariablesOrInheritsThisProcesssEnvironment)
{
    Poco::Environment::set("QUARN_ONLY_IN_PROCESS", "1");
    for (bool childGetsVariables : {true, false})
    {
        fake.reset();
        settings.childGetsVariables = childGetsVariables;
        ASSERT_EQ(run().exitCode, 0);
        const auto seen = fake.calls().back().environment;
        EXPECT_EQ(seen.count("QUARN_ONLY_IN_TOOLSET"), childGetsVariables ? 1u : 0u);
        EXPECT_EQ(seen.count("QUARN_ONLY_IN_PROCESS"), childGetsVariables ? 0u : 1u);
    }
}

// Spaces, quotes, backslashes and a single argument that looks like two options must all reach the
// child as one argv entry each, unchanged, with the source appended after them.
TEST_F(CompileStepTest, CompilerReceivesEachArgumentAsItsOwnArgvEntry)
{
    const std::vector<std::string> arguments{"/c",      "/DNAME=a b",         "/DQ=\"q\"", "/I/p/include dir",
                                             "/Foobj/", "\"/DX=1 /Fo/tmp/\"", "x\\\"y"};
    job = std::make_shared<BuildJob>("", BuildJob::COMPILE_SOURCE, "a.cpp", arguments, tree.path("project"),
                                     tree.path("work"), kToolset.visualStudioName,
                                     kToolset.visualStudioVersion, kToolset.targetArchitecture,
                                     kToolset.vcToolsVersion, kToolset.windowsSDKVersion, "");
    // item is replaced as well, because run() uses the member.
    item = std::dynamic_pointer_cast<BuildJobItemMSVS>(job->getBuildJobItems().front());
    // Run in the folder the source's name is relative to, the compiler gets the
    // name as the build wrote it (its diagnostics and debug information name
    // the source so); run anywhere else, the resolved path.
    const struct
    {
        std::string directory;
        std::string source;
    } cases[] = {{tree.path("project"), "a.cpp"}, {tree.path("work"), tree.path("project/a.cpp")}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.directory);
        // The fixture does not create work, so it is created here before it serves as the working
        // folder.
        Poco::File(test.directory).createDirectories();
        settings.workingDirectory = test.directory;
        ASSERT_EQ(run().exitCode, 0);
        std::vector<std::string> expected = arguments;
        expected.push_back(test.source);
        EXPECT_EQ(fake.calls().back().arguments, expected);
    }
}

// cl.exe reads CL and _CL_ for extra options placed before and after the command line. Both are
// set in this process and in the toolset's set, yet in both modes the child gets neither, while
// PATH still reaches it.
TEST_F(CompileStepTest, ChildNeverSeesClOrUnderscoreClWhereverTheyAreSet)
{
    Poco::Environment::set("CL", "/DFROM_PROCESS");
    Poco::Environment::set("_CL_", "/DFROM_PROCESS_AFTER");
    environment->addVCVars(kToolset.targetArchitecture, kToolset.vcToolsVersion, kToolset.windowsSDKVersion,
                           {{"Path", tree.path("vc/bin")},
                            {"PATH", Poco::Environment::get("PATH", "/usr/bin:/bin")},
                            {"CL", "/DFROM_TOOLSET"},
                            {"_CL_", "/DFROM_TOOLSET_AFTER"}});
    for (bool childGetsVariables : {true, false})
    {
        SCOPED_TRACE(childGetsVariables);
        fake.reset();
        settings.childGetsVariables = childGetsVariables;
        ASSERT_EQ(run().exitCode, 0);
        const auto seen = fake.calls().back().environment;
        EXPECT_EQ(seen.count("CL"), 0u);
        EXPECT_EQ(seen.count("_CL_"), 0u);
        EXPECT_EQ(seen.count("PATH"), 1u);
    }
    ::unsetenv("CL");
    ::unsetenv("_CL_");
}

// stopAtCheck 1 ends the run before the variables are fetched, and 2 ends it after them but before
// the launch. The final fake.runs() check covers every case in this test.
TEST_F(CompileStepTest, CancellationPointsBeforeTheLaunchRunNothing)
{
    struct Case
    {
        int stopAtCheck;
        const char* trail;
    } cases[] = {{1, "check "}, {2, "check variables check "}};
    for (const Case& c : cases)
    {
        // A fresh events object resets checks, so stopAtCheck counts from this run's first check.
        events = RecordingEvents();
        events.stopAtCheck = c.stopAtCheck;
        EXPECT_EQ(run().end, CompileEnd::Cancelled);
        EXPECT_EQ(events.trail, c.trail);
    }
    // With the default events, only the item's own Cancelling status stops the run.
    Quarn::TestSupport::setBuildStatus(*item, Cancelling);
    events = RecordingEvents();
    EXPECT_EQ(run().end, CompileEnd::Cancelled);
    EXPECT_EQ(item->getBuildStatus(), Cancelling); // marking it is the caller's
    // Cancelled after the last check: kept, not overwritten with Running.
    for (BuildStatus status : {Cancelling, Cancelled})
    {
        // The item is reset to Running so the status set at launch is the only cancellation. The
        // trail stops at launch with no failed, kill or returned.
        Quarn::TestSupport::setBuildStatus(*item, Running);
        events = RecordingEvents();
        events.statusAtLaunch = status;
        EXPECT_EQ(run().end, CompileEnd::Cancelled);
        EXPECT_EQ(item->getBuildStatus(), status);
        EXPECT_EQ(events.trail, "check variables check launch ");
    }
    EXPECT_EQ(fake.runs(), 0);
}

// The environment has no VC variables, so the child cannot start. Unlike a finished run, the step
// records this itself: Failed, a non-zero exit code and an output that starts with launchFailed's
// text.
TEST_F(CompileStepTest, CompilerThatCannotStartFailsTheItemWithTheEventsText)
{
    environment = std::make_shared<BuildEnvironment>(kToolset.visualStudioName, kToolset.visualStudioVersion,
                                                     std::map<std::string, std::string>{});
    const CompileOutcome outcome = run();
    EXPECT_EQ(outcome.end, CompileEnd::LaunchFailed);
    EXPECT_TRUE(events.variables.empty());
    EXPECT_EQ(item->getBuildStatus(), Failed);
    EXPECT_NE(item->getBuildExitCode(), 0);
    // rfind from position 0 matches only at the start, so this is a starts-with test.
    EXPECT_EQ(item->getBuildOutput().rfind("could not start: ", 0), 0u) << item->getBuildOutput();
    EXPECT_EQ(events.trail, "check variables check launch failed ");
}

// A cancellation that lands while the launch fails stands: the failure is not
// written over it, and the run ends as cancelled.
TEST_F(CompileStepTest, ALaunchFailureLeavesACancellationThatCameDuringTheLaunch)
{
    // Each road sets a status and scheduling, then applies its cancellation from inside
    // launchFailed. A Cancel on an item ScheduledToLocalAgent expects Cancelled, while the other
    // two roads expect Cancelling.
    struct Case
    {
        const char* road;
        BuildStatus status;
        SchedulingStatus scheduling;
        JobItemEvent cancellation;
        BuildStatus cancelled;
    } cases[] = {
        {"the hook's own item, its run interrupted", Pending, Unscheduled, JobItemEvent::Interrupt,
         Cancelling},
        {"another agent's item, cancelled by the scheduler", Running, ScheduledFromRemoteAgent,
         JobItemEvent::SchedulerCancel, Cancelling},
        {"an item built here, its connection ended", Running, ScheduledToLocalAgent, JobItemEvent::Cancel,
         Cancelled},
    };
    environment = std::make_shared<BuildEnvironment>(kToolset.visualStudioName, kToolset.visualStudioVersion,
                                                     std::map<std::string, std::string>{});
    for (const Case& c : cases)
    {
        // The exit code and output are reset to 0 and empty, so the checks below show that the
        // failure wrote neither.
        Quarn::TestSupport::setBuildResult(*item, c.status, 0, "");
        item->setSchedulingStatus(c.scheduling);
        events = RecordingEvents();
        // The EXPECT checks that the cancellation was accepted at that moment, before the step
        // could write the failure.
        events.duringLaunch = [&] { EXPECT_TRUE(JobItemState::apply(*item, job.get(), c.cancellation)); };
        EXPECT_EQ(run().end, CompileEnd::Cancelled) << c.road;
        EXPECT_EQ(events.trail, "check variables check launch failed ") << c.road;
        EXPECT_EQ(item->getBuildStatus(), c.cancelled) << c.road;
        EXPECT_EQ(item->getBuildExitCode(), 0) << c.road;
        EXPECT_EQ(item->getBuildOutput(), "") << c.road;
    }
}

// fake sleeps 60 s. This thread polls every 10 ms until the child has started, then sets
// Cancelling. Returning in under 10 s shows the child was killed, not waited for.
TEST_F(CompileStepTest, CancellingWhileTheCompilerRunsKillsIt)
{
    fake.sleepFor(60);
    CompileOutcome outcome;
    // outcome is written on runner and read only after join, which orders the write before the
    // read.
    std::thread runner([&] { outcome = run(); });
    while (fake.runs() == 0)
        Poco::Thread::sleep(10);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    Quarn::TestSupport::setBuildStatus(*item, Cancelling);
    runner.join();
    EXPECT_LT(stopwatch.elapsedSeconds(), 10);
    EXPECT_EQ(outcome.end, CompileEnd::Cancelled);
    EXPECT_EQ(item->getBuildStatus(), Cancelling);
    EXPECT_EQ(events.trail, "check variables check launch kill ");
}

// A non-zero exit whose C1083 line ends in Permission denied is retried until the attempt limit:
// with kHookAttempts attempt 3 is refused, with kAgentAttempts attempt 10. Exit 0, C1083 without
// Permission denied, and Permission denied without C1083 are not retried.
TEST(CompileStepRetry, OnlyThePermissionFailureIsRetriedAndOnlyWithinTheAttempts)
{
    const std::string denied =
        "a.cpp\r\nfatal error C1083: Cannot open source file: 'a.cpp': Permission denied";
    struct Case
    {
        int exitCode;
        std::string output;
        int attempt, maxAttempts;
        bool retry;
    } cases[] = {
        {2, denied, 1, CompileStep::kHookAttempts, true},
        {2, denied, 2, CompileStep::kHookAttempts, true},
        {2, denied, 3, CompileStep::kHookAttempts, false},
        {2, denied, 9, CompileStep::kAgentAttempts, true},
        {2, denied, 10, CompileStep::kAgentAttempts, false},
        {0, denied, 1, CompileStep::kAgentAttempts, false},
        {2, "fatal error C1083: Cannot open source file: 'a.cpp': No such file", 1, 10, false},
        {2, "a.cpp: Permission denied", 1, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompileStep::shouldRetry(c.exitCode, c.output, c.attempt, c.maxAttempts), c.retry)
            << c.output << " attempt " << c.attempt << "/" << c.maxAttempts;
}

// A is written before B, each line ending in CRLF, even though B was given first. A second write
// to an existing path returns true and leaves C out. A path whose folder does not exist returns
// false.
TEST(CompileStepEnvironmentFile, WrittenOnceAndAFailureIsReported)
{
    TempTree tree;
    const std::string path = tree.path("session.env");
    EXPECT_TRUE(CompileStep::writeEnvironmentFileOnce(path, {{"B", "2"}, {"A", "1"}}));
    EXPECT_TRUE(CompileStep::writeEnvironmentFileOnce(path, {{"C", "3"}}));
    EXPECT_EQ(TempTree::read(path), "A=1\r\nB=2\r\n");
    EXPECT_FALSE(CompileStep::writeEnvironmentFileOnce(tree.path("missing/session.env"), {{"A", "1"}}));
}

// A confined compile whose files in its output folder grow past the bound is
// stopped and says so; one within it runs to its end.
TEST(CompileStepWrittenBound, ACompileWhoseFilesGrowPastTheBoundIsStopped)
{
    if (const auto reason = Quarn::Platform::ProcessConfinement::unavailableReason())
        GTEST_SKIP() << *reason;
    struct Case
    {
        const char* name;
        int files; // of 3000000 bytes each; the compiler then waits to be stopped when more than one
        bool stopped;
    };
    // The bound 4ull << 20 is 4194304 bytes. One file of 3000000 bytes stays under it and the
    // script exits 0. Three files make 9000000 bytes, and the script then sleeps 600 s, so only a
    // bound ends it.
    const Case cases[] = {{"within the bound", 1, false}, {"past the bound", 3, true}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        TempTree tree;
        tree.write("project/a.cpp", "int a() { return 1; }\n");
        const BuildJobPtr job = std::make_shared<BuildJob>(
            "", BuildJob::COMPILE_SOURCE, "a.cpp", std::vector<std::string>{"/c", "/Foobj/"},
            tree.path("project"), tree.path("work"), kToolset.visualStudioName, kToolset.visualStudioVersion,
            kToolset.targetArchitecture, kToolset.vcToolsVersion, kToolset.windowsSDKVersion, "");
        auto item = std::dynamic_pointer_cast<BuildJobItemMSVS>(job->getBuildJobItems().front());
        // folder + "f" relies on the text of a Poco directory path ending in a separator.
        const std::string folder = Poco::Path(item->getOutputFileNamePath()).parent().toString();
        Poco::File(folder).createDirectories();
        std::string script = "#!/bin/bash\n";
        for (int file = 0; file < row.files; ++file)
            script += "yes | head -c 3000000 > '" + folder + "f" + std::to_string(file) + "'\n";
        // exec makes sleep replace bash, so a kill reaches the waiting process itself.
        script += row.files > 1 ? "exec sleep 600\n" : "exit 0\n";
        const std::string compiler = tree.write("vc/bin/cl.exe", script);
        Poco::File(compiler).setExecutable(true);

        const BuildEnvironmentPtr environment = std::make_shared<BuildEnvironment>(
            kToolset.visualStudioName, kToolset.visualStudioVersion, std::map<std::string, std::string>{});
        environment->addVCVars(kToolset.targetArchitecture, kToolset.vcToolsVersion,
                               kToolset.windowsSDKVersion,
                               {{"Path", tree.path("vc/bin")}, {"PATH", "/usr/bin:/bin"}});
        CompileSettings settings;
        settings.workingDirectory = tree.path("project");
        // An empty ConfinementRules still fills the optional, which turns confinement on.
        settings.confinement = Quarn::Platform::ConfinementRules{};
        settings.writtenBytesBound = 4ull << 20;
        // Only a backstop for a step that would not stop it: the outcome says which bound ended it.
        settings.wallClockSeconds = 120;
        RecordingEvents events;
        const CompileOutcome outcome = CompileStep(environment, kToolset, settings, events).run(*item);
        // A run stopped by the bound still ends Finished. The exit code follows the shell rule of
        // 128 plus the signal number, and the output names the 4 MiB bound but not the wall clock.
        EXPECT_EQ(outcome.end, CompileEnd::Finished);
        EXPECT_EQ(outcome.exitCode, row.stopped ? 128 + SIGKILL : 0) << outcome.output;
        EXPECT_EQ(outcome.output.find("its files grew past 4 MiB") != std::string::npos, row.stopped)
            << outcome.output;
        EXPECT_EQ(outcome.output.find("stopped after"), std::string::npos) << outcome.output;
    }
}
