// The agent's port belongs to whoever listens on it first: while the service
// is stopped (a restart, a reboot of a machine whose unit is not enabled), a
// member of the group can run a copy of the installed agent there, with a
// configuration of their own beside it that names the installation's work
// folder. A developer's hook then finds another account than the services'
// at the far end of its connection: it sends that program nothing of the
// build (no handshake, no session folder, no job), says once why, and
// compiles every source itself. With the service back on the port, the build
// goes through it again. The accounts and the cluster are SharedMachineFixture's.

#include "AgentLogLines.h"
#include "agent/AgentTexts.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/SharedMachine.h"
#include "support/TempTree.h"
#include "support/TestAccounts.h"
#include "support/TextAndWaits.h"
#include "utils/ProgramTexts.h"

#include <Poco/File.h>
#include <Poco/Format.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
class SharedMachineAgentPortEndToEndTest : public SharedMachineFixture
{
protected:
    // The member's copy of the installed agent in a folder of theirs, with
    // their own configuration beside it: their own data folder, the
    // installation's work folder and the cluster's scheduler (which refuses
    // it: they do not hold the cluster's secret). Started as the member on the agent's port.
    std::unique_ptr<RunningProgram> startMembersAgent(const std::string& member)
    {
        const std::string own = projects.path("copy-of-" + member);
        ::chmod(projects.root().c_str(), 0755);
        const InstalledTree& tree = cluster->initiatingTree;
        Poco::File(own).createDirectories();
        runProgram("/bin/cp", {"-a", tree.program(""), own + "/bin"}, "/", {});
        for (const char* folder : {"logs", "cache", "config", "work-temp"})
            Poco::File(own + "/data/" + folder).createDirectories();
        writeTextFile(
            own + "/bin/quarn-common.xml",
            "<config><cluster_secret_key>not-the-clusters</cluster_secret_key><data_directory_path>" + own +
                "/data</data_directory_path></config>");
        writeTextFile(own + "/bin/quarn-agent.xml",
                      "<config><scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                          std::to_string(cluster->schedulerPort) +
                          "</ip_port></scheduler><number_of_build_slots>2</number_of_build_slots>"
                          "<builder><temporary_work_path>" +
                          tree.path("var/opt/Quarn/work-temp") + "</temporary_work_path></builder></config>");
        writeTextFile(own + "/start.sh", "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" + member + " --regid=" +
                                             member + " --init-groups -- " + own + "/bin/quarn-agent\n");
        ::chmod((own + "/start.sh").c_str(), 0755);
        runProgram("/bin/chown", {"-R", member + ":" + member, own}, "/", {});
        membersLog = own + "/data/logs/quarn-agent.log";
        return std::make_unique<RunningProgram>(
            own + "/start.sh", own,
            std::map<std::string, std::string>{{"QUARN_PLATFORM_ROOT", tree.root()},
                                               {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                               {"QUARN_AGENT_PORT", std::to_string(cluster->initiatingPort)},
                                               {"QUARN_LOG_LEVEL", "debug"}});
    }

    std::string membersAgentLog() const { return TempTree::read(membersLog); }

    // The fixture's build, with the hook's own compiles in its log.
    ProgramRun buildLogged(const std::string& project)
    {
        return cluster->buildThroughHook(
            project, {"/c", "/nologo", "/EHsc", "/Iinclude", "/Foobj/", "src/shapes.cpp", "src/main.cpp"},
            {{"QUARN_LOG_LEVEL", "debug"}});
    }

    std::string membersLog;
};
} // namespace

TEST_F(SharedMachineAgentPortEndToEndTest, AMembersAgentOnTheAgentsPortGetsNothingOfADevelopersBuild)
{
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string notice = fixedStartOf(Hook::Texts::AGENT_NOT_THE_SERVICES);
    // A compile the hook runs itself.
    const std::string builtHere = "[compile] building '";
    // A hook's Connect reaching the agent: "Client 'quarn-cl' starting connection handshake from '".
    std::string handshake = Agent::Texts::HANDSHAKE_STARTING;
    handshake = handshake.replace(handshake.find("%s"), 2, Hook::Texts::APP_NAME);
    handshake.resize(handshake.find('%'));

    // The service is stopped; the other developer's copy takes its port.
    cluster->initiating.reset();
    const std::unique_ptr<RunningProgram> membersAgent = startMembersAgent(kOtherDeveloper);
    const std::string listening =
        Poco::format(std::string(Utils::ProgramTexts::kListeningOnPort), cluster->initiatingPort);
    ASSERT_TRUE(waitFor([&] { return membersAgentLog().find(listening) != std::string::npos; }, 60))
        << membersAgentLog() << membersAgent->log();

    const std::string project = makeProject("past-the-members-agent");
    const ProgramRun run = buildLogged(project);

    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << membersAgentLog();
    for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
        EXPECT_GT(Poco::File(project + object).getSize(), 0u) << object;
    // The member's agent got not even a handshake: no build environment asked,
    // so no session folder shared with it, and no job.
    const std::string got = membersAgentLog();
    EXPECT_EQ(countOf(got, handshake), 0u) << got;
    EXPECT_EQ(countOf(got, kCompiled), 0u) << got;
    // Every source compiled by the developer's own hook, after one notice
    // that names the member's account.
    EXPECT_EQ(countOf(run.errors, builtHere), 2u) << run.errors;
    EXPECT_EQ(countOf(run.errors, Hook::Texts::SUMMARY_NO_AGENT), 0u) << run.errors;
    EXPECT_EQ(countOf(run.errors, notice), 1u) << run.errors;
    const std::string::size_type said = run.errors.find(notice);
    if (said != std::string::npos)
    {
        const std::string line = run.errors.substr(said, run.errors.find('\n', said) - said);
        EXPECT_NE(line.find(std::to_string(TestAccounts::uidOf(kOtherDeveloper))), std::string::npos) << line;
        EXPECT_LT(said, run.errors.find(builtHere)) << run.errors;
    }

    // The service back on its port: the build goes through it, without the notice.
    ASSERT_EQ(membersAgent->stop(), 0) << membersAgentLog();
    cluster->initiating =
        TwoAgentCluster::startAgent(cluster->initiatingTree, cluster->initiatingPort, kServiceAccount);
    ASSERT_TRUE(waitFor([&] { return agentSeesSchedulerOnline(cluster->initiatingPort); }))
        << cluster->clusterLogs();
    const std::string again = makeProject("through-the-service");
    const ProgramRun through = buildLogged(again);
    ASSERT_EQ(through.exitCode, 0) << through.output << through.errors << cluster->clusterLogs();
    EXPECT_EQ(countOf(through.errors, notice), 0u) << through.errors;
    EXPECT_EQ(countOf(through.errors, builtHere), 0u) << through.errors;
    EXPECT_EQ(cluster->initiating->count(kCompiled), 2u) << through.errors << cluster->clusterLogs();
}
