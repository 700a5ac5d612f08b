// A scheduler and two installed agents: the hook's agent A and agent B, which
// has more slots and so wins most jobs. B compiles a little slowly (its cl.exe
// waits two seconds before the real one), so that the faults of the table hit
// it in the middle of compiles: B or A stopped (SIGTERM), B killed (SIGKILL),
// B frozen (SIGSTOP, never resumed), B's work folder on a full tmpfs, B
// published at a port where nobody listens, and B behind a relay that drips
// its results a byte every two seconds. Every build ends with exit code 0,
// every object is the plain compiler's, no source's input travels more than
// three times, and the build takes at most kBoundSeconds more than the direct
// compile of its sources. Twenty builds leave nothing of their jobs in the
// agents' work folders.

#include "support/DirectCompile.h"
#include "support/DrippingRelay.h"
#include "support/FaultRow.h"
#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TextAndWaits.h"
#include "support/TwoAgentCluster.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <fstream>
#include <future>
#include <iostream>
#include <memory>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
// What a build may take beyond the direct compile of its sources.
constexpr double kBoundSeconds = 60;
// The most times one source's input may travel to another agent.
constexpr size_t kMaxTransfers = 3;
constexpr const char* kTransfer = "Submitting Build Job Input File to Remote Agent '";
constexpr const char* kCompiling = "msbuild cl.exe building '";

enum class Fault
{
    StopRemote,
    StopOwnAgent,
    FullWorkFolder,
    KillRemote,
    RefusedPort,
    FreezeRemote,
    DripResult
};

using Row = FaultRow<Fault>;

// The regular files below the folder (none when it is missing).
std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    if (!Poco::File(folder).exists())
        return files;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        if (it->isDirectory() && !it->isLink())
        {
            const std::vector<std::string> below = filesBelow(it.path().toString());
            files.insert(files.end(), below.begin(), below.end());
        }
        else
            files.push_back(it.path().toString());
    }
    return files;
}

class FailingAgentEndToEndTest : public ::testing::Test, protected TwoAgentCluster
{
protected:
    FailingAgentEndToEndTest() : project(makeProject(initiatingTree))
    {
        configureAgent(initiatingTree, 2);
        configureAgent(remoteTree, 4);
    }
    ~FailingAgentEndToEndTest() override
    {
        stopCluster();
        if (!mounted.empty())
            ::umount2(mounted.c_str(), MNT_DETACH);
    }

    // The agent's configuration: its slots, no cache (every build compiles) and,
    // when given, the port it publishes instead of the one it listens on.
    void configureAgent(const InstalledTree& tree, unsigned slots, unsigned publishedPort = 0)
    {
        std::string published;
        if (publishedPort != 0)
            published = "<network_server><public_ip_address>127.0.0.1</public_ip_address><public_ip_port>" +
                        std::to_string(publishedPort) + "</public_ip_port></network_server>";
        configureCompilingAgent(tree, "127.0.0.1", schedulerPort, slots, published);
    }
    std::string workFolder(const InstalledTree& tree) const { return tree.path("var/opt/Quarn/work-temp"); }

    ProgramRun msbuild(const std::vector<std::string>& sources)
    {
        return buildThroughHook(project, compileArguments(heavyBuildOptions(), "obj", sources));
    }

    // B's work folder on a small tmpfs that is then filled up to a few
    // kilobytes; false when the mount is refused.
    bool mountFullWorkFolder()
    {
        const std::string folder = workFolder(remoteTree);
        Poco::File(folder).createDirectories();
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
            return false;
        mounted = folder;
        struct statvfs space
        {
        };
        if (::statvfs(folder.c_str(), &space) != 0)
            return false;
        const unsigned long long available = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (unsigned long long written = 0; written + 16 * 4096 < available; written += block.size())
            filler.write(block.data(), static_cast<std::streamsize>(block.size()));
        return true;
    }

    std::string project;
    std::string mounted;
};

class FailingAgentRowTest : public FailingAgentEndToEndTest, public ::testing::WithParamInterface<Row>
{
};
} // namespace

TEST_P(FailingAgentRowTest, TheBuildEndsWithEveryObjectOfTheDirectCompile)
{
    const Fault fault = GetParam().fault;
    const std::vector<std::string> sources =
        writeHeavySources(project, "heavy", 6, {"algorithm", "iostream", "map", "string", "vector"});
    const double directSeconds = compileDirectlyTimed(initiatingTree, project, heavyBuildOptions(), sources);
    // B's cl.exe waits before it runs the real one.
    delayCompiler(remoteTree, 2);
    std::unique_ptr<DrippingRelay> relay;
    RefusingLocalPort refusing;
    if (fault == Fault::DripResult)
    {
        relay = std::make_unique<DrippingRelay>(remotePort, "BuildJobWaitForResult", std::chrono::seconds(2));
        configureAgent(remoteTree, 4, relay->port());
    }
    if (fault == Fault::RefusedPort)
        configureAgent(remoteTree, 4, refusing.port());
    if (fault == Fault::FullWorkFolder && !mountFullWorkFolder())
        GTEST_SKIP() << "mounting a tmpfs was refused";
    startCluster(false);
    ASSERT_FALSE(HasFatalFailure());

    Poco::Stopwatch watch;
    watch.start();
    auto build = std::async(std::launch::async, [&] { return msbuild(sources); });
    const bool midCompile = fault == Fault::StopRemote || fault == Fault::StopOwnAgent ||
                            fault == Fault::KillRemote || fault == Fault::FreezeRemote;
    if (midCompile)
    {
        EXPECT_TRUE(waitFor([&] { return remote->count(kCompiling) > 0; })) << remote->log();
        if (fault == Fault::StopRemote)
            remote->stop();
        else if (fault == Fault::StopOwnAgent)
            initiating->stop();
        else if (fault == Fault::KillRemote)
            remote->killHard();
        else
            remote->suspend();
    }
    const ProgramRun run = build.get();
    const double seconds = static_cast<double>(watch.elapsed()) / 1000000.0;

    const std::string ownLog = initiating->log();
    const std::string remoteLog = fault == Fault::FreezeRemote ? std::string() : remote->log();
    const std::string logs = run.output + run.errors + ownLog + remoteLog;
    ASSERT_EQ(run.exitCode, 0) << logs;
    EXPECT_EQ(countOf(run.output, "error"), 0u) << run.output;
    expectObjectsOfTheDirectCompile(initiatingTree, project, heavyBuildOptions(), sources);
    EXPECT_LE(seconds, directSeconds + kBoundSeconds) << logs;
    size_t transfers = 0;
    for (const std::string& source : sources)
    {
        const size_t count = linesWith(ownLog, kTransfer, source);
        EXPECT_LE(count, kMaxTransfers) << source << "\n" << ownLog;
        transfers += count;
    }
    std::cout << "[ figures  ] " << GetParam().name << ": " << seconds << " s (direct " << directSeconds
              << " s), input transfers per source " << static_cast<double>(transfers) / sources.size()
              << std::endl;
    if (fault == Fault::DripResult)
    {
        // Which agents the scheduler weighed for each source, should none go to B.
        EXPECT_GE(relay->dripping(), 1u) << logs << scheduler->log();
    }
    if (fault == Fault::FullWorkFolder)
    {
        EXPECT_GE(countOf(remoteLog, "Refusing input files of other agents"), 1u) << remoteLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FailingAgentRowTest,
                         ::testing::Values(Row{"RemoteAgentStopped", Fault::StopRemote},
                                           Row{"OwnAgentStopped", Fault::StopOwnAgent},
                                           Row{"RemoteWorkFolderFull", Fault::FullWorkFolder},
                                           Row{"RemoteAgentKilled", Fault::KillRemote},
                                           Row{"RegisteredAgentRefusesConnections", Fault::RefusedPort},
                                           Row{"RemoteAgentFrozen", Fault::FreezeRemote},
                                           Row{"RemoteAgentDripsItsResult", Fault::DripResult}),
                         ::testing::PrintToStringParamName());

TEST_F(FailingAgentEndToEndTest, TwentyBuildsLeaveNothingInTheWorkFolders)
{
    writeTextFile(project + "/a.cpp", "int a(int v) { return v + 1; }\n");
    writeTextFile(project + "/b.cpp", "int b(int v) { return v + 2; }\n");
    writeTextFile(project + "/c.cpp", "int c(int v) { return v + 3; }\n");
    startCluster(false);
    ASSERT_FALSE(HasFatalFailure());
    for (int build = 0; build < 20; ++build)
    {
        const ProgramRun run = msbuild({"a.cpp", "b.cpp", "c.cpp"});
        ASSERT_EQ(run.exitCode, 0) << run.output << initiating->log() << remote->log();
    }
    EXPECT_GE(countOf(initiating->log(), kTransfer), 1u) << "some jobs went to the other agent";
    // The last job's files go as its connections end: waited for, not slept.
    for (const InstalledTree* tree : {&initiatingTree, &remoteTree})
    {
        const std::string folder = workFolder(*tree);
        EXPECT_TRUE(waitFor([&] { return filesBelow(folder).empty(); }, 30)) << folder << ":\n"
                                                                             << [&]
        {
            std::string list;
            for (const std::string& file : filesBelow(folder))
                list += file + "\n";
            return list;
        }();
    }
}
