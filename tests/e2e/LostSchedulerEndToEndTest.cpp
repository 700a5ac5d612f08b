// Three machines on one switch (network namespaces on a bridge): the
// scheduler; agent A with two slots and the hook; agent B with two slots, each
// agent from an installed tree of its own, the cache off. A build of heavy
// sources, then the scheduler's machine is lost as a power loss leaves it: its
// cable is pulled, the scheduler killed and the machine gone, so that no
// connection of it is closed or reset at the agents. The machine comes back
// at its address (with its own network card) and a new scheduler starts on
// it, at once or once both agents found the scheduler gone (their bounds and
// keep-alive alone, as nothing answers at the address). Both connections of both agents join it within
// kRejoinBoundSeconds of its start, and the same build again uses both agents and takes no more than
// kExtraSecondsBound beyond the build before the fault. Every build ends with
// exit code 0 and every object is the plain compiler's; the test prints both
// build times and how long the agents took to join.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/LanClusterTest.h"
#include "support/TextAndWaits.h"

#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <iostream>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
constexpr size_t kSources = 8;
// Agents try to join every 2 s at most, so both connections of both agents
// join a scheduler back at its address within about 2 s of its start; the
// bound leaves room for the scheduler's own start and a loaded machine.
constexpr double kRejoinBoundSeconds = 10;
// How long the test waits for the agents to join before it builds anyway.
constexpr long kRejoinWaitSeconds = 60;
// What the build after the fault may take beyond the build before it: room for
// a loaded machine, and far below the hook's 180 s bound on an offer the
// scheduler never decides.
constexpr double kExtraSecondsBound = 30;

// How long the agents may take to find the scheduler gone: keep-alive and the
// bound of an exchange take seconds, with room for a loaded machine.
constexpr long kFoundGoneSeconds = 60;

struct ReturnRow
{
    const char* name;
    // The machine comes back only once both agents found the scheduler gone.
    bool afterTheAgentsFoundItGone;
};

std::ostream& operator<<(std::ostream& out, const ReturnRow& row)
{
    return out << row.name;
}

class LostSchedulerEndToEndTest : public LanClusterTest<ReturnRow>
{
protected:
    LostSchedulerEndToEndTest() : LanClusterTest(2, 2) {}

    // The registrations in both agents' logs of each of their two connections to the scheduler.
    std::vector<size_t> registrations() const
    {
        std::vector<size_t> counts;
        for (const RunningProgram* agent : {own.get(), other.get()})
        {
            const std::string log = agent->log();
            for (const char* client : {"SchedulerClientStatus", "SchedulerClientScheduledJobs"})
                counts.push_back(countOf(log, registeredLine(client)));
        }
        return counts;
    }

    // Whether every connection counted in `before` has registered again since.
    bool allRegisteredSince(const std::vector<size_t>& before) const
    {
        const std::vector<size_t> now = registrations();
        for (size_t index = 0; index < before.size(); ++index)
            if (now[index] <= before[index])
                return false;
        return true;
    }

    // A's and B's compiles so far.
    std::pair<size_t, size_t> compiles() const { return {own->count(kCompiled), other->count(kCompiled)}; }
};
} // namespace

TEST_P(LostSchedulerEndToEndTest, AgentsJoinTheNewSchedulerAtOnceAndTheNextBuildCostsLittle)
{
    const ReturnRow row = GetParam();
    const std::vector<std::string> sources = writeHeavySources(project, "heavy", kSources, heavyHeaders());
    const double directSeconds = compileDirectlyTimed(ownTree, project, heavyBuildOptions(), sources);
    startCluster();
    ASSERT_FALSE(HasFatalFailure());
    const auto [ownBefore, otherBefore] = compiles();
    const ProgramRun withoutFault = expectedBuild(heavyBuildOptions(), sources);
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(other->count(kCompiled), otherBefore) << withoutFault.output << logs() << hookLogs();
    EXPECT_GT(own->count(kCompiled), ownBefore) << withoutFault.output << logs() << hookLogs();
    removeObjects();

    // The machine is lost: the cable first, so that nothing the scheduler's end
    // sends as it dies reaches the agents.
    const std::vector<size_t> registeredBefore = registrations();
    ASSERT_EQ(lan.setCableConnected(kSchedulerHost, false), "");
    Poco::Stopwatch sinceLoss;
    sinceLoss.start();
    scheduler->killHard();
    if (row.afterTheAgentsFoundItGone)
    {
        EXPECT_TRUE(waitFor([&]
                            { return !seesSchedulerOnline(kOwnHost) && !seesSchedulerOnline(kOtherHost); },
                            kFoundGoneSeconds))
            << logs();
        std::cout << "[ figures  ] " << row.name << ": both agents found the scheduler gone "
                  << static_cast<double>(sinceLoss.elapsed()) / 1000000.0 << " s after the cable was pulled"
                  << std::endl;
    }
    ASSERT_EQ(lan.replaceHost(kSchedulerHost), "");
    Poco::Stopwatch sinceStart;
    sinceStart.start();
    startScheduler();
    const bool rejoined = waitFor([&] { return allRegisteredSince(registeredBefore); }, kRejoinWaitSeconds);
    const double rejoinSeconds = static_cast<double>(sinceStart.elapsed()) / 1000000.0;

    // The build goes on whether or not the agents joined: what it costs is a figure of its own.
    const auto [ownBeforeFault, otherBeforeFault] = compiles();
    const ProgramRun withFault = expectedBuild(heavyBuildOptions(), sources);
    expectObjectsOfTheDirectCompile(ownTree, project, heavyBuildOptions(), sources);
    const size_t compiledOnA = own->count(kCompiled) - ownBeforeFault;
    const size_t compiledOnB = other->count(kCompiled) - otherBeforeFault;
    std::cout << "[ figures  ] " << row.name << ": " << withFault.seconds
              << " s after the scheduler's machine was replaced, " << withoutFault.seconds
              << " s before (direct " << directSeconds << " s); agents joined " << rejoinSeconds
              << " s after the new scheduler started; " << compiledOnA << " compiled on A, " << compiledOnB
              << " on B" << std::endl;
    EXPECT_TRUE(rejoined) << logs();
    EXPECT_LE(rejoinSeconds, kRejoinBoundSeconds);
    EXPECT_GE(compiledOnA, 1u) << withFault.output << logs() << hookLogs();
    EXPECT_GE(compiledOnB, 1u) << withFault.output << logs() << hookLogs();
    EXPECT_LE(withFault.seconds, withoutFault.seconds + kExtraSecondsBound)
        << withFault.output << logs() << hookLogs();
}

INSTANTIATE_TEST_SUITE_P(Rows, LostSchedulerEndToEndTest,
                         ::testing::Values(ReturnRow{"BackAtOnce", false},
                                           ReturnRow{"BackAfterTheAgentsFoundItGone", true}),
                         ::testing::PrintToStringParamName());
