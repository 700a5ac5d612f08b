// The installed agent beside a scripted scheduler that gives a job to another
// agent which hangs: it accepts the connection and stops answering at one step
// of the conversation. The build still ends: the agent gives the job back after
// the bound of that exchange, and the scheduler then has the agent build it
// itself; the object is the plain compiler's. The end of a build (its hook
// leaving) ends a wait for such an agent at once.

#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/SchedulingJobs.h"
#include "support/ScriptedHook.h"
#include "support/ScriptedScheduler.h"
#include "support/SilentAgent.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Messages/MsgGetScheduledJobsResponse.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>

using namespace Quarn;
using namespace Quarn::TestSupport;
using Utils::Build::BuildJobPtr;
using SilentAt = SilentAgent::SilentAt;

namespace
{
constexpr Poco::Timestamp::TimeDiff kSecond = 1000000;
// The exchange bound with the default socket options.
constexpr Poco::Timestamp::TimeDiff kBoundSeconds = 10;
const char* const kTimedOut = "did not answer within";

struct SilenceRow
{
    const char* name;
    SilentAt step;
};

std::ostream& operator<<(std::ostream& out, const SilenceRow& row)
{
    return out << row.name;
}

class SilentAgentEndToEndTest : public ::testing::TestWithParam<SilenceRow>
{
protected:
    SilentAgentEndToEndTest() : agentPort(unusedLocalPort())
    {
        configureAgent(tree, scheduler.port());
        Utils::Build::SchedulerInfo info;
        info.setOnline(true);
        info.setNumSlotsInCluster(4);
        scheduler.setClusterInfo(info);
        project = tree.path("project");
        Poco::File(project + "/obj").createDirectories();
        Poco::File(project + "/direct").createDirectories();
        writeTextFile(project + "/one.cpp", "int one(int v) { return v * 3 + 1; }\n");
    }

    void startAgent()
    {
        agent = std::make_unique<RunningProgram>(
            tree, "quarn-agent",
            std::map<std::string, std::string>{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                               {"QUARN_AGENT_PORT", std::to_string(agentPort)}});
        ASSERT_TRUE(waitFor([&] { return agentSeesSchedulerOnline(agentPort); })) << agent->log();
    }

    ProgramRun msbuild(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"--hook", tree.program("quarn-cl_x64"),  "--project", project,
                                         "--rsp",  project + "/cl.command.1.rsp", "--"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProgram(QUARN_MSBUILD_STANDIN, command, project,
                          {{"QUARN_PLATFORM_ROOT", tree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_AGENT_PORT", std::to_string(agentPort)}},
                          600);
    }

    // The statuses the agent sent that offered a job, oldest first.
    std::vector<std::unique_ptr<Utils::Messages::MsgSchedulerAgentStatus>> offers() const
    {
        std::vector<std::unique_ptr<Utils::Messages::MsgSchedulerAgentStatus>> found;
        for (const std::string& text : scheduler.receivedTexts("SchedulerAgentStatus"))
        {
            auto status =
                Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgSchedulerAgentStatus>(text);
            if (status && !status->getBuildJobsForScheduling().empty())
                found.push_back(std::move(status));
        }
        return found;
    }
    // Waits for the n-th offer (1 the first); its job, or null.
    BuildJobPtr waitForOffer(size_t number)
    {
        if (!scheduler.waitFor([&] { return offers().size() >= number; }, std::chrono::seconds(120)))
            return nullptr;
        auto offered = offers();
        agentIdentifier = offered[number - 1]->getAgentIdentifier();
        return offered[number - 1]->getBuildJobsForScheduling().begin()->second;
    }
    // The scheduler's decision for the offered job: its compile item goes to `to`.
    void assign(const BuildJobPtr& offered, const Utils::AgentIdentifier& to,
                Utils::Build::SchedulingStatus status)
    {
        offered->setAssignedAgent(to);
        compileItem(*offered)->setSchedulingStatus(status);
        Utils::Build::BuildJobMap scheduled;
        Utils::Build::addBuildJobToMap(scheduled, offered);
        Utils::Messages::MsgGetScheduledJobsResponse response;
        response.setScheduledBuildJobs(scheduled);
        // Pushed once the agent's assignment connection has asked for its answers.
        ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.assignmentSubscribers() == 1; }))
            << agent->log();
        scheduler.pushAssignment(response.toString());
    }

    InstalledTree tree;
    ScriptedScheduler scheduler;
    unsigned agentPort;
    std::string project;
    Utils::AgentIdentifier agentIdentifier;
    std::unique_ptr<RunningProgram> agent;
};

class SilentAgentBuildTest : public SilentAgentEndToEndTest
{
};
class SilentAgentCancelTest : public SilentAgentEndToEndTest
{
};
} // namespace

TEST_P(SilentAgentBuildTest, CostsTheBoundNeverTheBuild)
{
    SilentAgent silent(GetParam().step);
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Foobj/", "one.cpp"};
    const Poco::Timestamp start;
    auto build = std::async(std::launch::async, [&] { return msbuild(arguments); });

    const BuildJobPtr offered = waitForOffer(1);
    ASSERT_NE(offered, nullptr) << agent->log();
    const Poco::Timestamp assigned;
    assign(offered, silent.identifier(), Utils::Build::ScheduledToRemoteAgent);
    ASSERT_FALSE(HasFatalFailure());
    // Given back after the bound, and offered again.
    const BuildJobPtr again = waitForOffer(2);
    ASSERT_NE(again, nullptr) << agent->log();
    const Poco::Timestamp::TimeDiff handedBack = assigned.elapsed();
    EXPECT_EQ(again->getUuid(), offered->getUuid());
    EXPECT_GE(handedBack, (kBoundSeconds - 1) * kSecond);
    EXPECT_LT(handedBack, (kBoundSeconds + 50) * kSecond) << "the bound, and room for a loaded machine";
    EXPECT_TRUE(silent.waitFor([&] { return silent.closedByPeer() == 1; }));
    EXPECT_TRUE(waitFor([&] { return agent->count(kTimedOut) == 1; })) << agent->log();
    EXPECT_EQ(agent->count("Marking it for re-scheduling.") >= 1, true) << agent->log();

    assign(again, agentIdentifier, Utils::Build::ScheduledToLocalAgent);
    ASSERT_FALSE(HasFatalFailure());
    const ProgramRun run = build.get();
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << agent->log();
    EXPECT_LT(start.elapsed(), (kBoundSeconds + 170) * kSecond);
    EXPECT_EQ(agent->count(kTimedOut), 1u) << "built here, without another attempt\n" << agent->log();
    EXPECT_EQ(silent.accepted(), 1u);

    const ProgramRun direct =
        compileDirectly(tree, project, {"/c", "/nologo", "/EHsc", "/Fodirect/", "one.cpp"});
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    const std::string code = objectCode(project + "/obj/one.obj");
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(code, objectCode(project + "/direct/one.obj"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SilentAgentBuildTest,
    ::testing::Values(SilenceRow{"AcceptsAndNeverAnswers", SilentAt::Handshake},
                      SilenceRow{"AnswersTheHandshakeThenGoesSilent", SilentAt::CacheCheck},
                      SilenceRow{"TakesTheInputFileAndNeverAnswersTheSubmission", SilentAt::Submission}),
    [](const ::testing::TestParamInfo<SilenceRow>& row) { return std::string(row.param.name); });

TEST_P(SilentAgentCancelTest, TheHookLeavingEndsTheWaitAtOnce)
{
    SilentAgent silent(GetParam().step);
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    ScriptedHook hook(tree, agentPort);
    ScriptedHook::Submitted submitted = hook.submit("one.cpp", 1);

    const BuildJobPtr offered = waitForOffer(1);
    ASSERT_NE(offered, nullptr) << agent->log();
    assign(offered, silent.identifier(), Utils::Build::ScheduledToRemoteAgent);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(silent.waitFor([&] { return silent.silent() == 1; })) << agent->log();
    // The build ends (as a cancelled or killed hook ends): its connection closes.
    submitted.hook->close();

    EXPECT_TRUE(silent.waitFor([&] { return silent.closedByPeer() == 1; })) << agent->log();
    EXPECT_TRUE(waitFor([&] { return agent->count("Remote msbuild cl.exe cancelled for '") == 1; }))
        << agent->log();
    // Ended by the cancellation, not by a bound, and not given back.
    EXPECT_EQ(agent->count(kTimedOut), 0u) << agent->log();
    EXPECT_EQ(agent->count("Marking it for re-scheduling."), 0u) << agent->log();
    EXPECT_EQ(silent.accepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SilentAgentCancelTest,
                         ::testing::Values(SilenceRow{"DuringTheHandshake", SilentAt::Handshake},
                                           SilenceRow{"DuringTheWaitForTheResult", SilentAt::Result}),
                         [](const ::testing::TestParamInfo<SilenceRow>& row)
                         { return std::string(row.param.name); });
