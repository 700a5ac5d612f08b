// The installed agent beside a scripted scheduler that gives a job to another
// agent which hangs: it accepts the connection and stops answering at one step
// of the conversation. The build still ends: the agent gives the job back after
// the bound of that exchange, and the scheduler then has the agent build it
// itself; the object is the plain compiler's. The end of a build (its hook
// leaving) ends a wait for such an agent at once. An agent that answers with a
// success whose object lacks a matching digest (none, an empty object, half of
// one) has the job handed back the same way: nothing of it is delivered.

#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/RunningProgram.h"
#include "support/SchedulingJobs.h"
#include "support/ScriptedHook.h"
#include "support/ScriptedScheduler.h"
#include "support/SilentAgent.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/CacheObjectDigest.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgCreator.h"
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
// Poco's Timestamp::TimeDiff counts microseconds, so one second is 1,000,000 of them; the bounds
// below are multiplied by this.
constexpr Poco::Timestamp::TimeDiff kSecond = 1000000;
// The exchange bound with the default socket options.
constexpr Poco::Timestamp::TimeDiff kBoundSeconds = 10;
// The agent's log text for an exchange cut off by its bound; counting it tells a wait ended by the
// bound from one ended by cancellation.
const char* const kTimedOut = "did not answer within";

// One parameter row: `name` becomes the suffix of the test's name and `step` is where the
// SilentAgent stops answering.
struct SilenceRow
{
    const char* name;
    SilentAt step;
};

// Lets gtest print a row by its name in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const SilenceRow& row)
{
    return out << row.name;
}

// Each test gets a fresh installed tree, a scripted scheduler on its own port and an agent port
// chosen before the agent runs; the agent itself starts only in startAgent.
class SilentAgentEndToEndTest : public ::testing::TestWithParam<SilenceRow>
{
protected:
    // The scheduler reports an online cluster with four slots, so once the agent connects it sees
    // a cluster it can offer jobs to.
    SilentAgentEndToEndTest() : agentPort(unusedLocalPort())
    {
        configureAgent(tree, scheduler.port());
        Utils::Build::SchedulerInfo info;
        info.setOnline(true);
        info.setNumSlotsInCluster(4);
        scheduler.setClusterInfo(info);
        // `obj` receives the hook's object (/Foobj/) and `direct` the reference compile's, so the
        // two can be compared byte for byte.
        project = tree.path("project");
        Poco::File(project + "/obj").createDirectories();
        Poco::File(project + "/direct").createDirectories();
        writeTextFile(project + "/one.cpp", "int one(int v) { return v * 3 + 1; }\n");
    }

    // Starts the agent on loopback at agentPort; the assertion only returns from this helper, so
    // each caller checks HasFatalFailure afterwards.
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
        return runProgram(QUARN_MSBUILD_STANDIN,
                          msbuildStandInArguments(tree.program("quarn-cl_x64"), project, arguments), project,
                          {{"QUARN_PLATFORM_ROOT", tree.root()},
                           {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                           {"QUARN_AGENT_PORT", std::to_string(agentPort)}},
                          600);
    }

    // The statuses the agent sent that offered a job, oldest first.
    std::vector<std::unique_ptr<Utils::Messages::MsgSchedulerAgentStatus>> offers() const
    {
        // Every received status text is parsed again on each call; unparsable texts and statuses
        // offering no job are skipped, so the count only grows as the scheduler receives more.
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
        // `number` counts from 1: the second offer is index 1. Gives up after 120 seconds and
        // returns null.
        if (!scheduler.waitFor([&] { return offers().size() >= number; }, std::chrono::seconds(120)))
            return nullptr;
        auto offered = offers();
        // Records which agent sent the offer, so that a later assign can hand the job back to that
        // same agent to build locally.
        agentIdentifier = offered[number - 1]->getAgentIdentifier();
        // Only the first job in the offered map is taken; these tests build one source at a time.
        return offered[number - 1]->getBuildJobsForScheduling().begin()->second;
    }
    // The scheduler's decision for the offered job: its compile item goes to `to`.
    void assign(const BuildJobPtr& offered, const Utils::AgentIdentifier& to,
                Utils::Build::SchedulingStatus status)
    {
        // The job names its agent and its compile item says whether that agent is remote or local;
        // the scheduled map carries the job back to the agent.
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
    // The silent agent goes quiet at the row's step; the build runs in the background while the
    // test plays the scheduler.
    SilentAgent silent(GetParam().step);
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Foobj/", "one.cpp"};
    const Poco::Timestamp start;
    auto build = std::async(std::launch::async, [&] { return msbuild(arguments); });

    const BuildJobPtr offered = waitForOffer(1);
    ASSERT_NE(offered, nullptr) << agent->log();
    // Taken just before the assignment is pushed, so the measured hand-back includes the push and
    // the whole bounded exchange.
    const Poco::Timestamp assigned;
    assign(offered, silent.identifier(), Utils::Build::ScheduledToRemoteAgent);
    ASSERT_FALSE(HasFatalFailure());
    // Given back after the bound, and offered again.
    const BuildJobPtr again = waitForOffer(2);
    ASSERT_NE(again, nullptr) << agent->log();
    const Poco::Timestamp::TimeDiff handedBack = assigned.elapsed();
    EXPECT_EQ(again->getUuid(), offered->getUuid());
    // With a 10 s bound the hand-back must take at least 9,000,000 µs and at most 60,000,000 µs;
    // the one second below the bound is slack for timing.
    EXPECT_GE(handedBack, (kBoundSeconds - 1) * kSecond);
    EXPECT_LT(handedBack, (kBoundSeconds + 50) * kSecond) << "the bound, and room for a loaded machine";
    // The agent closed its connection to the silent agent exactly once when it gave up.
    EXPECT_TRUE(silent.waitFor([&] { return silent.closedByPeer() == 1; }));
    EXPECT_TRUE(waitFor([&] { return agent->count(kTimedOut) == 1; })) << agent->log();
    EXPECT_EQ(agent->count("Marking it for re-scheduling.") >= 1, true) << agent->log();

    // The job now goes to the agent that offered it, as a local build.
    assign(again, agentIdentifier, Utils::Build::ScheduledToLocalAgent);
    ASSERT_FALSE(HasFatalFailure());
    const ProgramRun run = build.get();
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << agent->log();
    EXPECT_LT(start.elapsed(), (kBoundSeconds + 170) * kSecond);
    // Still a single timeout: building locally made no second remote attempt.
    EXPECT_EQ(agent->count(kTimedOut), 1u) << "built here, without another attempt\n" << agent->log();
    EXPECT_EQ(silent.accepted(), 1u);

    // The same source compiled straight to `direct/` is the reference; the hook's object must
    // equal it, so a local fallback changes nothing in the output.
    const ProgramRun direct =
        compileDirectly(tree, project, {"/c", "/nologo", "/EHsc", "/Fodirect/", "one.cpp"});
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    const std::string code = objectCode(project + "/obj/one.obj");
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(code, objectCode(project + "/direct/one.obj"));
}

// Silence begins at the handshake, after it (at the cache check), or after the input file is taken
// and before the submission is answered.
INSTANTIATE_TEST_SUITE_P(
    Rows, SilentAgentBuildTest,
    ::testing::Values(SilenceRow{"AcceptsAndNeverAnswers", SilentAt::Handshake},
                      SilenceRow{"AnswersTheHandshakeThenGoesSilent", SilentAt::CacheCheck},
                      SilenceRow{"TakesTheInputFileAndNeverAnswersTheSubmission", SilentAt::Submission}),
    [](const ::testing::TestParamInfo<SilenceRow>& row) { return std::string(row.param.name); });

TEST_P(SilentAgentCancelTest, TheHookLeavingEndsTheWaitAtOnce)
{
    // Here the hook is scripted, so the test can close its connection at a chosen moment instead
    // of letting a build finish.
    SilentAgent silent(GetParam().step);
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    ScriptedHook hook(tree, agentPort);
    ScriptedHook::Submitted submitted = hook.submit("one.cpp", 1);

    const BuildJobPtr offered = waitForOffer(1);
    ASSERT_NE(offered, nullptr) << agent->log();
    assign(offered, silent.identifier(), Utils::Build::ScheduledToRemoteAgent);
    ASSERT_FALSE(HasFatalFailure());
    // The close happens only after the silent agent has stopped answering, so the agent is surely
    // inside its wait.
    ASSERT_TRUE(silent.waitFor([&] { return silent.silent() == 1; })) << agent->log();
    // The build ends (as a cancelled or killed hook ends): its connection closes.
    submitted.hook->close();

    // A cancelled wait still closes the connection to the other agent, and logs the cancellation
    // line once.
    EXPECT_TRUE(silent.waitFor([&] { return silent.closedByPeer() == 1; })) << agent->log();
    EXPECT_TRUE(waitFor([&] { return agent->count("Remote msbuild cl.exe cancelled for '") == 1; }))
        << agent->log();
    // Ended by the cancellation, not by a bound, and not given back.
    EXPECT_EQ(agent->count(kTimedOut), 0u) << agent->log();
    // Neither a timeout nor a re-scheduling mark: the wait ended early for the hook's sake, and
    // the job was not offered again.
    EXPECT_EQ(agent->count("Marking it for re-scheduling."), 0u) << agent->log();
    EXPECT_EQ(silent.accepted(), 1u);
}

// One row goes silent during the handshake, the other while the agent waits for the result.
INSTANTIATE_TEST_SUITE_P(Rows, SilentAgentCancelTest,
                         ::testing::Values(SilenceRow{"DuringTheHandshake", SilentAt::Handshake},
                                           SilenceRow{"DuringTheWaitForTheResult", SilentAt::Result}),
                         [](const ::testing::TestParamInfo<SilenceRow>& row)
                         { return std::string(row.param.name); });

namespace
{
// The digest text of `bytes` as agents send it.
std::string digestOf(const std::string& bytes)
{
    // The scratch tree lives only for this call; an empty string comes back if the file cannot be
    // digested.
    TempTree scratch;
    Utils::CacheObjectDigest digest;
    return Utils::CacheObjectDigest::ofFile(scratch.write("object", bytes), digest) ? digest.text()
                                                                                    : std::string();
}

// A success for the waited item with `bytes` behind it, announced as `digest`.
SilentAgent::ResultAnswer successWith(const std::string& bytes, const std::string& digest)
{
    // Captures bytes and digest by value, since the answer runs later on the silent agent's
    // thread; a wait that cannot be parsed gets no answer at all.
    return [bytes, digest](Utils::MsgStreamSocket& stream, const std::string& waitText)
    {
        auto wait =
            Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgBuildJobWaitForResult>(waitText);
        if (!wait)
            return;
        // Announces exit status 0 and bytes.size() as the object's length; for the half row that
        // is 2500 announced bytes under the digest of all 5000.
        Utils::Messages::MsgBuildJobResult result(wait->getBuildJobUuid(), wait->getBuildJobItemUuid(),
                                                  "one.cpp.i", 0, "one.cpp", 0.5, false,
                                                  Utils::AgentIdentifier(), bytes.size());
        result.setOutputFileDigest(digest);
        // The object's bytes follow the message only when it was sent and there are bytes; the
        // size-0 row sends the message alone.
        if (stream.sendMessage(result.toString()) && !bytes.empty())
            stream.getSocket()->sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    };
}

class UntrustedResultTest : public SilentAgentEndToEndTest
{
};
} // namespace

TEST_F(UntrustedResultTest, ASuccessWithoutAMatchingDigestOfAnObjectIsHandedBackAndBuiltRight)
{
    const std::string object(5000, 'o');
    const struct
    {
        const char* name;
        SilentAgent::ResultAnswer answer;
    } rows[] = {
        {"a success with no digest", successWith(object, "")},
        {"a success of size 0", successWith("", digestOf(""))},
        {"half an object under the whole one's digest",
         successWith(object.substr(0, object.size() / 2), digestOf(object))},
    };
    // Each row starts clean: old objects are removed, and a new untrusted agent and a new agent
    // run, the agent stopped and reset at the row's end.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        for (const char* name : {"obj/one.obj", "direct/one.obj"})
        {
            Poco::File built(project + "/" + name);
            if (built.exists())
                built.remove();
        }
        SilentAgent untrusted(row.answer);
        startAgent();
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Foobj/", "one.cpp"};
        auto build = std::async(std::launch::async, [&] { return msbuild(arguments); });

        // The scheduler persists across rows, so offer numbers are relative: with two offers per
        // row, rows start from 0, 2 and 4 offers.
        const size_t offersBefore = offers().size();
        // Counted before, so only this row's marks are compared.
        const size_t marksBefore = agent->count("Marking it for re-scheduling.");
        const BuildJobPtr offered = waitForOffer(offersBefore + 1);
        ASSERT_NE(offered, nullptr) << agent->log();
        assign(offered, untrusted.identifier(), Utils::Build::ScheduledToRemoteAgent);
        ASSERT_FALSE(HasFatalFailure());
        // Handed back, not delivered, and offered again.
        const BuildJobPtr again = waitForOffer(offersBefore + 2);
        ASSERT_NE(again, nullptr) << agent->log();
        EXPECT_EQ(again->getUuid(), offered->getUuid());
        EXPECT_EQ(agent->count("Marking it for re-scheduling.") - marksBefore, 1u) << agent->log();

        // Rejected as a remote result, the job is built locally and must still match the reference
        // object.
        assign(again, agentIdentifier, Utils::Build::ScheduledToLocalAgent);
        ASSERT_FALSE(HasFatalFailure());
        const ProgramRun run = build.get();
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << agent->log();
        const ProgramRun direct =
            compileDirectly(tree, project, {"/c", "/nologo", "/EHsc", "/Fodirect/", "one.cpp"});
        ASSERT_EQ(direct.exitCode, 0) << direct.output;
        const std::string code = objectCode(project + "/obj/one.obj");
        EXPECT_FALSE(code.empty());
        EXPECT_EQ(code, objectCode(project + "/direct/one.obj"));
        EXPECT_EQ(untrusted.accepted(), 1u);
        EXPECT_EQ(agent->stop(), 0) << agent->log();
        agent.reset();
    }
}

namespace
{
class RemoteResultOutputTest : public SilentAgentEndToEndTest
{
};
} // namespace

// What another agent says its compile printed reaches the hook as a compile
// here does: the first 1 MiB and a line saying how much was left out; nothing
// in it drives a terminal.
TEST_F(RemoteResultOutputTest, AResultsOutputReachesTheHookHeldTo1MiBAndStripped)
{
    // The reference object is compiled first; its bytes are what the talkative agent sends, with
    // their true digest, so only the output text is at issue.
    const ProgramRun direct =
        compileDirectly(tree, project, {"/c", "/nologo", "/EHsc", "/Fodirect/", "one.cpp"});
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    const std::string object = TempTree::read(project + "/direct/one.obj");
    const struct
    {
        const char* name;
        // What the other agent claims its compile printed.
        std::string output;
        const char* shown;    // a text the build's output holds
        std::size_t maxBytes; // what the build's output may hold at most
    } rows[] = {
        {"3 MiB of output", std::string(3 << 20, 'w'), "more bytes were left out here",
         (1u << 20) + (64u << 10)},
        {"an output with escapes and controls", "one.cpp\x1b]0;owned\x07\x1b[2J said\xc2\x9b 31m hello",
         "one.cpp]0;owned[2J said 31m hello", 64u << 10},
    };
    // Each row removes the old object and starts a new talkative agent and a new agent, stopped
    // and reset at the row's end.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Poco::File built(project + "/obj/one.obj");
        if (built.exists())
            built.remove();
        // Copied so the answer owns the text; `object` is captured by reference and outlives the
        // agent within this loop.
        const std::string output = row.output;
        SilentAgent talkative(
            [&object, output](Utils::MsgStreamSocket& stream, const std::string& waitText)
            {
                auto wait = Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgBuildJobWaitForResult>(
                    waitText);
                if (!wait)
                    return;
                Utils::Messages::MsgBuildJobResult result(
                    wait->getBuildJobUuid(), wait->getBuildJobItemUuid(), "one.cpp.i", 0, output, 0.5, false,
                    Utils::AgentIdentifier(), object.size());
                result.setOutputFileDigest(digestOf(object));
                if (stream.sendMessage(result.toString()))
                    stream.getSocket()->sendBytes(object.data(), static_cast<int>(object.size()));
            });
        startAgent();
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Foobj/", "one.cpp"};
        auto build = std::async(std::launch::async, [&] { return msbuild(arguments); });
        // The next offer after those of earlier rows, since the scheduler keeps every status it
        // received.
        const BuildJobPtr offered = waitForOffer(offers().size() + 1);
        ASSERT_NE(offered, nullptr) << agent->log();
        assign(offered, talkative.identifier(), Utils::Build::ScheduledToRemoteAgent);
        ASSERT_FALSE(HasFatalFailure());
        // No reassignment follows: the object arrives with a matching digest, so the build ends
        // with the remote result.
        const ProgramRun run = build.get();
        ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 4000) << run.errors << agent->log();
        EXPECT_EQ(objectCode(project + "/obj/one.obj"), objectCode(project + "/direct/one.obj"));
        const std::string shown = run.output + run.errors;
        EXPECT_NE(shown.find(row.shown), std::string::npos) << shown.substr(0, 4000);
        // For 3 MiB of output the build's text must stay below 1 MiB plus 64 KiB, that is
        // 1,114,112 bytes.
        EXPECT_LT(shown.size(), row.maxBytes);
        EXPECT_EQ(shown.find('\x1b'), std::string::npos);
        // Neither ESC nor the two-byte UTF-8 form of the C1 control U+009B may reach the hook's
        // output.
        EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(talkative.accepted(), 1u);
        EXPECT_EQ(agent->stop(), 0) << agent->log();
        agent.reset();
    }
}
