// Three machines on one switch (network namespaces on a bridge): the
// scheduler; agent A with two slots and the hook; agent B with two slots, each
// agent from an installed tree of its own, the cache off. Each row builds the
// same heavy sources twice: once without its fault, then with it, and prints
// both times.
// - B's compiler fails every job, right after A's agent started (A has no
//   recent compile rate of its own): B is left out after its first failure
//   and tried again later with one job at a time, so it gets few of the jobs.
// - A's own link is bounded to 1 Mbit/s, from the start (A's agent restarted)
//   or after the fast build: sends to B are given up for builds on A (the
//   test prints after how long), and once the bound is lifted B gets jobs
//   again within a minute.
// Every build ends with exit code 0 and every object is the plain compiler's.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/FaultRow.h"
#include "support/LanClusterTest.h"
#include "support/TextAndWaits.h"

#include <Poco/Stopwatch.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
constexpr size_t kSources = 8;
constexpr unsigned kSlotsOfB = 2;
// The most of A's jobs a B with a broken compiler may get in a build of
// `seconds`: one in each of its free slots at the start, one given to a slot
// B's failure freed before A's report of that failure reached the scheduler,
// and one trial after each back-off (10 s, then doubling).
size_t mostJobsOfABrokenAgent(double seconds)
{
    size_t jobs = kSlotsOfB + 1;
    for (double backOff = 10, end = backOff; end < seconds; backOff *= 2, end += backOff)
        ++jobs;
    return jobs;
}
// How soon after the bound is lifted B must get a job again: a minute, and
// room for a loaded machine.
constexpr Poco::Timestamp::TimeDiff kUsedAgainSeconds = 90;
constexpr const char* kGivenUpMark = "secs more after ";

enum class Fault
{
    BrokenCompilerRightAfterStart,
    OwnLinkSlowFromTheStart,
    OwnLinkSlowAfterAFastBuild
};

using Row = FaultRow<Fault>;

// The seconds each given-up send had run, as A's log says.
std::vector<double> givenUpSendSeconds(const std::string& log)
{
    std::vector<double> seconds;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t mark = line.find(kGivenUpMark);
        if (mark != std::string::npos && line.find("Building it here") != std::string::npos)
            seconds.push_back(std::stod(line.substr(mark + std::string(kGivenUpMark).size())));
    }
    return seconds;
}

class SlowOrBrokenMachineEndToEndTest : public LanClusterTest<Row>
{
protected:
    SlowOrBrokenMachineEndToEndTest() : LanClusterTest(2, kSlotsOfB) {}

    double timedBuild(const std::vector<std::string>& sources)
    {
        return LanCluster::expectedBuild(heavyBuildOptions(), sources).seconds;
    }
};
} // namespace

TEST_P(SlowOrBrokenMachineEndToEndTest, TheFaultCostsLittleAndIsForgottenWhenItEnds)
{
    const Fault fault = GetParam().fault;
    const bool slowLink = fault != Fault::BrokenCompilerRightAfterStart;
    const std::vector<std::string> sources = writeHeavySources(project, "heavy", kSources, heavyHeaders());
    const double directSeconds = compileDirectlyTimed(ownTree, project, heavyBuildOptions(), sources);
    startCluster();
    ASSERT_FALSE(HasFatalFailure());
    const double withoutFaultSeconds = timedBuild(sources);
    ASSERT_FALSE(HasFailure());
    removeObjects();

    if (fault == Fault::BrokenCompilerRightAfterStart)
        replaceCompiler(otherTree, "echo 'cl.exe: cannot run the compiler' >&2\nexit 2");
    if (fault != Fault::OwnLinkSlowAfterAFastBuild)
    {
        restartOwnAgent();
        ASSERT_FALSE(HasFatalFailure());
    }
    if (slowLink)
    {
        ASSERT_EQ(lan.limitRate(kOwnHost, "1mbit"), "");
    }
    const size_t compiledOnBBefore = other->count(kCompiled);
    const double withFaultSeconds = timedBuild(sources);
    ASSERT_FALSE(HasFailure());
    expectObjectsOfTheDirectCompile(ownTree, project, heavyBuildOptions(), sources);
    const size_t compiledOnB = other->count(kCompiled) - compiledOnBBefore;
    std::cout << "[ figures  ] " << GetParam().name << ": " << withFaultSeconds << " s with the fault, "
              << withoutFaultSeconds << " s without (direct " << directSeconds << " s), " << compiledOnB
              << " of " << kSources << " compiled on B" << std::endl;

    if (!slowLink)
    {
        EXPECT_LE(compiledOnB, mostJobsOfABrokenAgent(withFaultSeconds)) << logs();
        return;
    }
    // How long each given-up send had run: within about a second while a slot
    // of A was free, or once A's compile rate said it was slower than a build
    // on A (on a loaded machine that can take a while).
    std::cout << "[ figures  ] " << GetParam().name << ": sends given up after";
    for (const double seconds : givenUpSendSeconds(own->log()))
        std::cout << " " << seconds;
    std::cout << " s" << std::endl;

    // Once the link is fast again, B gets jobs again: builds of two new
    // sources each, for at most kUsedAgainSeconds.
    ASSERT_EQ(lan.liftRateLimit(kOwnHost), "");
    const size_t compiledBefore = other->count(kCompiled);
    Poco::Stopwatch lifted;
    lifted.start();
    for (int attempt = 0; other->count(kCompiled) == compiledBefore &&
                          lifted.elapsed() < kUsedAgainSeconds * Poco::Timestamp::resolution();
         ++attempt)
    {
        const ProgramRun again = LanCluster::msbuild(
            heavyBuildOptions(),
            writeHeavySources(project, "next" + std::to_string(attempt) + "_", 2, heavyHeaders()));
        ASSERT_EQ(again.exitCode, 0) << again.output << again.errors << logs();
    }
    EXPECT_GT(other->count(kCompiled), compiledBefore) << logs();
    std::cout << "[ figures  ] " << GetParam().name << ": B compiled again "
              << static_cast<double>(lifted.elapsed()) / 1000000.0 << " s after the bound was lifted"
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SlowOrBrokenMachineEndToEndTest,
    ::testing::Values(Row{"BrokenCompilerRightAfterStart", Fault::BrokenCompilerRightAfterStart},
                      Row{"OwnLinkSlowFromTheStart", Fault::OwnLinkSlowFromTheStart},
                      Row{"OwnLinkSlowAfterAFastBuild", Fault::OwnLinkSlowAfterAFastBuild}),
    ::testing::PrintToStringParamName());
