// Three machines on one switch (LanCluster): the scheduler; agent A with two
// slots, which compiles a little slowly (its cl.exe waits before the real
// one); agent B with one slot, a developer's machine lost in the middle of its
// own build while A compiles B's jobs: B's cable pulled, then B's agent and
// build killed with SIGKILL, as a power loss. What the loss may cost the rest
// of the cluster: A lets go of B's jobs (their results, which B will never
// acknowledge, and their files) within the bound of an exchange with a peer,
// and the next build of A's developer, once the scheduler found B gone, has A
// compile within a few seconds (no slot of A stays kept for B's jobs) and
// takes no longer than its share of the slots it had before the loss.

#include "AgentLogLines.h"
#include "support/DirectCompile.h"
#include "support/LanCluster.h"
#include "support/MsbuildStandIn.h"
#include "support/TextAndWaits.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/wait.h>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
constexpr const char* kCompiling = "msbuild cl.exe building '";
constexpr const char* kReceiving = "Receiving Build Job Input File";
constexpr const char* kDeregistered = "Scheduler de-registered agent of '";
// A scheduling pass scores the agents for one of B's jobs.
constexpr const char* kScoringTheirs = "Scheduling 'theirs";
// The compile A is running, the bound of an exchange with a peer (10 s), and
// room for a loaded machine.
constexpr double kLetGoSeconds = 40;
// How much later than in the same build before the loss the next build has A
// compile, and what it may take beyond that build (room for a loaded machine).
constexpr double kFirstCompileSeconds = 10;
constexpr double kRoomSeconds = 20;

double secondsOf(const Poco::Stopwatch& watch)
{
    return static_cast<double>(watch.elapsed()) / 1000000.0;
}

// The parent process id of the process, or 0.
pid_t parentOf(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::string::size_type end = line.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The process and every process below it.
std::set<pid_t> processTree(pid_t root)
{
    std::set<pid_t> tree{root};
    for (size_t before = 0; before != tree.size();)
    {
        before = tree.size();
        for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it)
        {
            const pid_t process = std::atoi(it.name().c_str());
            if (process > 0 && tree.count(parentOf(process)) != 0)
                tree.insert(process);
        }
    }
    return tree;
}

// Ends the process and everything it started at once: all are stopped first,
// so that none starts another meanwhile.
void killTree(pid_t root)
{
    for (pid_t process : processTree(root))
        ::kill(process, SIGSTOP);
    for (pid_t process : processTree(root))
        ::kill(process, SIGKILL);
}

class LostDeveloperMachineEndToEndTest : public ::testing::Test, protected LanCluster
{
protected:
    LostDeveloperMachineEndToEndTest() : LanCluster(2, 1), otherProject(makeProject(otherTree)) {}

    void SetUp() override
    {
        if (!lan.available())
            GTEST_SKIP() << "no LAN of network namespaces: " << lan.reason();
    }

    // B's developer's build through the hook on B's host, in the background
    // (its output nowhere): the MSBuild stand-in's handle.
    std::unique_ptr<Poco::ProcessHandle> startOtherBuild(const std::vector<std::string>& sources)
    {
        std::vector<std::string> arguments{"-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", QUARN_MSBUILD_STANDIN};
        for (const std::string& argument :
             msbuildStandInArguments(otherTree.program("quarn-cl_x64"), otherProject,
                                     compileArguments(heavyBuildOptions(), "obj", sources)))
            arguments.push_back(argument);
        const Poco::Process::Env environment{
            {"QUARN_PLATFORM_ROOT", otherTree.root()},
            {"QUARN_AGENT_ADDRESS", NetworkNamespaceLan::address(kOtherHost)},
            {"QUARN_AGENT_PORT", std::to_string(kAgentPort)}};
        std::unique_ptr<Poco::ProcessHandle> handle;
        lan.run(kOtherHost,
                [&]
                {
                    handle = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
                        "/bin/sh", arguments, otherProject, nullptr, nullptr, nullptr, environment));
                });
        return handle;
    }

    // A's developer's build of the sources, expected to succeed: the seconds
    // it took, and in `firstCompile` those until A compiled one of its jobs.
    double timedBuild(const std::vector<std::string>& sources, double& firstCompile)
    {
        const size_t compiling = own->count(kCompiling);
        Poco::Stopwatch watch;
        watch.start();
        auto build =
            std::async(std::launch::async, [&] { return expectedBuild(heavyBuildOptions(), sources); });
        EXPECT_TRUE(waitFor([&] { return own->count(kCompiling) > compiling; }, 120)) << logs();
        firstCompile = secondsOf(watch);
        EXPECT_EQ(build.get().exitCode, 0);
        return secondsOf(watch);
    }

    // The folders A made for other agents' jobs, and the files in them.
    std::vector<std::string> peerFoldersOfA() const
    {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(ownTree.path("var/opt/Quarn/work-temp")), end; it != end; ++it)
            if (it.name().rfind("peer-", 0) == 0)
                names.push_back(it.name());
        return names;
    }

    std::string otherProject;
};
} // namespace

TEST_F(LostDeveloperMachineEndToEndTest, TheLossCostsTheOthersNoMoreThanItsOwnWork)
{
    const std::vector<std::string> mine = writeHeavySources(project, "mine", 8, heavyHeaders());
    const std::vector<std::string> theirs = writeHeavySources(otherProject, "theirs", 12, heavyHeaders());
    compileDirectlyTimed(ownTree, project, heavyBuildOptions(), mine);
    delayCompiler(ownTree, 2);
    startCluster();
    ASSERT_FALSE(HasFatalFailure());
    double firstBefore = 0;
    const double before = timedBuild(mine, firstBefore);
    ASSERT_FALSE(HasFatalFailure());
    removeObjects();

    // B's build: once A compiles two of B's jobs, and more of them wait in
    // the scheduler's queue for a slot (its passes score them again and
    // again), B is lost. A's slots free while the scheduler still has B.
    std::unique_ptr<Poco::ProcessHandle> build = startOtherBuild(theirs);
    const auto compilingTwo = [&]
    { return own->count(kReceiving) >= 2 && own->count(kCompiling) >= own->count(kCompiled) + 2; };
    ASSERT_TRUE(waitFor(compilingTwo)) << logs();
    const size_t scored = scheduler->count(kScoringTheirs);
    ASSERT_TRUE(waitFor([&] { return scheduler->count(kScoringTheirs) >= scored + 5 && compilingTwo(); }))
        << logs();
    const size_t deregistered = scheduler->count(kDeregistered);
    ASSERT_EQ(lan.setCableConnected(kOtherHost, false), "");
    Poco::Stopwatch sinceLoss;
    sinceLoss.start();
    other->killHard();
    killTree(build->id());
    build->wait();

    // Once the scheduler finds B gone, A's developer builds again, while A
    // gives up B's results (B never acknowledges them) and removes B's files.
    EXPECT_TRUE(waitFor([&] { return scheduler->count(kDeregistered) > deregistered; }, 30)) << logs();
    double firstCompile = 0;
    auto again = std::async(std::launch::async, [&] { return timedBuild(mine, firstCompile); });
    EXPECT_TRUE(waitFor([&] { return peerFoldersOfA().empty(); }, 90)) << logs();
    const double letGo = secondsOf(sinceLoss);
    const double after = again.get();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LE(firstCompile, firstBefore + kFirstCompileSeconds) << logs();
    EXPECT_LE(letGo, kLetGoSeconds) << logs();
    // A alone has two of the three slots the build had before, and its own
    // pre-processing takes them first.
    EXPECT_LE(after, before * 2 + kRoomSeconds) << logs();
    expectObjectsOfTheDirectCompile(ownTree, project, heavyBuildOptions(), mine);
    std::cout << "[ figures  ] A's build " << before << " s before the loss (first compile on A after "
              << firstBefore << " s), " << after << " s after it (first compile on A after " << firstCompile
              << " s); A let go of B's jobs " << letGo << " s after the loss" << std::endl;
}
