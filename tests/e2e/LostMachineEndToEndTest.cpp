// Three machines on one switch (network namespaces on a bridge): the
// scheduler; agent A with two slots and the hook; agent B with one slot, each
// agent from an installed tree of its own (the scheduler runs from A's), the
// cache off, twelve sources. B compiles a little slowly (its cl.exe waits
// before the real one), so that the faults of the table hit it in the middle
// of compiles: B's cable pulled for 30 s once it compiles (with the hook's own
// pools at 2 submission workers and 1 pre-processing, and with the defaults),
// B frozen for 30 s and resumed, and B's link bounded to 1 Mbit/s from the
// start. Every build ends with exit code 0 within kBoundSeconds of the direct
// compile of its sources, every object is the plain compiler's, and a later
// build (once the scheduler's back-off from B has passed) gives B jobs again.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/LanClusterTest.h"
#include "support/TextAndWaits.h"

#include <Poco/Stopwatch.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <future>
#include <iostream>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
// What a build may take beyond the direct compile of its sources: the outage
// (30 s), the bound of a check of the lost agent (10 s) and room for a loaded
// machine.
constexpr double kBoundSeconds = 120;
constexpr double kOutageSeconds = 30;
// How long the builds after it may take to find B taken again (the longest
// back-off a 30 s outage earns, and room for a loaded machine).
constexpr Poco::Timestamp::TimeDiff kNextBuildsSeconds = 150;
constexpr const char* kCompiling = "msbuild cl.exe building '";
constexpr const char* kReceiving = "Receiving Build Job Input File";

enum class Fault
{
    CablePulled,
    Frozen,
    SlowLink
};

struct FaultRow
{
    const char* name;
    Fault fault;
    bool fewHookWorkers; // the hook's pools at 2 submission workers and 1 pre-processing
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row)
{
    return out << row.name;
}

class LostMachineEndToEndTest : public LanClusterTest<FaultRow>
{
protected:
    LostMachineEndToEndTest() : LanClusterTest(2, 1) {}

    ProgramRun msbuild(const std::vector<std::string>& sources)
    {
        return LanCluster::msbuild(heavyBuildOptions(), sources);
    }
};
} // namespace

TEST_P(LostMachineEndToEndTest, TheBuildEndsAndTheNextUsesTheMachineAgain)
{
    const FaultRow row = GetParam();
    const std::vector<std::string> sources = writeHeavySources(project, "heavy", 12, heavyHeaders());
    const double directSeconds = compileDirectlyTimed(ownTree, project, heavyBuildOptions(), sources);
    // B's cl.exe waits before it runs the real one.
    delayCompiler(otherTree, 2);
    if (row.fewHookWorkers)
        fewHookWorkers();
    if (row.fault == Fault::SlowLink)
    {
        ASSERT_EQ(lan.limitRate(kOtherHost, "1mbit"), "");
    }
    startCluster();
    ASSERT_FALSE(HasFatalFailure());

    Poco::Stopwatch watch;
    watch.start();
    auto build = std::async(std::launch::async, [&] { return msbuild(sources); });
    if (row.fault != Fault::SlowLink)
    {
        // B compiles one of A's jobs now (a job goes to B only for a free
        // slot, so B holds no queue to lose).
        EXPECT_TRUE(waitFor(
            [&]
            { return other->count(kReceiving) >= 1 && other->count(kCompiling) > other->count(kCompiled); }))
            << logs();
        if (row.fault == Fault::CablePulled)
            EXPECT_EQ(lan.setCableConnected(kOtherHost, false), "");
        else
            other->suspend();
        // The outage lasts while the build goes on; the wait ends early when the build does.
        build.wait_for(std::chrono::duration<double>(kOutageSeconds));
        if (row.fault == Fault::CablePulled)
            EXPECT_EQ(lan.setCableConnected(kOtherHost, true), "");
        else
            other->resume();
    }
    const ProgramRun run = build.get();
    const double seconds = static_cast<double>(watch.elapsed()) / 1000000.0;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << logs();
    EXPECT_EQ(countOf(run.output, "error"), 0u) << run.output;
    EXPECT_LE(seconds, directSeconds + kBoundSeconds) << logs();
    expectObjectsOfTheDirectCompile(ownTree, project, heavyBuildOptions(), sources);
    if (row.fault != Fault::SlowLink)
    {
        // The fault hit B while it held A's jobs: they came back to A.
        const std::string ownLog = own->log();
        EXPECT_GE(countOf(ownLog, "Marking it for re-scheduling.") + countOf(ownLog, "building it here."), 1u)
            << ownLog;
    }
    std::cout << "[ figures  ] " << row.name << ": " << seconds << " s (direct " << directSeconds << " s)"
              << std::endl;

    // B is taken again once the scheduler's back-off from it has passed: small
    // builds of light sources, for at most kNextBuildsSeconds.
    const size_t compiledBefore = other->count(kCompiling);
    Poco::Stopwatch next;
    next.start();
    for (int attempt = 0; other->count(kCompiling) == compiledBefore &&
                          next.elapsed() < kNextBuildsSeconds * Poco::Timestamp::resolution();
         ++attempt)
    {
        std::vector<std::string> light;
        for (int index = 0; index < 3; ++index)
        {
            const std::string name = "next" + std::to_string(attempt) + "_" + std::to_string(index);
            writeTextFile(project + "/" + name + ".cpp", "int " + name + "(int v) { return v * 7 + 1; }\n");
            light.push_back(name + ".cpp");
        }
        const ProgramRun again = msbuild(light);
        ASSERT_EQ(again.exitCode, 0) << again.output << again.errors << logs();
    }
    EXPECT_GT(other->count(kCompiling), compiledBefore) << logs();
}

INSTANTIATE_TEST_SUITE_P(Rows, LostMachineEndToEndTest,
                         ::testing::Values(FaultRow{"CablePulledWithFewHookWorkers", Fault::CablePulled,
                                                    true},
                                           FaultRow{"CablePulledWithDefaults", Fault::CablePulled, false},
                                           FaultRow{"FrozenAndResumed", Fault::Frozen, false},
                                           FaultRow{"LinkOfOneMegabit", Fault::SlowLink, true}),
                         ::testing::PrintToStringParamName());
