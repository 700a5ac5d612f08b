// The installed scheduler and agent joined up: the agent registers both
// connections, the hook's jobs (a scripted hook over 127.0.0.1, and the
// installed hook started by the MSBuild stand-in) are offered, assigned to the
// agent and built, the scheduler's index fills with the agent's entries, a
// purge reaches the scheduler once, and a scheduler restart in the middle of a
// build session costs nothing but a short wait. A scheduler that is stopped,
// killed or frozen just before or during a build, and comes back or not, costs
// time, never the build: it ends with every object as a direct compile makes
// it (a frozen one that never comes back too), and a frozen one that goes on
// after the build is the cluster's scheduler again. A hook killed once its compile ended leaves no slot
// behind, and a one-slot agent never runs two compilers across a registration.

#include "AgentLogLines.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "platform/ProcessConfinement.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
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
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <regex>

using namespace Quarn;
using namespace Quarn::EndToEnd;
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

// Whether both of the agent's scheduler clients registered more often than
// `registrations` times within a minute.
bool registeredAgain(const RunningProgram& agent, size_t registrations)
{
    return waitUntil(
        [&]
        {
            return agent.count(registeredLine("SchedulerClientStatus")) > registrations &&
                   agent.count(registeredLine("SchedulerClientScheduledJobs")) > registrations;
        });
}

// A way the scheduler goes away around a build through the installed hook.
struct Outage
{
    const char* name; // also the name of its test
    int signal;       // SIGTERM, SIGKILL or SIGSTOP
    bool duringBuild; // false: just before the build starts
    enum Back
    {
        Never,
        Restarted,             // a new scheduler (a frozen one is killed first)
        Continued,             // SIGCONT for a frozen one
        ContinuedAfterTheBuild // SIGCONT once the build ended: the cluster works again
    } back;
};

class ClusterEndToEndTest : public ::testing::Test
{
protected:
    void TearDown() override { ::unsetenv(Platform::ProcessConfinement::kTestWritableVariable); }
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

    // The agent with this many build slots and its cache off, so that every
    // build compiles.
    void configureAgentSlots(unsigned slots)
    {
        writeTextFile(tree.program("quarn-agent.xml"),
                      "<config><scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                          std::to_string(schedulerPort) +
                          "</ip_port><poll_timer><send_agent_status_wait_timeout_seconds>1"
                          "</send_agent_status_wait_timeout_seconds></poll_timer></scheduler>"
                          "<number_of_build_slots>" +
                          std::to_string(slots) +
                          "</number_of_build_slots><cache><enabled>false</enabled></cache></config>");
    }

    // Sources s0.cpp ... in the project, each also compiled directly by the
    // toolset's cl.exe into project/direct: what the build's objects must match.
    std::vector<std::string> writeSources(size_t count)
    {
        std::vector<std::string> sources;
        for (size_t index = 0; index < count; ++index)
        {
            sources.push_back("s" + std::to_string(index) + ".cpp");
            writeTextFile(tree.path("project/" + sources.back()), "int sum" + std::to_string(index) +
                                                                      "(int value) { return value * 3 + " +
                                                                      std::to_string(index) + "; }\n");
        }
        Poco::File(tree.path("project/direct")).createDirectories();
        Poco::File(tree.path("project/obj")).createDirectories();
        std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Fodirect/"};
        arguments.insert(arguments.end(), sources.begin(), sources.end());
        const ProgramRun direct =
            runProgram(tree.clExeDirectory() + "/cl.exe", arguments, tree.path("project"), {}, 120);
        EXPECT_EQ(direct.exitCode, 0) << direct.output << direct.errors;
        return sources;
    }
    std::string objectOf(const std::string& directory, const std::string& source) const
    {
        return tree.path("project/" + directory + "/" + Poco::Path(source).getBaseName() + ".obj");
    }
    // What makes an object right: its code with its relocations, and its symbols
    // (only the file symbol tells a compile of the pre-processed file apart).
    static std::string objectContents(const std::string& path)
    {
        if (!Poco::File(path).exists())
            return "missing " + path;
        std::string contents =
            runProgram("/usr/bin/objdump", {"-d", "-r", "--no-show-raw-insn", path}, "/", {}).output +
            runProgram("/usr/bin/nm", {path}, "/", {}).output;
        for (size_t at = contents.find(path); at != std::string::npos; at = contents.find(path))
            contents.erase(at, path.size());
        return contents;
    }
    void expectObjectsRight(const std::vector<std::string>& sources) const
    {
        for (const std::string& source : sources)
            EXPECT_EQ(objectContents(objectOf("obj", source)), objectContents(objectOf("direct", source)))
                << source;
    }

    // cl.exe becomes a wrapper: pre-processing runs the real compiler; a compile
    // counts the compiles running at once (file "max") and waits while the
    // gate is closed. The agent's compiles run confined: the wrapper keeps its
    // counts and its gate in the compiler's folder, which they may write.
    void gateCompiles()
    {
        const std::string directory = tree.clExeDirectory() + "/";
        Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, tree.clExeDirectory());
        Poco::File(directory + "cl.exe").renameTo(directory + "cl-real.exe");
        writeTextFile(gatePath(), "");
        std::ofstream script(directory + "cl.exe");
        script
            << "#!/bin/bash\n"
            << "d='" << directory << "'\n"
            << "for a in \"$@\"; do [ \"$a\" = /P ] && exec \"${d}cl-real.exe\" \"$@\"; done\n"
            << "exec 9>>\"${d}lock\"; flock 9\n"
            << "n=$(( $(cat \"${d}running\" 2>/dev/null || echo 0) + 1 )); echo $n >\"${d}running\"\n"
            << "m=$(cat \"${d}max\" 2>/dev/null || echo 0); [ \"$n\" -gt \"$m\" ] && echo $n >\"${d}max\"\n"
            << "flock -u 9; exec 9>&-\n"
            << "while [ -e '" << gatePath() << "' ]; do sleep 0.02; done\n"
            << "\"${d}cl-real.exe\" \"$@\"; rc=$?\n"
            << "exec 9>>\"${d}lock\"; flock 9\n"
            << "n=$(( $(cat \"${d}running\") - 1 )); echo $n >\"${d}running\"\n"
            << "exit $rc\n";
        script.close();
        Poco::File(directory + "cl.exe").setExecutable(true);
    }
    std::string gatePath() const { return tree.clExeDirectory() + "/gate-closed"; }
    int compilerCount(const std::string& file) const
    {
        const std::string path = tree.clExeDirectory() + "/" + file;
        return Poco::File(path).exists() ? std::atoi(TempTree::read(path).c_str()) : 0;
    }

    static void takeAway(RunningProgram& scheduler, int signal)
    {
        if (signal == SIGTERM)
            EXPECT_EQ(scheduler.stop(), 0);
        else if (signal == SIGKILL)
            scheduler.killHard();
        else
            scheduler.suspend();
    }

    // One build of the sources through the installed hook while the scheduler
    // goes away as the outage says: the build ends, and every object is the
    // one a direct compile makes.
    void buildThrough(const Outage& outage, const std::vector<std::string>& sources)
    {
        SCOPED_TRACE(outage.name);
        for (const std::string& source : sources)
            if (Poco::File(objectOf("obj", source)).exists())
                Poco::File(objectOf("obj", source)).remove();
        auto scheduler = startScheduler();
        auto agent = startAgent();
        ASSERT_TRUE(hookSeesOnline(true)) << agent->log();
        if (!outage.duringBuild)
            takeAway(*scheduler, outage.signal);
        std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Foobj/"};
        arguments.insert(arguments.end(), sources.begin(), sources.end());
        auto build = std::async(std::launch::async, [&] { return msbuild(arguments, 240); });
        if (outage.duringBuild)
        {
            EXPECT_TRUE(waitUntil([&] { return agent->count(kAssigned) > 0; })) << agent->log();
            takeAway(*scheduler, outage.signal);
        }
        if (outage.back == Outage::Restarted || outage.back == Outage::Continued)
        {
            // The scenario: the scheduler stays away this long.
            Poco::Thread::sleep(2000);
            if (outage.back == Outage::Continued)
            {
                scheduler->resume();
            }
            else
            {
                scheduler->killHard();
                scheduler = startScheduler();
            }
        }
        const ProgramRun run = build.get();
        ASSERT_FALSE(run.timedOut) << agent->log();
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        expectObjectsRight(sources);
        std::cout << outage.name << ": the build ended after " << run.seconds << " s" << std::endl;
        if (outage.back == Outage::ContinuedAfterTheBuild)
        {
            scheduler->resume();
            expectTheClusterWorksAgain(*agent);
        }
        EXPECT_EQ(agent->stop(), 0) << agent->log();
    }

    // The agent registers again, and the scheduler decides a new job of its hook.
    void expectTheClusterWorksAgain(RunningProgram& agent)
    {
        ASSERT_TRUE(waitUntil([&] { return agent.count(registeredLine("SchedulerClientStatus")) >= 2; }))
            << agent.log();
        ASSERT_TRUE(hookSeesOnline(true)) << agent.log();
        const size_t assigned = agent.count(kAssigned);
        Submitted again = scriptedHook.submit("a.cpp", 9);
        auto built = ScriptedHook::result(again);
        ASSERT_TRUE(built) << agent.log();
        EXPECT_EQ(built->getExitStatus(), 0) << built->getOutput();
        EXPECT_GT(agent.count(kAssigned), assigned) << agent.log();
    }

    // The installed hook run by the MSBuild stand-in in the project directory.
    ProgramRun msbuild(const std::vector<std::string>& arguments, double timeoutSeconds = 300)
    {
        const std::string project = tree.path("project");
        return runProgram(QUARN_MSBUILD_STANDIN,
                          msbuildStandInArguments(tree.program("quarn-cl_x64"), project, arguments), project,
                          {{"QUARN_PLATFORM_ROOT", tree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_AGENT_PORT", std::to_string(agentPort)},
                           {"QUARN_LOG_LEVEL", "debug"}},
                          timeoutSeconds);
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
    EXPECT_GE(agent->count(kAssigned), 2u) << "scheduled to this agent, status 2";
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
    const size_t statuses = agent->count(kSendingStatus);
    ASSERT_TRUE(waitUntil([&] { return agent->count(kSendingStatus) >= statuses + 2; }));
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
    EXPECT_EQ(agent->count(kCompiled), 3u) << agentLog;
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
    const size_t registrations = agent->count(registeredLine("SchedulerClientStatus"));

    EXPECT_EQ(scheduler->stop(), 0);
    // Before the agent notices the outage: its offer may go into the closing connection.
    Submitted second = scriptedHook.submit("b.cpp", 4);
    scheduler = startScheduler();
    ASSERT_TRUE(registeredAgain(*agent, registrations)) << agent->log();
    ASSERT_TRUE(hookSeesOnline(true)) << agent->log();

    auto rebuilt = ScriptedHook::result(second);
    ASSERT_TRUE(rebuilt) << agent->log();
    EXPECT_EQ(rebuilt->getExitStatus(), 0) << rebuilt->getOutput();
    EXPECT_GT(Poco::File(ScriptedHook::objectPath(second)).getSize(), 0u);
    // The console reaches the log a moment after the result went out.
    ASSERT_TRUE(waitUntil([&] { return agent->count(kCompiled) >= 2; })) << agent->log();
    EXPECT_EQ(agent->count(kCompiled), 2u) << "each job built once";
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

// ---- Outages: a lost scheduler costs time, never the build ------------------------------

namespace
{
class ClusterOutageEndToEndTest : public ClusterEndToEndTest, public ::testing::WithParamInterface<Outage>
{
};

void PrintTo(const Outage& outage, std::ostream* stream)
{
    *stream << outage.name;
}

const Outage kOutages[] = {
    {"SigtermJustBeforeNeverBack", SIGTERM, false, Outage::Never},
    {"SigtermDuringNeverBack", SIGTERM, true, Outage::Never},
    {"SigkillJustBeforeNeverBack", SIGKILL, false, Outage::Never},
    {"SigkillDuringNeverBack", SIGKILL, true, Outage::Never},
    {"SigtermDuringRestarted", SIGTERM, true, Outage::Restarted},
    {"SigkillJustBeforeRestarted", SIGKILL, false, Outage::Restarted},
    {"SigkillDuringRestarted", SIGKILL, true, Outage::Restarted},
    {"SigstopJustBeforeKilledAndRestarted", SIGSTOP, false, Outage::Restarted},
    {"SigstopDuringKilledAndRestarted", SIGSTOP, true, Outage::Restarted},
    {"SigstopDuringContinued", SIGSTOP, true, Outage::Continued},
    {"SigstopJustBeforeNeverBack", SIGSTOP, false, Outage::Never},
    {"SigstopDuringNeverBack", SIGSTOP, true, Outage::Never},
    {"SigstopJustBeforeContinuedAfterTheBuild", SIGSTOP, false, Outage::ContinuedAfterTheBuild},
    {"SigstopDuringContinuedAfterTheBuild", SIGSTOP, true, Outage::ContinuedAfterTheBuild},
};
} // namespace

TEST_P(ClusterOutageEndToEndTest, TheBuildEndsAndEveryObjectIsAsADirectCompileMakesIt)
{
    configureAgentSlots(2);
    buildThrough(GetParam(), writeSources(3));
}

INSTANTIATE_TEST_SUITE_P(SchedulerGoneStoppedKilledOrFrozen, ClusterOutageEndToEndTest,
                         ::testing::ValuesIn(kOutages),
                         [](const ::testing::TestParamInfo<Outage>& row)
                         { return std::string(row.param.name); });

TEST_F(ClusterEndToEndTest, AHookKilledAfterItsCompileEndedLeavesNoSlotBehindAndTheNextBuildSucceeds)
{
    configureAgentSlots(1);
    const std::vector<std::string> sources = writeSources(1);
    auto scheduler = startScheduler();
    auto agent = startAgent();
    ASSERT_TRUE(hookSeesOnline(true)) << agent->log();
    Submitted left = scriptedHook.submit("a.cpp", 5);
    const std::string leftObject = ScriptedHook::objectPath(left);
    ASSERT_TRUE(waitUntil([&] { return agent->count(kCompiled) == 1; })) << agent->log();
    ASSERT_TRUE(waitUntil([&] { return Poco::File(leftObject).exists(); }));
    // The hook is killed before it asks for the result.
    left.hook->close();
    ASSERT_TRUE(waitUntil([&] { return !Poco::File(leftObject).exists(); }))
        << "the job left with its work file\n"
        << agent->log();

    const ProgramRun run = msbuild({"/c", "/nologo", "/EHsc", "/Foobj/", sources.front()}, 240);
    ASSERT_FALSE(run.timedOut) << agent->log();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    expectObjectsRight(sources);
    ASSERT_TRUE(waitUntil([&] { return agent->count(kCompiled) >= 2; })) << agent->log();
    EXPECT_EQ(agent->count(kCompiled), 2u);
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}

TEST_F(ClusterEndToEndTest, AOneSlotAgentNeverRunsTwoCompilersAcrossARegistration)
{
    configureAgentSlots(1);
    const std::vector<std::string> sources = writeSources(1);
    gateCompiles();
    auto scheduler = startScheduler();
    auto agent = startAgent();
    ASSERT_TRUE(hookSeesOnline(true)) << agent->log();
    auto build = std::async(std::launch::async,
                            [&] {
                                return msbuild({"/c", "/nologo", "/EHsc", "/Foobj/", sources.front()}, 240);
                            });
    ASSERT_TRUE(waitUntil([&] { return compilerCount("running") == 1; })) << agent->log();

    // The scheduler restarts while the compile runs; the agent registers again.
    const size_t registrations = agent->count(registeredLine("SchedulerClientStatus"));
    scheduler->killHard();
    scheduler = startScheduler();
    ASSERT_TRUE(registeredAgain(*agent, registrations)) << agent->log();
    // Another job comes and is offered; statuses that show the busy slot go out
    // since, and the job waits for the slot (it is assigned once the slot frees).
    const size_t statuses = agent->count(kSendingStatus);
    Submitted second = scriptedHook.submit("b.cpp", 6);
    ASSERT_TRUE(waitUntil([&] { return agent->count(kSendingStatus) >= statuses + 2; }));
    EXPECT_EQ(agent->count("to build 'b"), 0u) << "no job is bound to a busy slot";
    EXPECT_EQ(compilerCount("running"), 1) << "the second job waits for the one slot";

    Poco::File(gatePath()).remove();
    auto result = ScriptedHook::result(second);
    ASSERT_TRUE(result) << agent->log();
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    const ProgramRun run = build.get();
    ASSERT_FALSE(run.timedOut) << agent->log();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    expectObjectsRight(sources);
    EXPECT_EQ(compilerCount("max"), 1);
    EXPECT_EQ(agent->stop(), 0) << agent->log();
}
