// Three machines on one switch (LanCluster): the scheduler; agent A with two
// slots, which compiles a little slowly (its cl.exe waits before the real
// one); agent B with one slot, a developer's machine lost in the middle of its
// own build while A compiles B's jobs: B's cable pulled, then B's agent and
// build killed with SIGKILL, as a power loss. What the loss may cost the rest
// of the cluster: A lets go of B's jobs (their results, which B will never
// acknowledge, and their files) within the bound of an exchange with a peer,
// and, once B is back, the next build of A's developer has A compile within a
// few seconds and takes no longer than the same build before the loss.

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
// The bound of an exchange with a peer (10 s) and room for a loaded machine.
constexpr double kLetGoSeconds = 25;
// How soon the next build has A compile, and what it may take beyond the
// same build before the loss (room for a loaded machine).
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
    Poco::Stopwatch watch;
    watch.start();
    ASSERT_EQ(expectedBuild(heavyBuildOptions(), mine).exitCode, 0);
    const double before = secondsOf(watch);
    removeObjects();

    // B's build: once A compiles one of B's jobs, B is lost.
    std::unique_ptr<Poco::ProcessHandle> build = startOtherBuild(theirs);
    ASSERT_TRUE(waitFor(
        [&] { return own->count(kReceiving) >= 1 && own->count(kCompiling) > own->count(kCompiled); }))
        << logs();
    const size_t deregistered = scheduler->count(kDeregistered);
    ASSERT_EQ(lan.setCableConnected(kOtherHost, false), "");
    Poco::Stopwatch sinceLoss;
    sinceLoss.start();
    other->killHard();
    killTree(build->id());
    build->wait();

    // The scheduler finds B gone; A gives up B's results and removes B's files.
    EXPECT_TRUE(waitFor([&] { return scheduler->count(kDeregistered) > deregistered; }, 30)) << logs();
    EXPECT_TRUE(waitFor([&] { return peerFoldersOfA().empty(); }, 90)) << logs();
    const double letGo = secondsOf(sinceLoss);
    EXPECT_LE(letGo, kLetGoSeconds) << logs();

    // B is back; A's developer builds again.
    ASSERT_EQ(lan.setCableConnected(kOtherHost, true), "");
    other = startAgent(kOtherHost, otherTree);
    ASSERT_TRUE(waitFor([&] { return seesSchedulerOnline(kOtherHost); })) << logs();
    const size_t compilingBefore = own->count(kCompiling);
    Poco::Stopwatch next;
    next.start();
    auto again = std::async(std::launch::async, [&] { return expectedBuild(heavyBuildOptions(), mine); });
    EXPECT_TRUE(waitFor([&] { return own->count(kCompiling) > compilingBefore; }, 90)) << logs();
    const double firstCompile = secondsOf(next);
    ASSERT_EQ(again.get().exitCode, 0);
    const double after = secondsOf(next);
    EXPECT_LE(firstCompile, kFirstCompileSeconds) << logs();
    EXPECT_LE(after, before + kRoomSeconds) << logs();
    expectObjectsOfTheDirectCompile(ownTree, project, heavyBuildOptions(), mine);
    std::cout << "[ figures  ] A's build " << before << " s before the loss, " << after
              << " s after it (first compile on A after " << firstCompile << " s); A let go of B's jobs "
              << letGo << " s after the loss" << std::endl;
}
