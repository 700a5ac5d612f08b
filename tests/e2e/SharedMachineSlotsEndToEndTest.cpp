// Two developers share the agent's build slots: one who fills the agent with
// long compiles does not keep the other's build waiting behind all of them,
// and an input larger than the agent's bound (a sparse file costs its maker
// nothing) is refused at the agent, whereupon the hook compiles the source
// itself.

#include "agent/AgentTexts.h"
#include "platform/ProcessConfinement.h"
#include "support/InstalledTree.h"
#include "support/ItemStates.h"
#include "support/ProtocolClient.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJob.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
const char* const kBoundKey = "hook_input_megabytes";
// The hook reported a job's pre-processing: the next status offers its compile.
const std::string kProgress = fixedStartOf(Agent::Texts::PROGRESS);
const std::string kOffering = fixedStartOf(Agent::Texts::SENDING_TO_SCHEDULER);

class SharedMachineSlotsEndToEndTest : public SharedMachineFixture
{
protected:
    // Every compile the agent runs marks "started-<source>" in the gates
    // folder; one of a source named hold<n> then waits for "go-<source>", and
    // one of the sources beyond the bound fails at once (were it run at all).
    void SetUp() override
    {
        SharedMachineFixture::SetUp();
        if (IsSkipped())
            return;
        gates = cluster->initiatingTree.path("gates");
        Poco::File(gates).createDirectories();
        ::chmod(gates.c_str(), 0777);
        Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, gates);
        wrapAgentCompiles(cluster->initiatingTree,
                          "n=; for a in \"$@\"; do case \"$a\" in *.i|*.i\\\"|*.i.*.tmp/*) a=\"${a%\\\"}\"; "
                          "n=\"${a##*/}\"; n=\"${n%%.*}\";; esac; done\n"
                          "touch '" +
                              gates + "/started-'\"$n\"\n" + "case \"$n\" in hold*) while [ ! -e '" + gates +
                              "/go-'\"$n\" ]; do sleep 0.02; done;; large|sparse) exit 1;; esac\n" +
                              "exec \"$real\" \"$@\"\n");
    }

    void TearDown() override { ::unsetenv(Platform::ProcessConfinement::kTestWritableVariable); }

    bool started(const std::string& source) const
    {
        return Poco::File(gates + "/started-" + source).exists();
    }
    void open(const std::string& source) const { writeTextFile(gates + "/go-" + source, ""); }

    // A project of the account with a small source for each name.
    std::string projectOf(const std::string& account, const std::string& name,
                          const std::vector<std::string>& sources)
    {
        const std::string project = projects.path(name);
        for (const std::string& source : sources)
            writeTextFile(project + "/src/" + source + ".cpp", "int " + source + "() { return 1; }\n");
        Poco::File(project + "/obj").createDirectories();
        ::chmod(projects.root().c_str(), 0755);
        runProgram("/bin/chown", {"-R", account, project}, "/", {});
        return project;
    }

    // The account's build of the project's sources through the hook.
    std::future<ProgramRun> buildAs(const std::string& account, const std::string& project,
                                    const std::vector<std::string>& sources)
    {
        std::vector<std::string> arguments{"/c", "/nologo", "/Foobj/"};
        for (const std::string& source : sources)
            arguments.push_back("src/" + source + ".cpp");
        cluster->hookAccount = account;
        return std::async(std::launch::async, [this, project, arguments]
                          { return cluster->buildThroughHook(project, arguments); });
    }

    // The agent's configuration with the bound of a hook's input.
    void boundInputs(unsigned megabytes) const
    {
        const std::string config = cluster->initiatingTree.path("var/opt/Quarn/config/quarn-agent.xml");
        std::string text = TempTree::read(config);
        text.insert(text.rfind("</config>"), std::string("<builder><") + kBoundKey + ">" +
                                                 std::to_string(megabytes) + "</" + kBoundKey +
                                                 "></builder>");
        writeTextFile(config, text);
    }

    // The compiles the agent's statuses offered to the scheduler so far.
    unsigned offers() const
    {
        unsigned offered = 0;
        std::istringstream lines(cluster->initiating->log());
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t at = line.find(kOffering); at != std::string::npos)
                offered += static_cast<unsigned>(std::atoi(line.c_str() + at + kOffering.size()));
        return offered;
    }

    std::string gates;
};

// Opens every gate when the test ends, so that the builds it started end too.
struct GatesOpenAtEnd
{
    std::function<void()> openAll;
    ~GatesOpenAtEnd() { openAll(); }
};
} // namespace

TEST_F(SharedMachineSlotsEndToEndTest, ADeveloperWhoHoldsEverySlotYieldsTheFirstThatFreesToAnotherWhoWaits)
{
    // Only the initiating agent, with its two slots: it builds its hooks' jobs itself.
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> holds{"hold1", "hold2", "hold3", "hold4"};
    const GatesOpenAtEnd atEnd{[&]
                               {
                                   for (const std::string& hold : holds)
                                       open(hold);
                               }};

    // One developer's four long compiles: two hold the slots, two wait for one.
    const std::string hostile = projectOf(kDeveloper, "hostile", holds);
    auto hostileBuild = buildAs(kDeveloper, hostile, holds);
    auto startedHolds = [&]
    {
        std::vector<std::string> running;
        for (const std::string& hold : holds)
            if (started(hold))
                running.push_back(hold);
        return running;
    };
    ASSERT_TRUE(waitFor([&] { return startedHolds().size() == 2; })) << cluster->clusterLogs();
    ASSERT_TRUE(waitFor([&] { return linesWith(cluster->initiating->log(), kProgress, "hold") == 4; }))
        << cluster->clusterLogs();
    ASSERT_TRUE(waitFor([&] { return offers() >= 4; })) << cluster->clusterLogs();

    // The other developer's build waits for a slot too, the last to come.
    const std::string honest = projectOf(kOtherDeveloper, "honest", {"mine"});
    auto honestBuild = buildAs(kOtherDeveloper, honest, {"mine"});
    ASSERT_TRUE(waitFor([&] { return linesWith(cluster->initiating->log(), kProgress, "mine") == 1; }))
        << cluster->clusterLogs();
    ASSERT_TRUE(waitFor([&] { return offers() >= 5; })) << cluster->clusterLogs();

    // The first slot that frees is the other developer's.
    const std::vector<std::string> holding = startedHolds();
    open(holding.front());
    ASSERT_TRUE(waitFor([&] { return started("mine") || startedHolds().size() > 2; }))
        << cluster->clusterLogs();
    EXPECT_TRUE(started("mine")) << cluster->clusterLogs();
    EXPECT_EQ(startedHolds(), holding)
        << "a waiting compile of the developer who held every slot took the slot";

    for (const std::string& hold : holds)
        open(hold);
    const ProgramRun honestRun = honestBuild.get();
    EXPECT_EQ(honestRun.exitCode, 0) << honestRun.output << honestRun.errors;
    EXPECT_TRUE(Poco::File(honest + "/obj/mine.obj").exists());
    const ProgramRun hostileRun = hostileBuild.get();
    EXPECT_EQ(hostileRun.exitCode, 0) << hostileRun.output << hostileRun.errors;
}

TEST_F(SharedMachineSlotsEndToEndTest, AnInputLargerThanTheBoundIsRefusedAndItsHookCompilesTheSourceItself)
{
    boundInputs(1);
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string workFolder = cluster->initiatingTree.path("var/opt/Quarn/work-temp");

    // The hook's own build: a source whose pre-processed text passes the bound
    // is compiled by the hook itself, the small one by the agent.
    const std::string project = projectOf(kDeveloper, "large", {"small"});
    std::string large = "const char text[] = \"";
    large.append(std::size_t(3) << 19, 'x');
    large += "\";\nint large() { return sizeof(text) > 1; }\n";
    writeTextFile(project + "/src/large.cpp", large);
    runProgram("/bin/chown", {"-R", kDeveloper, project}, "/", {});
    const ProgramRun run = buildAs(kDeveloper, project, {"large", "small"}).get();
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
    EXPECT_TRUE(Poco::File(project + "/obj/large.obj").exists());
    EXPECT_TRUE(Poco::File(project + "/obj/small.obj").exists());
    EXPECT_TRUE(started("small")) << cluster->clusterLogs();
    EXPECT_FALSE(started("large")) << "the agent compiled the input beyond its bound"
                                   << cluster->clusterLogs();
    const std::string refusal = "(builder.hook_input_megabytes)";
    EXPECT_GE(linesWith(cluster->initiating->log(), "large.cpp", refusal), 1u) << cluster->clusterLogs();
    // The hook's notice names the agent's refusal.
    EXPECT_GE(linesWith(run.output + run.errors, "large.cpp", refusal), 1u) << run.output << run.errors;

    // A job whose input is a sparse file of 100 MiB, as a hook of the
    // developer's own making hands it over: refused at once, never compiled.
    const std::string session = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    const std::string report = runAsAccount(
        kDeveloper,
        [&]
        {
            const std::string own = workFolder + "/" + session;
            ::umask(0);
            ::mkdir(own.c_str(), 0770);
            const int file = ::open((own + "/sparse.cpp.i").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0660);
            if (file < 0 || ::ftruncate(file, off_t(100) << 20) != 0)
                return std::string("no sparse file");
            ::close(file);
            using Utils::Build::BuildJob;
            auto job = std::make_shared<BuildJob>(session, BuildJob::PRE_PROCESS_AND_COMPILE, "sparse.cpp",
                                                  std::vector<std::string>{"/c", "/nologo", "/Foobj/"}, "/",
                                                  workFolder + "/", "VisualStudio.17.Release", "17.0", "x64",
                                                  "14.38.33130", "10.0.22621.0", "");
            const auto preProcessing = job->getBuildJobItems().front();
            setBuildStatus(*preProcessing, Utils::Build::Succeeded);
            const std::string compile = preProcessing->getNextBuildJobItem()->getUuid();
            ProtocolClient hook(cluster->initiatingPort);
            if (!hook.connect() || hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
                !hook.send(Utils::Messages::MsgBuildJobSubmit(job)))
                return std::string("not submitted");
            auto response = hook.receiveAs<Utils::Messages::MsgBuildJobSubmitResponse>(20000);
            if (!response || response->getStatus() != 0)
                return std::string("not taken");
            if (!hook.send(Utils::Messages::MsgBuildJobProgress(job->getUuid(), preProcessing->getUuid(),
                                                                Utils::Build::Succeeded, "", "")) ||
                !hook.send(Utils::Messages::MsgBuildJobWaitForResult(job->getUuid(), compile)))
                return std::string("no result asked for");
            auto result = hook.receiveResult(120000);
            if (!result)
                return std::string("no result");
            return std::to_string(result->getExitStatus()) + "\n" + result->getOutput();
        });
    EXPECT_EQ(report.rfind("1\n", 0), 0u) << report << cluster->clusterLogs();
    EXPECT_NE(report.find("of 104857600 bytes is larger than 1048576 bytes " + refusal), std::string::npos)
        << report;
    EXPECT_NE(report.find("the hook builds it itself"), std::string::npos) << report;
    EXPECT_FALSE(started("sparse")) << cluster->clusterLogs();
}
