// The installed scheduler and agent joined up: the agent registers both
// connections, the hook's jobs (a scripted hook over 127.0.0.1, and the
// installed hook started by the MSBuild stand-in) are offered, assigned to the
// agent and built, the scheduler's index fills with the agent's entries, a
// purge reaches the scheduler once, and a scheduler restart in the middle of a
// build session costs nothing but a short wait.

#include "hooks/quarn-cl/HookTexts.h"
#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TempTree.h"
#include "utils/CacheOperation.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace Quarn;
using namespace Quarn::TestSupport;
namespace Messages = Utils::Messages;

namespace
{
using Submitted = ScriptedHook::Submitted;

bool waitUntil(const std::function<bool()>& condition, long milliseconds = 60000)
{
    Poco::Stopwatch watch;
    watch.start();
    while (!condition())
    {
        if (watch.elapsed() / 1000 > milliseconds)
            return false;
        Poco::Thread::sleep(20);
    }
    return true;
}

class ClusterEndToEndTest : public ::testing::Test
{
protected:
    ClusterEndToEndTest() : schedulerPort(unusedLocalPort()), agentPort(unusedLocalPort())
    {
        configureAgent(tree, schedulerPort);
        writeTextFile(tree.path("opt/Quarn/bin/quarn-scheduler.xml"), "<config></config>");
        writeTextFile(tree.path("project/a.cpp"), "int answer(int value) { return value * 42; }\n");
        writeTextFile(tree.path("project/b.cpp"), "int twice(int value) { return value * 2; }\n");
    }

    std::unique_ptr<RunningProgram> startScheduler()
    {
        return std::make_unique<RunningProgram>(
            tree.program("quarn-scheduler"), tree.root(),
            std::map<std::string, std::string>{{"QUARN_PLATFORM_ROOT", tree.root()},
                                               {"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"},
                                               {"QUARN_SCHEDULER_PORT", std::to_string(schedulerPort)},
                                               {"QUARN_LOG_LEVEL", "debug"}});
    }
    std::unique_ptr<RunningProgram> startAgent()
    {
        return std::make_unique<RunningProgram>(
            tree.program("quarn-agent"), tree.root(),
            std::map<std::string, std::string>{{"QUARN_PLATFORM_ROOT", tree.root()},
                                               {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                               {"QUARN_AGENT_PORT", std::to_string(agentPort)},
                                               {"QUARN_LOG_LEVEL", "trace"}});
    }

    // What the agent tells its hook about the cluster; null when it does not answer.
    std::unique_ptr<Messages::MsgClusterInfoResponse> clusterSeenByHook()
    {
        ProtocolClient hook(agentPort);
        if (!hook.connect() || hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
            !hook.send(Messages::MsgClusterInfo()))
            return nullptr;
        return hook.receiveAs<Messages::MsgClusterInfoResponse>(10000);
    }
    bool hookSeesOnline(bool online)
    {
        return waitUntil(
            [&]
            {
                auto info = clusterSeenByHook();
                return info && info->getSchedulerInfo().isOnline() == online;
            });
    }

    // The installed hook run by the MSBuild stand-in in the project directory.
    ProgramRun msbuild(const std::vector<std::string>& arguments)
    {
        const std::string project = tree.path("project");
        std::vector<std::string> command{"--hook", tree.program("quarn-cl_x64"),  "--project", project,
                                         "--rsp",  project + "/cl.command.1.rsp", "--"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProgram(QUARN_MSBUILD_STANDIN, command, project,
                          {{"QUARN_PLATFORM_ROOT", tree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_AGENT_PORT", std::to_string(agentPort)},
                           {"QUARN_LOG_LEVEL", "debug"}},
                          300);
    }
    std::string hookLogs() const
    {
        std::string logs;
        for (Poco::DirectoryIterator it(tree.path("var/opt/Quarn/logs")), end; it != end; ++it)
            if (it.name().rfind("quarn-cl", 0) == 0 && it.path().getExtension() == "log")
                logs += TempTree::read(it.path().toString());
        return logs;
    }

    // Rows of the scheduler's index for the agent.
    size_t indexRows()
    {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", tree.path("var/opt/Quarn/cache/quarn-scheduler-cache.db"));
        size_t rows = 0;
        session << "SELECT COUNT(*) FROM cache", Poco::Data::Keywords::into(rows), Poco::Data::Keywords::now;
        return rows;
    }

    InstalledTree tree;
    unsigned schedulerPort;
    unsigned agentPort;
    ScriptedHook scriptedHook{tree, agentPort};
};
} // namespace

TEST_F(ClusterEndToEndTest, JobsAreAssignedToTheAgentBuiltAndIndexedAndAPurgeReachesTheSchedulerOnce)
{
    auto scheduler = startScheduler();
    auto agent = startAgent();
    ASSERT_TRUE(hookSeesOnline(true)) << agent->log();
    // Each client registers on its own connection: the assignment one may still
    // be on its way when the status one has brought the cluster online.
    for (const char* client : {"SchedulerClientStatus", "SchedulerClientScheduledJobs"})
    {
        const std::string registered = std::string("Agent registered [for ") + client + "] with Scheduler OK";
        ASSERT_TRUE(waitUntil([&] { return agent->count(registered) >= 1; })) << agent->log();
        EXPECT_EQ(agent->count(registered), 1u);
    }

    Submitted first = scriptedHook.submit("a.cpp", 1);
    Submitted second = scriptedHook.submit("b.cpp", 2);
    for (Submitted* submitted : {&first, &second})
    {
        auto built = ScriptedHook::result(*submitted);
        ASSERT_TRUE(built) << agent->log();
        EXPECT_EQ(built->getExitStatus(), 0) << built->getOutput();
        EXPECT_GT(Poco::File(ScriptedHook::objectPath(*submitted)).getSize(), 0u);
    }
    EXPECT_GE(agent->count("Scheduler has assigned '"), 2u) << "scheduled to this agent, status 2";
    EXPECT_GE(agent->count("Jobs For Scheduling"), 1u);
    ASSERT_TRUE(waitUntil([&] { return indexRows() == 2; })) << scheduler->log();

    // The monitor asks the scheduler to purge the agent's cache; the agent purges
    // and its next status reports it to the scheduler, once.
    std::smatch uuid;
    const std::string agentLog = agent->log();
    ASSERT_TRUE(std::regex_search(agentLog, uuid, std::regex("Agent UUID is ([0-9a-f-]{36})")));
    const size_t reportsBefore = scheduler->count("Finished purge of old entries from Cache for agent");
    ProtocolClient monitor(schedulerPort);
    ASSERT_TRUE(monitor.connect());
    ASSERT_EQ(monitor.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-monitor"), 0);
    ASSERT_TRUE(monitor.send(Messages::MsgSchedulerCacheOperation(
        Utils::CacheOperation(Utils::CacheOperationPurgeForAgent, std::string(uuid[1])))));
    auto accepted = monitor.receiveAs<Messages::MsgSchedulerCacheOperationResponse>(20000);
    ASSERT_TRUE(accepted && accepted->getStatus() == 0);
    ASSERT_TRUE(waitUntil(
        [&]
        { return scheduler->count("Finished purge of old entries from Cache for agent") > reportsBefore; }))
        << scheduler->log();
    // Three more statuses (one a second) carry no purge again.
    const size_t statuses = agent->count("Sending our Status to Scheduler.");
    ASSERT_TRUE(waitUntil([&] { return agent->count("Sending our Status to Scheduler.") >= statuses + 3; }));
    EXPECT_EQ(scheduler->count("Finished purge of old entries from Cache for agent"), reportsBefore + 1)
        << scheduler->log();
    EXPECT_EQ(indexRows(), 0u);

    EXPECT_EQ(agent->stop(), 0) << agent->log();
    EXPECT_EQ(scheduler->stop(), 0);
}

TEST_F(ClusterEndToEndTest, TheInstalledHookSeesTheClusterAndItsJobsAreAssignedToItsAgentBuiltAndIndexed)
{
    writeTextFile(tree.path("project/main.cpp"),
                  "#include <cstdio>\nint answer(int value);\nint twice(int value);\n"
                  "int main() { std::printf(\"%d\\n\", answer(1) + twice(1)); }\n");
    Poco::File(tree.path("project/obj")).createDirectories();
    auto scheduler = startScheduler();
    auto agent = startAgent();
    ASSERT_TRUE(hookSeesOnline(true)) << agent->log();

    const ProgramRun run = msbuild({"/c", "/nologo", "/EHsc", "/Foobj/", "main.cpp", "a.cpp", "b.cpp"});

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::string project = tree.path("project");
    const ProgramRun link = runProgram(
        "/usr/bin/clang++", {"-o", "program", "obj/main.obj", "obj/a.obj", "obj/b.obj"}, project, {});
    ASSERT_EQ(link.exitCode, 0) << link.output << link.errors;
    EXPECT_EQ(runProgram(project + "/program", {}, project, {}).output, "44\n");

    // The hook saw the cluster online and used it.
    const std::string logs = hookLogs();
    EXPECT_NE(logs.find("Cluster has "), std::string::npos) << logs;
    EXPECT_EQ(logs.find(Hook::Texts::CLUSTER_OFFLINE), std::string::npos) << logs;
    EXPECT_EQ(logs.find(Hook::Texts::SUMMARY_NO_CLUSTER), std::string::npos) << logs;
    EXPECT_NE(logs.find("Totals : compiles 3, cache hits 0"), std::string::npos) << logs;
    // Each compilation offered, assigned by the scheduler to the agent that
    // offered it (scheduling status 2) and built by that agent.
    EXPECT_GE(agent->count("Jobs For Scheduling"), 1u);
    const std::string schedulerLog = scheduler->log();
    const std::string agentLog = agent->log();
    for (const std::string name : {"main", "a", "b"})
    {
        EXPECT_TRUE(
            std::regex_search(schedulerLog, std::regex("Scheduling request of '[^']*" + name +
                                                       "\\.cpp' from '([^']+)' at '([^']+)'\\. Assigned to "
                                                       "'\\1' at '\\2'")))
            << name << "\n"
            << schedulerLog;
        EXPECT_TRUE(
            std::regex_search(agentLog, std::regex("Scheduler has assigned '[^']+' to build '" + name)))
            << name;
    }
    EXPECT_EQ(agent->count("cl.exe returned with"), 3u) << agentLog;
    ASSERT_TRUE(waitUntil([&] { return indexRows() == 3; })) << scheduler->log();

    EXPECT_EQ(agent->stop(), 0) << agent->log();
    EXPECT_EQ(scheduler->stop(), 0);
}

TEST_F(ClusterEndToEndTest, ASchedulerRestartInTheMiddleOfABuildSessionOnlyDelaysIt)
{
    auto scheduler = startScheduler();
    auto agent = startAgent();
    ASSERT_TRUE(hookSeesOnline(true)) << agent->log();
    Submitted first = scriptedHook.submit("a.cpp", 3);
    auto built = ScriptedHook::result(first);
    ASSERT_TRUE(built) << agent->log();
    ASSERT_EQ(built->getExitStatus(), 0) << built->getOutput();

    EXPECT_EQ(scheduler->stop(), 0);
    ASSERT_TRUE(waitUntil([&] { return agent->count("'1 : Scheduler is stopping'") == 1; })) << agent->log();
    ASSERT_TRUE(hookSeesOnline(false));
    Submitted second = scriptedHook.submit("b.cpp", 4);

    const size_t registrations =
        agent->count("Agent registered [for SchedulerClientStatus] with Scheduler OK");
    scheduler = startScheduler();
    ASSERT_TRUE(waitUntil([&] { return scheduler->count("Listening on port") == 1; })) << scheduler->log();
    Poco::Stopwatch back;
    back.start();
    ASSERT_TRUE(waitUntil(
        [&]
        {
            return agent->count("Agent registered [for SchedulerClientStatus] with Scheduler OK") >
                       registrations &&
                   agent->count("Agent registered [for SchedulerClientScheduledJobs] with Scheduler OK") >
                       registrations;
        }))
        << agent->log();
    const double seconds = static_cast<double>(back.elapsed()) / 1000000.0;
    EXPECT_LT(seconds, 5.0) << "about 1.2 s expected";
    std::cout << "Registered again " << seconds << " s after the scheduler was back" << std::endl;

    auto rebuilt = ScriptedHook::result(second);
    ASSERT_TRUE(rebuilt) << agent->log();
    EXPECT_EQ(rebuilt->getExitStatus(), 0) << rebuilt->getOutput();
    EXPECT_GT(Poco::File(ScriptedHook::objectPath(second)).getSize(), 0u);
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}
