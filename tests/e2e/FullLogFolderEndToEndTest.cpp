// A log folder with no room, before the installed programs start or filling
// while a build runs through them: no program stops for it. Each says once on
// its console that it cannot write its log, the hook builds every object, and
// the scheduler and the agent stop with exit code 0. The folder is a small
// tmpfs mounted for the test (skipped where mounting is refused).

#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
const std::vector<std::string> kSources = {"alpha", "bravo", "charlie", "delta", "echo"};
// The fixed start of the console line a program prints when it cannot write its log file; it is
// counted in each program's log and in the build's output.
constexpr const char* kCannotWrite = "cannot write the log file '";

// Free bytes of the file system of `path`.
unsigned long long freeBytes(const std::string& path)
{
    struct statvfs figures = {};
    if (::statvfs(path.c_str(), &figures) != 0)
        return 0;
    // Blocks free to an unprivileged writer times the fragment size. A failed statvfs gives 0,
    // which makes fill's loop end at once.
    return static_cast<unsigned long long>(figures.f_bavail) * figures.f_frsize;
}

// Writes a file in `folder` until only about `leave` bytes are free.
void fill(const std::string& folder, unsigned long long leave)
{
    std::FILE* file = std::fopen((folder + "/filler").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const std::string block(4096, 'f');
    // The loop ends once free space is at most leave plus one 4096-byte block. For example, with
    // leave 8192 it stops at 12288 bytes or fewer, which stays under the 16 KiB checked after the
    // build. A short write or a failed flush on a full folder also ends it.
    while (freeBytes(folder) > leave + block.size())
    {
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size() || std::fflush(file) != 0)
            break;
    }
    std::fclose(file);
}

class FullLogFolderEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logs = tree.path("var/opt/Quarn/logs");
        Poco::File(logs).createDirectories();
        // A 1 MiB tmpfs keeps the filling short. The mount needs privilege, so a refusal skips the
        // test instead of failing it.
        if (::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "mounting a tmpfs is refused here (errno " << errno << ")";
        // This is set only after a successful mount, so TearDown never unmounts a folder it did
        // not mount.
        mounted = true;
        project = tree.path("project");
        Poco::File(project + "/obj").createDirectories();
        // The counter runs from 1 to 5, so each source defines its own function with its own
        // return value.
        int value = 1;
        for (const std::string& name : kSources)
            writeTextFile(project + "/" + name + ".cpp",
                          "int " + name + "() { return " + std::to_string(value++) + "; }\n");
        // Both ports are chosen before configureAgent writes the scheduler's port into the agent's
        // configuration, so the agent started later finds that scheduler.
        schedulerPort = unusedLocalPort();
        agentPort = unusedLocalPort();
        configureAgent(tree, schedulerPort);
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(logs.c_str(), MNT_DETACH);
    }

    std::unique_ptr<RunningProgram> startService(const std::string& name, const std::string& prefix,
                                                 unsigned port)
    {
        // The prefix turns into QUARN_SCHEDULER_* or QUARN_AGENT_* variables, so each service
        // listens on its own port.
        return std::make_unique<RunningProgram>(
            tree.program(name), tree.root(),
            std::map<std::string, std::string>{{"QUARN_PLATFORM_ROOT", tree.root()},
                                               {prefix + "_ADDRESS", "127.0.0.1"},
                                               {prefix + "_PORT", std::to_string(port)},
                                               {"QUARN_LOG_LEVEL", "debug"}});
    }

    ProgramRun msbuild()
    {
        std::vector<std::string> compile{"/c", "/nologo", "/EHsc", "/Foobj/"};
        for (const std::string& name : kSources)
            compile.push_back(name + ".cpp");
        return runProgram(QUARN_MSBUILD_STANDIN,
                          msbuildStandInArguments(tree.program("quarn-cl_x64"), project, compile), project,
                          {{"QUARN_PLATFORM_ROOT", tree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_LOG_LEVEL", "debug"},
                           {"QUARN_AGENT_PORT", std::to_string(agentPort)}},
                          600);
    }

    InstalledTree tree;
    std::string logs;
    std::string project;
    bool mounted = false;
    unsigned schedulerPort = 0;
    unsigned agentPort = 0;
};
} // namespace

TEST_F(FullLogFolderEndToEndTest, NoProgramStopsForALogFolderWithNoRoom)
{
    const struct
    {
        const char* name;
        bool fullBeforeStart;
    } cases[] = {
        {"full before the services start", true},
        {"filling during the build", false},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        for (const std::string& name : kSources)
        {
            // Each case starts with no objects, so the existence checks below prove that this
            // case's build made them.
            Poco::File object(project + "/obj/" + name + ".obj");
            if (object.exists())
                object.remove();
        }
        // Removing the filler gives the folder its room back before the next case fills it in its
        // own way.
        Poco::File filler(logs + "/filler");
        if (filler.exists())
            filler.remove();
        if (entry.fullBeforeStart)
            fill(logs, 0);
        auto scheduler = startService("quarn-scheduler", "QUARN_SCHEDULER", schedulerPort);
        auto agent = startService("quarn-agent", "QUARN_AGENT", agentPort);
        // The services start with room in the filling case. Filling only once the agent sees the
        // scheduler online means the log runs out during the build, not during startup.
        ASSERT_TRUE(waitFor([&] { return agentSeesSchedulerOnline(agentPort); }, 120)) << agent->log();
        if (!entry.fullBeforeStart)
            fill(logs, 8 * 1024);

        const ProgramRun build = msbuild();
        EXPECT_EQ(build.exitCode, 0) << build.output << build.errors;
        for (const std::string& name : kSources)
            EXPECT_TRUE(Poco::File(project + "/obj/" + name + ".obj").exists()) << name;
        // This proves the folder really was full while the programs ran.
        EXPECT_LT(freeBytes(logs), 16u * 1024);

        EXPECT_EQ(scheduler->stop(), 0) << scheduler->log();
        EXPECT_EQ(agent->stop(), 0) << agent->log();
        // In the filling case the scheduler may write nothing more once the folder is full, so
        // zero messages is allowed. The agent writes during the build and must say it exactly
        // once.
        EXPECT_LE(countOf(scheduler->log(), kCannotWrite), 1u) << scheduler->log();
        EXPECT_EQ(countOf(agent->log(), kCannotWrite), 1u) << agent->log();
        if (entry.fullBeforeStart)
        {
            EXPECT_EQ(countOf(scheduler->log(), kCannotWrite), 1u) << scheduler->log();
        }
        // The hooks' consoles reach the build's output.
        EXPECT_GE(countOf(build.output + build.errors, kCannotWrite), 1u) << build.output << build.errors;
    }
}
