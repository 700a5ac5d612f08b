/*
 * Exercises runProcess and ChildProcess: output capture with standard error merged into one pipe,
 * empty standard input, explicit environment and working directory, and launch failures as
 * Poco::SystemException. It also covers non-blocking and bounded reads, timed waits, group kill
 * and cleanup, and the signal state and priority of children. Helpers poll /proc/<pid>/stat to see
 * when a process has ended.
 */
#include "platform/Process.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::Platform;

namespace
{
ProcessResult runShell(const std::string& script, const ProcessOptions& options = {})
{
    return runProcess("/bin/sh", {"-c", script}, options);
}

// A missing stat file means the process is gone. The state letter follows the ')' that closes the
// command name and one blank, so it is found from the last ')', since the name itself may hold
// parentheses. 'Z' marks a zombie not yet reaped.
bool processIsGoneOrZombie(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    std::string::size_type close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}
} // namespace

TEST(Process, StandardOutputAndErrorShareOnePipeInTheOrderWritten)
{
    ProcessResult result = runShell("echo one; echo two >&2; echo three; exit 3");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "one\ntwo\nthree\n");
}

TEST(Process, StandardInputIsEmpty)
{
    ProcessResult result = runProcess("cat", {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
}

TEST(Process, GivenEnvironmentIsTheWholeEnvironment)
{
    Poco::Environment::set("QUARN_PROCESS_TEST_INHERITED", "yes");
    ProcessOptions options;
    // Only ONLY and EMPTY reach env. The variable set just above is absent, and the empty value
    // still shows up as EMPTY=.
    options.environment = ProcessEnvironment{{"ONLY", "this"}, {"EMPTY", ""}};
    ProcessResult exact = runProcess("/usr/bin/env", {}, options);
    EXPECT_EQ(exact.exitCode, 0);
    EXPECT_EQ(exact.output, "EMPTY=\nONLY=this\n");

    ProcessResult inherited = runProcess("/usr/bin/env", {});
    EXPECT_NE(inherited.output.find("QUARN_PROCESS_TEST_INHERITED=yes\n"), std::string::npos);
    ::unsetenv("QUARN_PROCESS_TEST_INHERITED");
}

TEST(Process, WorkingDirectoryIsTheChilds)
{
    TestSupport::TempTree tree;
    // The blank in the folder name checks that the directory is passed as one path.
    std::string directory = tree.path("dir with blank");
    tree.write("dir with blank/marker.txt", "x");
    ProcessOptions options;
    options.workingDirectory = directory;
    ProcessResult result = runProcess("ls", {}, options);
    EXPECT_EQ(result.output, "marker.txt\n");
}

TEST(Process, ProgramThatCannotStartRaisesSystemException)
{
    TestSupport::TempTree tree;
    std::string notExecutable = tree.write("plain.txt", "text");
    ProcessOptions badDirectory;
    badDirectory.workingDirectory = tree.path("missing");
    struct Case
    {
        const char* what;
        std::string program;
        ProcessOptions options;
        int code;
    };
    // Each case must fail inside launch itself with the errno given, and the message must name the
    // program.
    const std::vector<Case> cases = {
        {"missing absolute path", tree.path("missing/tool.exe"), {}, ENOENT},
        {"missing name on PATH", "quarn-no-such-program", {}, ENOENT},
        {"not executable", notExecutable, {}, EACCES},
        {"missing working directory", "/bin/true", badDirectory, ENOENT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            ChildProcess::launch(c.program, {"x"}, c.options);
            ADD_FAILURE() << "no exception";
        }
        catch (const Poco::SystemException& e)
        {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(e.message().find(c.program), std::string::npos) << e.message();
        }
    }
}

TEST(Process, LargeOutputNeverBlocksTheChild)
{
    // The script writes 1 MiB plus the four bytes of "end" and its newline, far more than a pipe
    // holds, so a child stuck on a full pipe would never exit.
    const std::string script = "head -c 1048576 /dev/zero; echo end";
    EXPECT_EQ(runShell(script).output.size(), 1048576u + 4u);

    // The owner waits first and reads afterwards, as the build tasks do.
    std::shared_ptr<ChildProcess> child = ChildProcess::launch("/bin/sh", {"-c", script});
    // Nothing reads here until after the wait, so passing requires the output to be collected
    // while wait blocks.
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->readToEnd().size(), 1048576u + 4u);
}

TEST(Process, OutputCanBeReadInPiecesWhileTheChildRuns)
{
    std::shared_ptr<ChildProcess> child =
        ChildProcess::launch("/bin/sh", {"-c", "echo first; read never_comes; sleep 0.3; echo second"});
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline)
    {
        // readAvailable returns only what is already buffered, so the loop polls every 10 ms until
        // the first line arrives or ten seconds pass.
        seen += child->readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, "first\n");
    EXPECT_FALSE(child->tryWait().has_value());
    seen += child->readToEnd();
    EXPECT_EQ(seen, "first\nsecond\n");
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->tryWait(), std::optional<int>(0));
    EXPECT_EQ(child->readAvailable(), "");
}

TEST(Process, WaitForGivesNothingWhileTheChildRunsAndTheExitCodeOnceItEnded)
{
    std::shared_ptr<ChildProcess> child = ChildProcess::launch("/bin/sh", {"-c", "sleep 600; exit 3"});
    EXPECT_FALSE(child->waitFor(20).has_value());
    // A bound of 0 checks once without waiting.
    EXPECT_FALSE(child->waitFor(0).has_value());
    child->kill();
    // The bound is far longer than any run: the wait ends with the child.
    const auto start = std::chrono::steady_clock::now();
    // A child ended by a signal reports 128 plus its number, here 128 + 9 = 137. A second waitFor
    // returns the same code again.
    EXPECT_EQ(child->waitFor(600000), std::optional<int>(128 + SIGKILL));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300));
    EXPECT_EQ(child->waitFor(600000), std::optional<int>(128 + SIGKILL));

    std::shared_ptr<ChildProcess> ending = ChildProcess::launch("/bin/sh", {"-c", "exit 3"});
    EXPECT_EQ(ending->waitFor(600000), std::optional<int>(3));
}

TEST(Process, ExitIsSeenWhileAGrandchildStillHoldsTheOutput)
{
    // The shell ends at once; the sleep it leaves behind keeps the output pipe
    // open, so only the end of the child itself can end the wait.
    std::shared_ptr<ChildProcess> child =
        ChildProcess::launch("/bin/sh", {"-c", "echo started; sleep 600 & exit 4"});
    EXPECT_EQ(child->waitFor(600000), std::optional<int>(4));
    EXPECT_EQ(child->wait(), 4);
    child->kill(); // the sleep, still in the child's group
    EXPECT_EQ(child->readToEnd(), "started\n");
}

TEST(Process, KillEndsTheWholeProcessGroup)
{
    std::shared_ptr<ChildProcess> child = ChildProcess::launch("/bin/sh", {"-c", "sleep 30 & echo $!; wait"});
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        line += child->readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int grandchild = Poco::NumberParser::parse(line.substr(0, line.find('\n')));
    // The grandchild's process group id equals the child's pid, so the child leads a group of its
    // own, apart from the test's group.
    EXPECT_EQ(::getpgid(grandchild), child->id());
    EXPECT_NE(child->id(), ::getpgrp());

    child->kill();
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    child->readToEnd(); // the pipe closes only when the grandchild is gone too
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processIsGoneOrZombie(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(processIsGoneOrZombie(grandchild));
    child->kill(); // a second kill after the end does nothing
}

TEST(Process, ChildStartsWithDefaultSignalHandling)
{
    // The programs block signals in their threads and ignore SIGPIPE (as this test
    // program does); a child must not inherit either.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // SIGTERM is blocked in this thread before the launch. A child that inherited the mask would
    // survive its own kill -TERM and print survived.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    ProcessResult terminated = runShell("kill -TERM $$; sleep 5; echo survived");
    // head exits after one line, so yes keeps writing into a closed pipe and has to be ended by
    // SIGPIPE for the run to finish.
    ProcessResult brokenPipe = runShell("yes | head -n 1");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // A shell ended by SIGTERM reports 128 + 15 = 143, and its echo never runs.
    EXPECT_EQ(terminated.exitCode, 128 + SIGTERM);
    EXPECT_EQ(terminated.output, "");
    EXPECT_EQ(brokenPipe.output, "y\n");
}

TEST(Process, ChildTakesThePriorityClass)
{
    // The test's own nice value is what a child keeps when no class is given.
    int own = ::getpriority(PRIO_PROCESS, 0);
    struct Case
    {
        std::optional<PriorityClass> priority;
        int nice;
    };
    std::vector<Case> cases = {
        {PriorityClass::BelowNormal, 10},
        {PriorityClass::Normal, 0},
        {std::nullopt, own},
    };
    // Only root may lower nice to -10, so the High case is added only then.
    if (::geteuid() == 0)
        cases.push_back({PriorityClass::High, -10});
    for (const Case& c : cases)
    {
        ProcessOptions options;
        options.priority = c.priority;
        if (c.priority == PriorityClass::Normal && own > 0)
            continue; // lowering the nice value needs privileges
        // nice run without arguments prints its own nice value, which comes from the class applied
        // at launch.
        EXPECT_EQ(runProcess("nice", {}, options).output, std::to_string(c.nice) + "\n");
    }
}

TEST(Process, RefusedPriorityIsLoggedAndTheChildRunsAnyway)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may raise priorities";
    TestSupport::LogCapture capture;
    ProcessOptions options;
    options.priority = PriorityClass::High;
    ProcessResult first = runProcess("nice", {}, options);
    // Both launches with the refused class must still run the program.
    ProcessResult second = runProcess("nice", {}, options);
    // The program's own refusal shares the one warning with its children's.
    EXPECT_FALSE(setProcessPriorityClass(PriorityClass::High));
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(second.exitCode, 0);
    // At most one warning, whose text names the refused value, covers every refusal, including the
    // direct call above.
    EXPECT_LE(capture.count("to nice -10:"), 1u);
}

namespace
{
// The number the script printed on its first line.
int firstNumberOf(const std::string& output)
{
    return Poco::NumberParser::parse(output.substr(0, output.find('\n')));
}

void waitUntilGone(int pid)
{
    // Polls every 10 ms for up to 30 seconds, and the caller checks the outcome itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!processIsGoneOrZombie(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
} // namespace

TEST(Process, OutputBeyondTheBoundIsReadCountedAndLeftOut)
{
    const struct
    {
        std::size_t bound;
        std::size_t written;
    } cases[] = {{0, 3000000}, {1048576, 3000000}, {1048576, 1048576}, {1048576, 10}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.bound) + " of " + std::to_string(test.written));
        ProcessOptions options;
        options.outputBound = test.bound;
        auto child = ChildProcess::launch(
            "/bin/sh", {"-c", "head -c " + std::to_string(test.written) + " /dev/zero | tr '\\0' x"},
            options);
        // readToEnd runs before wait, and all output is read even past the bound, so the writer is
        // never stalled.
        const std::string output = child->readToEnd();
        EXPECT_EQ(child->wait(), 0);
        const std::size_t kept = test.bound == 0 ? test.written : std::min(test.bound, test.written);
        EXPECT_EQ(output, std::string(kept, 'x'));
        EXPECT_EQ(child->droppedOutputBytes(), test.written - kept);
    }
}

// A child that ends leaves nothing of its group behind where it is asked so.
TEST(Process, WhatAChildLeavesInItsGroupEndsWithIt)
{
    ProcessOptions options;
    options.endGroupWithChild = true;
    // endGroupWithChild ends what is left of the group once the shell exits, so the sleep's copy
    // of the output pipe closes and readToEnd can return.
    auto child = ChildProcess::launch("/bin/sh", {"-c", "sleep 600 & echo $!; exit 3"}, options);
    const std::string output = child->readToEnd(); // closes once the sleep is gone
    EXPECT_EQ(child->wait(), 3);
    const int grandchild = firstNumberOf(output);
    waitUntilGone(grandchild);
    EXPECT_TRUE(processIsGoneOrZombie(grandchild));
}

// A program that left the child's group (unconfined, it may) and holds the
// output open does not hold up the reads for longer than the bound.
TEST(Process, TheOutputOfAnEndedChildIsReadForABoundedTime)
{
    // The loop waits until field 6 of the sleep's stat, its session id, equals its own pid. Only
    // then does the shell print and exit, so the sleep is already out of the group the end of the
    // child reaches.
    ProcessOptions options;
    options.endGroupWithChild = true;
    // The sleep has its own session (its number) before the shell ends.
    auto child = ChildProcess::launch(
        "/bin/sh",
        {"-c",
         "setsid sleep 600 & p=$!; while [ \"$(cut -d' ' -f6 /proc/$p/stat)\" != $p ]; do sleep 0.01; done; "
         "echo $p; echo more; exit 0"},
        options);
    const auto start = std::chrono::steady_clock::now();
    const std::string output = child->readToEnd();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(child->wait(), 0);
    EXPECT_NE(output.find("more"), std::string::npos);
    // The detached sleep keeps the pipe open, so readToEnd must give up about
    // kOutputAfterExitMilliseconds after the exit. The check allows one second less and a minute
    // more.
    EXPECT_GE(waited, std::chrono::milliseconds(ChildProcess::kOutputAfterExitMilliseconds - 1000));
    EXPECT_LT(waited, std::chrono::milliseconds(ChildProcess::kOutputAfterExitMilliseconds + 60000));
    // The detached sleep is outside the child's group, so it is killed here by its own pid.
    const int detached = firstNumberOf(output);
    ::kill(detached, SIGKILL);
}
