/*
 * Checks BuildProcessInfo, which starts a child process and reports its merged output, exit code,
 * status text and duration. Each test runs /bin/sh with a script. The child is then drained,
 * either by repeated poll calls through pollToEnd or by one waitForExit call. The tests check the
 * captured text, the cap on kept output, how the environment is passed, and the exceptions thrown
 * when the program cannot start.
 */
#include "utils/Build/BuildProcessInfo.h"

#include "support/TempTree.h"

#include <Poco/Environment.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

using Quarn::TestSupport::TempTree;
using Quarn::Utils::Build::BuildProcessInfo;

namespace
{
// poll returns -1 while the child still runs and appends the output that has arrived to output, so
// this loops with 10 ms sleeps until a real exit code comes back. There is no timeout: a child
// that never ends hangs the test.
int pollToEnd(BuildProcessInfo& process, std::string& output)
{
    int code = -1;
    while ((code = process.poll(output)) == -1)
        Poco::Thread::sleep(10);
    return code;
}
} // namespace

TEST(BuildProcessInfoTest, RunningChildHasNoResultYet)
{
    int owner = 0;
    // "sleep 5" keeps the child alive through every check below. The subject path is split at its
    // last slash: "/work/session/a.cpp.i" gives the file name "a.cpp.i" and the directory
    // "/work/session/", with its trailing slash.
    BuildProcessInfo process("/work/session/a.cpp.i", "/bin/sh", {"-c", "sleep 5"}, "/", false, &owner);
    EXPECT_EQ(process.tryWait(), -1);
    EXPECT_EQ(process.getExitCode(), -1);
    // While the child runs, the exit code reads -1 and the status reads "Failure". The next test
    // shows "Success" only after a zero exit.
    EXPECT_EQ(process.getStatusText(), "Failure");
    EXPECT_EQ(process.getDuration().totalMicroseconds(), 0);
    EXPECT_EQ(process.getOwner(), &owner);
    EXPECT_EQ(process.getSubjectFileName(), "a.cpp.i");
    EXPECT_EQ(process.getSubjectDirectory(), "/work/session/");
    EXPECT_EQ(process.getCommand(), "/bin/sh");
    // Timed from the kill call. Finishing under 3 seconds shows that kill ended the 5-second sleep
    // instead of waiting it out.
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    process.kill();
    std::string output;
    EXPECT_NE(pollToEnd(process, output), 0);
    EXPECT_LT(stopwatch.elapsedSeconds(), 3);
}

TEST(BuildProcessInfoTest, OutputAndErrorsArriveInOrderWithTheExitCode)
{
    struct Case
    {
        const char* script;
        int exitCode;
        const char* status;
    } cases[] = {{"echo one; echo two >&2; echo three", 0, "Success"},
                 {"echo one; echo two >&2; exit 3", 3, "Failure"}};
    for (const Case& c : cases)
    {
        BuildProcessInfo process("a.cpp", "/bin/sh", {"-c", c.script}, "/", true, nullptr);
        std::string output;
        EXPECT_EQ(pollToEnd(process, output), c.exitCode);
        // Standard error is merged into the same text in write order, giving "one\ntwo\n" in both
        // cases. Only these 8 bytes are compared because "three" is printed in the first case
        // only.
        EXPECT_EQ(output.substr(0, 8), "one\ntwo\n");
        // getOutput holds everything that poll handed out across all its calls.
        EXPECT_EQ(process.getOutput(), output);
        EXPECT_EQ(process.getStatusText(), c.status);
        EXPECT_GT(process.getDuration().totalMicroseconds(), 0);
    }
}

TEST(BuildProcessInfoTest, LargeOutputNeverStallsTheChild)
{
    // This writes 3,000,000 'x' bytes. If the parent stopped reading the pipe, the writer would
    // block and the child would never exit.
    BuildProcessInfo process("a.cpp", "/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x"}, "/", false,
                             nullptr);
    std::string output;
    EXPECT_TRUE(process.waitForExit(output));
    // All of it is read; the first MiB is kept and the rest counted.
    EXPECT_EQ(output, std::string(BuildProcessInfo::kOutputKeptBytes, 'x'));
    EXPECT_EQ(process.getOutput().size(), BuildProcessInfo::kOutputKeptBytes);
    // With the first MiB (1048576 bytes) kept, 1951424 bytes are counted as left out.
    EXPECT_EQ(process.getOutputLeftOut(), 3000000u - BuildProcessInfo::kOutputKeptBytes);
}

TEST(BuildProcessInfoTest, EnvironmentIsInheritedOrExactlyTheGivenMap)
{
    TempTree tree;
    // Arguments pass as one Windows command line, so the script lives in a file.
    const std::string script = tree.write("show.sh", "echo \"[$QUARN_TEST_INHERITED][$ONLY]\"\npwd\n");
    Poco::Environment::set("QUARN_TEST_INHERITED", "yes");
    // No environment map is given, so the child inherits the parent's variables and "yes" appears.
    // pwd shows that tree.root() became the working directory.
    BuildProcessInfo inherited("a.cpp", "/bin/sh", {script}, tree.root(), false, nullptr);
    std::string output;
    inherited.waitForExit(output);
    EXPECT_EQ(output, "[yes][]\n" + tree.root() + "\n");

    // With a map, the child sees exactly that map: the inherited variable is gone and ONLY is
    // "given".
    BuildProcessInfo exact("a.cpp", "/bin/sh", {script}, tree.root(), {{"ONLY", "given"}}, false, nullptr);
    output.clear();
    exact.waitForExit(output);
    EXPECT_EQ(output, "[][given]\n" + tree.root() + "\n");
    ::unsetenv("QUARN_TEST_INHERITED");
}

TEST(BuildProcessInfoTest, ProgramThatCannotStartThrows)
{
    // A missing executable throws Poco::SystemException. An empty program name throws a
    // Poco::Exception of unspecified kind.
    EXPECT_THROW(BuildProcessInfo("a.cpp", "/nonexistent/cl.exe", {}, "/", false, nullptr),
                 Poco::SystemException);
    EXPECT_THROW(BuildProcessInfo("a.cpp", "", {}, "/", false, nullptr), Poco::Exception);
}
