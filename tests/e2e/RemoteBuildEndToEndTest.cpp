// A scheduler and two agents, each installed in its own tree with its own port.
// The hook of the first tree builds a small project; the scheduler is told to
// send every job to another agent, so the second agent compiles them: the
// pre-processed files go out, the objects come back, and the rebuild is served
// by the second agent's cache without any input file being sent.

#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"

#include <Poco/File.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
class RemoteBuildEndToEndTest : public ::testing::Test
{
protected:
    RemoteBuildEndToEndTest()
        : schedulerPort(unusedLocalPort()), initiatingPort(unusedLocalPort()), remotePort(unusedLocalPort())
    {
        for (const InstalledTree* tree : {&initiatingTree, &remoteTree})
            configureAgent(*tree, schedulerPort);
        writeTextFile(initiatingTree.path("opt/Quarn/bin/quarn-scheduler.xml"),
                      "<config><scheduling_algorithm><force_scheduling_to_remote_agents>true"
                      "</force_scheduling_to_remote_agents></scheduling_algorithm></config>");
        project = initiatingTree.path("project");
        Poco::File(project + "/obj").createDirectories();
    }

    std::unique_ptr<RunningProgram> startAgent(const InstalledTree& tree, unsigned port)
    {
        auto agent = std::make_unique<RunningProgram>(
            tree, "quarn-agent",
            std::map<std::string, std::string>{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                               {"QUARN_AGENT_PORT", std::to_string(port)}});
        return agent;
    }

    ProgramRun msbuild(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{
            "--hook", initiatingTree.program("quarn-cl_x64"), "--project", project,
            "--rsp",  project + "/cl.command.1.rsp",          "--"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProgram(QUARN_MSBUILD_STANDIN, command, project,
                          {{"QUARN_PLATFORM_ROOT", initiatingTree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_LOG_LEVEL", "debug"},
                           {"QUARN_AGENT_PORT", std::to_string(initiatingPort)}},
                          600);
    }

    InstalledTree initiatingTree;
    InstalledTree remoteTree;
    unsigned schedulerPort;
    unsigned initiatingPort;
    unsigned remotePort;
    std::string project;
};
} // namespace

TEST_F(RemoteBuildEndToEndTest, ForcedRemoteBuildLinksAndRunsAndItsRebuildHitsTheRemoteCache)
{
    writeTextFile(project + "/main.cpp", "#include <cstdio>\n"
                                         "int helper();\nextern \"C\" int fromC(void);\n"
                                         "int main() { std::printf(\"sum=%d\\n\", helper() + fromC()); }\n");
    writeTextFile(project + "/helper.cpp", "int helper() { return 1; }\n");
    writeTextFile(project + "/plain.c", "int fromC(void) { return 10; }\n");
    const std::vector<std::string> arguments{"/c",       "/nologo",    "/EHsc",  "/Foobj/",
                                             "main.cpp", "helper.cpp", "plain.c"};
    const std::vector<std::string> names{"main", "helper", "plain"};
    RunningProgram scheduler(
        initiatingTree, "quarn-scheduler",
        {{"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"}, {"QUARN_SCHEDULER_PORT", std::to_string(schedulerPort)}});
    auto initiating = startAgent(initiatingTree, initiatingPort);
    auto remote = startAgent(remoteTree, remotePort);
    ASSERT_TRUE(waitFor(
        [&] { return agentSeesSchedulerOnline(initiatingPort) && agentSeesSchedulerOnline(remotePort); }))
        << initiating->log() << remote->log();

    const ProgramRun run = msbuild(arguments);

    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << initiating->log() << remote->log();
    const ProgramRun link =
        runProgram("/usr/bin/clang++", {"-o", "program", "obj/main.obj", "obj/helper.obj", "obj/plain.obj"},
                   project, {});
    ASSERT_EQ(link.exitCode, 0) << link.output << link.errors;
    EXPECT_EQ(runProgram(project + "/program", {}, project, {}).output, "sum=11\n");
    std::string remoteLog = remote->log();
    std::string initiatingLog = initiating->log();
    for (const std::string& name : names)
    {
        EXPECT_NE(remoteLog.find("' for '" + name), std::string::npos) << name << remoteLog;
        EXPECT_NE(initiatingLog.find("Submitting Build Job Input File to Remote Agent '"), std::string::npos);
    }
    EXPECT_EQ(countOf(remoteLog, "cl.exe returned with"), names.size()) << remoteLog;
    EXPECT_EQ(countOf(initiatingLog, "cl.exe returned with"), 0u) << initiatingLog;
    EXPECT_EQ(countOf(remoteLog, "Build Job received OK input file '"), names.size()) << remoteLog;

    for (const std::string& name : names)
        Poco::File(project + "/obj/" + name + ".obj").remove();
    const size_t inputsBefore = countOf(initiatingLog, "Submitting Build Job Input File to Remote Agent '");
    const ProgramRun rebuild = msbuild(arguments);

    ASSERT_EQ(rebuild.exitCode, 0) << rebuild.output << rebuild.errors;
    for (const std::string& name : names)
        EXPECT_GT(Poco::File(project + "/obj/" + name + ".obj").getSize(), 0u) << name;
    remoteLog = remote->log();
    initiatingLog = initiating->log();
    EXPECT_EQ(countOf(remoteLog, "cl.exe returned with"), names.size()) << remoteLog;
    EXPECT_EQ(countOf(remoteLog, "Cache hit for '"), names.size()) << remoteLog;
    EXPECT_EQ(countOf(initiatingLog, "Submitting Build Job Input File to Remote Agent '"), inputsBefore)
        << initiatingLog;
    EXPECT_EQ(countOf(remoteLog, "Build Job received OK input file '"), names.size()) << remoteLog;
}
