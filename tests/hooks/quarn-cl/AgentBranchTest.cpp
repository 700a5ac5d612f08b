// The hook's agent branch against a scripted agent on 127.0.0.1 (real TCP):
// the submission worker's answers and cancellation, the pre-processing task's
// failures, the bounds of the requests and the agent's liveness. The jobs
// compile with the fake compiler of the fixture.

#include "HookTestFixture.h"
#include "hooks/quarn-cl/AgentClient.h"
#include "hooks/quarn-cl/BuildPreProcTask.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "hooks/quarn-cl/SubmitJobRunnable.h"
#include "support/InstalledTree.h"
#include "support/ItemStates.h"
#include "support/ScriptedHookPeer.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgNames.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Stopwatch.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

using namespace Quarn;
using namespace Quarn::Hook;
using namespace Quarn::Utils::Build;
namespace Messages = Quarn::Utils::Messages;
namespace Names = Quarn::Utils::Messages::MsgNames;
using Quarn::TestSupport::ScriptedHookPeer;

namespace
{
// The agent's form of a failed compile: its first line names the pre-processed a.cpp.i, and so
// does the C1083. The "C1083 three times" case expects the worker to echo it under a.cpp, both on
// the first line and in the error.
const char* const PERMISSION_DENIED =
    "a.cpp.i\r\nfatal error C1083: Cannot open source file: 'a.cpp.i': Permission denied";

// The answer to BuildJobWaitForResult: the result of the job it names.
std::string resultFor(const std::string& request, int exitStatus, const std::string& output)
{
    // When the request cannot be read as a BuildJobWaitForResult, the result is still built, with
    // empty job and item uuids, instead of the handler failing here.
    auto wait = Messages::MsgCreator::createAs<Messages::MsgBuildJobWaitForResult>(request);
    return Messages::MsgBuildJobResult(wait ? wait->getBuildJobUuid() : "",
                                       wait ? wait->getBuildJobItemUuid() : "", "a.cpp", exitStatus, output,
                                       0.5, false, Utils::AgentIdentifier(), 0)
        .toString();
}

// Drives the hook's pieces directly, SubmitJobRunnable and BuildPreProcTask, against a
// ScriptedHookPeer on loopback. The fixture supplies config, builder, environment, the fake
// compiler, the captured output and the log. Each test inspects the compile item, the peer's
// message counts and the fake's runs.
class AgentBranchTest : public Quarn::TestSupport::HookTestFixture
{
protected:
    // client is built before the body runs, so the 2 s receive time-out is set after it exists.
    // Clients built later in a test, such as fresh in the request test, are built with it; that
    // test expects its 2.000 s in the log.
    AgentBranchTest() : client(*config, Utils::InstallPaths())
    {
        config->setInt("network_socket_options.socket_receive_timeout_secs", 2);
    }

    // A job of the agent road with its pre-processing done.
    BuildJobPtr agentJob()
    {
        // /Foobj/ sends the object to project/obj, which is what object() names. The toolchain
        // tuple is the one the BuildEnvironmentGet request uses below.
        BuildJobPtr created = builder->createBuildJob(
            BuildJob::PRE_PROCESS_AND_COMPILE, "a.cpp", {"/c", "/Foobj/"}, project,
            {"VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0"}, "");
        // Registering the job with the builder lets a test drop it with builder->clearBuildJobs()
        // before its next case.
        builder->addBuildJob(created);
        return created;
    }
    // The compile item is the one after the pre-processing item. The static cast relies on that
    // item being a BuildJobItemMSVSCPP for this job type.
    static BuildJobItemPtr preProcessing(const BuildJobPtr& job) { return job->getBuildJobItems().front(); }
    static std::shared_ptr<BuildJobItemMSVSCPP> compile(const BuildJobPtr& job)
    {
        return std::static_pointer_cast<BuildJobItemMSVSCPP>(preProcessing(job)->getNextBuildJobItem());
    }
    // The agent's report that the job's compile runs.
    static std::string runningReport(const BuildJobPtr& job)
    {
        // Sent on the job's own connection while the worker waits, so that the compile looks still
        // running. It uses the job's and the compile item's uuids, so it names this very job.
        return Messages::MsgBuildJobProgress(job->getUuid(), compile(job)->getUuid(), Running, "", "")
            .toString();
    }
    // The job as its pre-processing task leaves it: pre-processed, with its
    // own connection to the peer, and the agent's object in the work directory.
    BuildJobPtr preProcessedJob(const ScriptedHookPeer& peer)
    {
        // The job reaches the worker as if its task had run: pre-processing marked Succeeded
        // without any compile, and a connection of its own.
        BuildJobPtr job = agentJob();
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Succeeded);
        auto socket = std::make_shared<Utils::MsgStreamSocket>();
        // EXPECT rather than ASSERT: a failed connect is recorded, and the job is still returned,
        // with a socket that never connected.
        EXPECT_TRUE(client.connectJobSocket(*socket, "127.0.0.1", peer.port()));
        job->setJobConnection(socket);
        // The worker copies this file to object() when the agent reports success. The
        // symbolic-link test replaces it with a link.
        Quarn::TestSupport::writeTextFile(compile(job)->getOutputFileNamePath(), "THE AGENT'S OBJECT");
        return job;
    }
    std::string object() const { return project + "/obj/a.obj"; }

    // Shared by the tests that need no bound of their own. The tests that set
    // KEY_NO_PROGRESS_TIMEOUT build a client named bounded after setting it, because client was
    // built before.
    Hook::AgentClient client;
};

// An agent that answers ClusterInfo and nothing else.
std::optional<std::string> answersClusterInfoOnly(const std::string& name, const std::string&)
{
    // Every other message, BuildJobWaitForResult included, gets no answer from this handler. A
    // worker waiting on such an agent gets no result.
    if (name != Names::ClusterInfo)
        return std::nullopt;
    // A default SchedulerInfo, so caching takes whatever default it has; only the pre-processing
    // test sets it.
    return Messages::MsgClusterInfoResponse(SchedulerInfo()).toString();
}
} // namespace

TEST_F(AgentBranchTest, WorkerTakesTheAgentsAnswersAsTheyAre)
{
    // One script for the agent, with the outcome it must lead to. waits and submits count the
    // messages the peer received, and attempts is the compile item's count. The job comes in
    // already pre-processed, so every BuildJobSubmit counted here is one the worker sent again.
    struct Case
    {
        const char* name;
        // The answers to BuildJobWaitForResult, one per request; the last repeats.
        std::vector<std::pair<int, std::string>> results;
        bool notAResult;
        BuildStatus status;
        unsigned waits, submits, attempts;
        std::string echoed;
        // A compile that fails through the agent is compiled here from the
        // source, whose outcome counts: 0 no compile here, 1 it succeeds, 2 it fails.
        int here = 0;
    };
    // For example, "C1083 once, then the object" runs like this. The first wait gets exit 2 with
    // the C1083, so the worker submits once more and waits a second time, which gets exit 0. That
    // gives 2 waits, 1 submit and 2 attempts, and only the source's name is echoed. With C1083
    // every time, the worker stops after its third attempt.
    const std::vector<Case> cases{
        {"C1083 once, then the object",
         {{2, PERMISSION_DENIED}, {0, "a.cpp.i"}},
         false,
         Succeeded,
         2,
         1,
         2,
         "a.cpp\r\n"},
        {"C1083 three times",
         {{2, PERMISSION_DENIED}},
         false,
         Failed,
         3,
         2,
         3,
         "a.cpp\r\nfatal error C1083: Cannot open source file: 'a.cpp': Permission denied\r\n"},
        {"an answer that is not a result",
         {},
         true,
         Failed,
         3,
         0,
         0,
         "a.cpp : fatal error QUARN0001: the Agent could not build it (the Agent gave no result)\r\n"},
        {"a compile error only of the agents' form",
         {{2, "a.cpp.i\r\na.cpp(1): error C2065: 'x': undeclared identifier"}},
         false,
         Succeeded,
         1,
         0,
         1,
         "a.cpp\r\n",
         1},
        {"a compile error of the source",
         {{2, "a.cpp.i\r\na.cpp(1): error C2065: 'x': undeclared identifier"}},
         false,
         Failed,
         1,
         0,
         1,
         "a.cpp\r\na.cpp(1): error C2065: 'x': undeclared identifier\r\n",
         2},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        // The captured output is cleared for each case, because echoed is compared whole.
        output.str("");
        // Shared with the peer's handler across threads, and counts the wait requests answered so
        // far.
        std::atomic<size_t> answered{0};
        ScriptedHookPeer agent(
            [&](const std::string& name, const std::string& text) -> std::optional<std::string>
            {
                // An accepted submission: the default response, with no status set.
                if (name == Names::BuildJobSubmit)
                    return Messages::MsgBuildJobSubmitResponse().toString();
                if (name != Names::BuildJobWaitForResult)
                    return std::nullopt;
                // A message of the wrong kind answers the wait. The worker must treat it as no
                // result: 3 waits, no submits and no attempts.
                if (each.notAResult)
                    return Messages::MsgBuildJobSubmitResponse().toString();
                // Picks the answer for this wait and repeats the last one once the list runs out.
                // With two results the answers go 0, 1, 1 and so on. Only cases with a non-empty
                // list get here, because the notAResult case returns above.
                const size_t index = std::min(answered++, each.results.size() - 1);
                return resultFor(text, each.results[index].first, each.results[index].second);
            });
        const BuildJobPtr job = preProcessedJob(agent);
        fake.reset();
        // The fake compiles the source with the same C2065 and exit 2 and writes no outputs, so
        // the local compile fails too.
        if (each.here == 2)
            fake.print("a.cpp(1): error C2065: 'x': undeclared identifier").exitWith(2).omitOutputs();
        // The local compiles are counted from here, so only the runs the worker causes are
        // compared.
        const int runsBefore = fake.runs();

        // Runs synchronously on the test thread; no pool is involved.
        SubmitJobRunnable(true, job, environment).run();

        EXPECT_EQ(compile(job)->getBuildStatus(), each.status);
        EXPECT_EQ(agent.count(Names::BuildJobWaitForResult), each.waits);
        EXPECT_EQ(agent.count(Names::BuildJobSubmit), each.submits);
        EXPECT_EQ(compile(job)->getBuildAttempts(), each.attempts);
        // Echoed once, under the source's own name.
        EXPECT_EQ(output.str(), each.echoed);
        // An object exists exactly when the job succeeded. It is removed so the next case starts
        // without one.
        EXPECT_EQ(Poco::File(object()).exists(), each.status == Succeeded);
        if (Poco::File(object()).exists())
            Poco::File(object()).remove();
        EXPECT_EQ(fake.runs() - runsBefore, each.here == 0 ? 0 : 1)
            << "only a failure through the agent is compiled here";
    }
}

// A symbolic link in the work directory, planted where the agent's object should be, points at a
// file the build must not read. The copy has to refuse it, and the job fails with the copy error
// and ELOOP's text in the notice.
TEST_F(AgentBranchTest, ObjectThatIsALinkInTheWorkDirectoryIsNeverFollowed)
{
    ScriptedHookPeer agent(
        [](const std::string& name, const std::string& text) -> std::optional<std::string>
        {
            if (name != Names::BuildJobWaitForResult)
                return std::nullopt;
            return resultFor(text, 0, "a.cpp.i");
        });
    const BuildJobPtr job = preProcessedJob(agent);
    tree.write("secret", "NOT FOR THE BUILDING USER");
    const std::string planted = compile(job)->getOutputFileNamePath();
    // The link takes the path of the object written by preProcessedJob, so that file goes first.
    Poco::File(planted).remove();
    Poco::File(tree.path("secret")).linkTo(planted, Poco::File::LINK_SYMBOLIC);

    SubmitJobRunnable(true, job, environment).run();

    EXPECT_EQ(compile(job)->getBuildStatus(), Failed);
    EXPECT_FALSE(Poco::File(object()).exists());
    EXPECT_NE(
        output.str().find("a.cpp : fatal error QUARN0001: the Agent could not build it (the object could "
                          "not be copied from '" +
                          planted + "' to '" + object() + "' (" + std::strerror(ELOOP) + "))"),
        std::string::npos)
        << output.str();
}

TEST_F(AgentBranchTest, CancellationWhileTheWorkerWaitsEndsItWithoutAWord)
{
    // A peer with no handler answers nothing, so the worker blocks in its wait.
    ScriptedHookPeer silent;
    const BuildJobPtr job = preProcessedJob(silent);
    BuildJobMap jobs;
    addBuildJobToMap(jobs, job);
    std::thread worker([&] { SubmitJobRunnable(true, job, environment).run(); });
    // Cancels only once the wait request has arrived. That way the cancellation hits the wait, not
    // the submission.
    ASSERT_TRUE(silent.waitForCount(Names::BuildJobWaitForResult, 1));

    // The jobs are marked cancelled before their sockets close. The expectations below need the
    // worker, woken by the closed socket, to end Cancelled, print nothing and compile nothing.
    AgentClient::cancelBuildJobs(jobs);
    AgentClient::closeBuildJobSockets(jobs);
    worker.join();

    EXPECT_EQ(compile(job)->getBuildStatus(), Cancelled);
    EXPECT_EQ(output.str(), "");
    EXPECT_EQ(fake.runs(), 0);
    clearBuildJobMap(jobs);
}

TEST_F(AgentBranchTest, AgentLostWhileTheWorkerWaitsLeavesTheSourceToTheHook)
{
    ScriptedHookPeer agent(answersClusterInfoOnly);
    // The client's own connection is what lets the test check, after the agent is gone, that the
    // client counts it as lost.
    client.setAgentAddress("127.0.0.1", agent.port());
    ASSERT_TRUE(client.connect());
    const BuildJobPtr job = preProcessedJob(agent);
    std::thread worker([&] { SubmitJobRunnable(true, job, environment).run(); });
    ASSERT_TRUE(agent.waitForCount(Names::BuildJobWaitForResult, 1));

    // The agent is gone: every connection breaks.
    agent.closeConnections();
    worker.join();

    EXPECT_TRUE(client.isAgentLost());
    // Compiled here once, and it counts as the first attempt, not a failed one: one attempt and no
    // ATTEMPT_FAILED line.
    EXPECT_EQ(fake.runs(), 1);
    EXPECT_EQ(compile(job)->getBuildStatus(), Succeeded);
    EXPECT_EQ(compile(job)->getBuildAttempts(), 1u);
    EXPECT_TRUE(Poco::File(object()).exists());
    EXPECT_EQ(output.str(), "a.cpp\r\n");
    EXPECT_EQ(log.count("The local Agent was lost. Proceeding to build 'a.cpp' without it"), 1u);
    EXPECT_EQ(log.count(Texts::ATTEMPT_FAILED), 0u);
}

TEST_F(AgentBranchTest, JobWhoseOwnConnectionFailedWhileTheAgentAnswersIsCompiledHere)
{
    ScriptedHookPeer agent(answersClusterInfoOnly);
    client.setAgentAddress("127.0.0.1", agent.port());
    ASSERT_TRUE(client.connect());
    // Its pre-processing task could not connect: no connection, nothing pre-processed.
    const BuildJobPtr job = agentJob();

    SubmitJobRunnable(true, job, environment).run();

    EXPECT_FALSE(client.isAgentLost());
    EXPECT_EQ(compile(job)->getBuildStatus(), Succeeded);
    EXPECT_EQ(output.str(), "a.cpp\r\n");
    EXPECT_EQ(
        log.count("The connection to the local Agent for 'a.cpp' was lost. Proceeding to build it without "
                  "the Agent"),
        1u);
    EXPECT_EQ(log.count(Texts::ATTEMPT_FAILED), 0u);
    EXPECT_EQ(fake.runs(), 1);
}

// A job the agent refuses (one of a session folder that is not this user's,
// say) is compiled here, and the run's notice gives the agent's reason.
TEST_F(AgentBranchTest, ASubmissionTheAgentRefusedIsCompiledHereWithTheAgentsReasonShown)
{
    const std::string refusal =
        "Build Job 'a.cpp' from the hook of account 1000 refused : its session folder "
        "'/work/x' is no folder (not a link) of that account";
    ScriptedHookPeer agent(
        [&refusal](const std::string& name, const std::string&) -> std::optional<std::string>
        {
            if (name == Names::BuildJobSubmit)
            {
                Messages::MsgBuildJobSubmitResponse response;
                // Status 1 with a reason. The reason is expected word for word in the hook's
                // notice below.
                response.setStatus(1, refusal);
                return response.toString();
            }
            return answersClusterInfoOnly(name, std::string());
        });
    client.setAgentAddress("127.0.0.1", agent.port());
    ASSERT_TRUE(client.connect());
    const BuildJobPtr job = agentJob();
    // The task signals this event when it ends. An auto-reset event lets a single wait consume it.
    job->setJobEvent(std::make_shared<Poco::Event>(Poco::Event::EVENT_AUTORESET));
    Poco::AutoPtr<BuildPreProcTask> task(
        new BuildPreProcTask(true, "127.0.0.1", agent.port(), environment, job));
    // Run synchronously: the refused submission leaves the job with no connection. The worker then
    // compiles here and sends no BuildJobWaitForResult.
    task->runTask();

    SubmitJobRunnable(true, job, environment).run();

    EXPECT_EQ(compile(job)->getBuildStatus(), Succeeded);
    EXPECT_EQ(agent.count(Names::BuildJobWaitForResult), 0u);
    // CLUSTER_FAILED_HERE is formatted with the source's name and the agent's refusal.
    EXPECT_EQ(log.count(Poco::format(std::string(Texts::CLUSTER_FAILED_HERE), std::string("a.cpp"), refusal)),
              1u);
}

TEST_F(AgentBranchTest, AgentThatAnswersButGivesNoJobAResultLeavesTheSourceToTheHookAfterTheBound)
{
    // Set before bounded is built, so bounded is built with a no-progress bound of 2 s.
    config->setInt(Texts::KEY_NO_PROGRESS_TIMEOUT, 2);
    Hook::AgentClient bounded(*config, Utils::InstallPaths());
    ScriptedHookPeer agent(answersClusterInfoOnly);
    bounded.setAgentAddress("127.0.0.1", agent.port());
    ASSERT_TRUE(bounded.connect());
    // Starts the no-progress clock. No result arrives afterwards, so the bound runs out about 2 s
    // later.
    bounded.noteProgress();
    const BuildJobPtr job = preProcessedJob(agent);
    Poco::Stopwatch watch;
    watch.start();

    SubmitJobRunnable(true, job, environment).run();

    // The wait must have lasted at least the bound; Poco's resolution is one second in
    // microseconds.
    EXPECT_GE(watch.elapsed(), 2 * Poco::Timestamp::resolution()) << "not before the bound";
    EXPECT_TRUE(bounded.checkAgent()) << "the agent answers all along";
    EXPECT_FALSE(bounded.isAgentLost());
    // A single wait request: after the bound the worker compiles here and does not ask again.
    EXPECT_EQ(agent.count(Names::BuildJobWaitForResult), 1u);
    EXPECT_EQ(fake.runs(), 1);
    EXPECT_EQ(compile(job)->getBuildStatus(), Succeeded);
    EXPECT_TRUE(Poco::File(object()).exists());
    EXPECT_EQ(output.str(), "a.cpp\r\n");
    EXPECT_EQ(log.count("The local Agent answers but gave no job of the build a result while 'a.cpp' "
                        "waited. Proceeding to build it without the Agent"),
              1u);
    EXPECT_EQ(log.count(Texts::ATTEMPT_FAILED), 0u);
}

TEST_F(AgentBranchTest, JobWaitsPastTheBoundWhileOtherJobsOfTheRunGetResults)
{
    config->setInt(Texts::KEY_NO_PROGRESS_TIMEOUT, 3);
    Hook::AgentClient bounded(*config, Utils::InstallPaths());
    // Holds the agent's answer back until the main thread has kept up progress long enough. It is
    // atomic because the peer's handler polls it from another thread.
    std::atomic<bool> release{false};
    ScriptedHookPeer agent(
        [&](const std::string& name, const std::string& text) -> std::optional<std::string>
        {
            if (name != Names::BuildJobWaitForResult)
                return answersClusterInfoOnly(name, text);
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return resultFor(text, 0, "a.cpp.i");
        });
    bounded.noteProgress();
    const BuildJobPtr job = preProcessedJob(agent);
    std::thread worker([&] { SubmitJobRunnable(true, job, environment).run(); });
    ASSERT_TRUE(agent.waitForCount(Names::BuildJobWaitForResult, 1));
    // Other jobs of the run get their results for three times the bound.
    Poco::Stopwatch watch;
    watch.start();
    // Progress every 100 ms for 9 s, three times the 3 s bound. Each note restarts the no-progress
    // clock, so the waiting job must not give up.
    while (watch.elapsed() < 9 * Poco::Timestamp::resolution())
    {
        bounded.noteProgress();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    release = true;
    worker.join();

    EXPECT_EQ(compile(job)->getBuildStatus(), Succeeded);
    // The held-back result, once released, is the one taken; the fake never runs.
    EXPECT_EQ(fake.runs(), 0) << "the agent's result counts";
    EXPECT_EQ(output.str(), "a.cpp\r\n");
    EXPECT_EQ(log.count("gave no job of the build a result"), 0u);
}

// The agent reports every tenth of a second that the job's compile still runs,
// for twice the bound, while no job of the run gets a result: the hook waits
// for the compile and takes its result, and compiles nothing itself.
TEST_F(AgentBranchTest, JobWaitsPastTheBoundWhileTheAgentReportsItsCompileRunning)
{
    config->setInt(Texts::KEY_NO_PROGRESS_TIMEOUT, 3);
    Hook::AgentClient bounded(*config, Utils::InstallPaths());
    std::atomic<bool> release{false};
    ScriptedHookPeer agent(
        [&](const std::string& name, const std::string& text) -> std::optional<std::string>
        {
            if (name != Names::BuildJobWaitForResult)
                return answersClusterInfoOnly(name, text);
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return resultFor(text, 0, "a.cpp.i");
        });
    bounded.noteProgress();
    const BuildJobPtr job = preProcessedJob(agent);
    std::thread worker([&] { SubmitJobRunnable(true, job, environment).run(); });
    ASSERT_TRUE(agent.waitForCount(Names::BuildJobWaitForResult, 1));
    const std::string running = runningReport(job);
    Poco::Stopwatch watch;
    watch.start();
    // 6 s of running reports, twice the 3 s bound, while the handler holds back the result.
    while (watch.elapsed() < 6 * Poco::Timestamp::resolution())
    {
        // A failed send means the hook closed the job's connection, so it gave up on the agent;
        // the loop stops there.
        if (!agent.sendOn(Names::BuildJobWaitForResult, running))
        {
            ADD_FAILURE() << "the hook left its job's connection";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    release = true;
    worker.join();

    EXPECT_EQ(compile(job)->getBuildStatus(), Succeeded);
    EXPECT_EQ(fake.runs(), 0) << "the agent's result counts";
    EXPECT_EQ(output.str(), "a.cpp\r\n");
    EXPECT_EQ(log.count("gave no job of the build a result"), 0u);
}

// The agent's last running report and the job's result reach the hook in one
// read (a cache hit answers at once): the hook takes the result it already
// holds, rather than waiting on the connection for more until its bound.
TEST_F(AgentBranchTest, AResultThatCameInOneReadWithARunningReportIsTakenAtOnce)
{
    config->setInt(Texts::KEY_NO_PROGRESS_TIMEOUT, 3);
    Hook::AgentClient bounded(*config, Utils::InstallPaths());
    ScriptedHookPeer agent(
        [&](const std::string& name, const std::string& text) -> std::optional<std::string>
        {
            if (name != Names::BuildJobWaitForResult)
                return answersClusterInfoOnly(name, text);
            // The handler leaves the wait unanswered; the test sends the answer itself below.
            return std::nullopt;
        });
    bounded.noteProgress();
    const BuildJobPtr job = preProcessedJob(agent);
    std::thread worker([&] { SubmitJobRunnable(true, job, environment).run(); });
    ASSERT_TRUE(agent.waitForCount(Names::BuildJobWaitForResult, 1));
    const std::string running = runningReport(job);
    // Built from the wait request the peer actually received, so the job and item uuids match what
    // the worker waits for.
    const std::string result = resultFor(agent.texts(Names::BuildJobWaitForResult).front(), 0, "a.cpp.i");
    // The two messages go out together, so the hook can read both at once. The worker must take
    // the result already in hand and end well before the 3 s bound.
    EXPECT_TRUE(agent.sendTogetherOn(Names::BuildJobWaitForResult, {running, result}));
    worker.join();

    EXPECT_EQ(compile(job)->getBuildStatus(), Succeeded);
    EXPECT_EQ(fake.runs(), 0) << "the agent's result counts";
    EXPECT_EQ(output.str(), "a.cpp\r\n");
}

TEST_F(AgentBranchTest, PreProcessingTaskReportsWhatHappenedToTheAgent)
{
    // What BuildPreProcTask alone must leave behind: the pre-processing status, the submissions
    // and progress reports the agent got, whether those reports carry the hash keys, and whether
    // the job keeps a connection.
    struct Case
    {
        const char* name;
        bool caching;
        bool failing;
        bool cancelledBeforeItRuns;
        bool submitRefused;
        BuildStatus status;
        size_t submits, progresses;
        bool keys;
        // Whether the job keeps its connection for its worker.
        bool connection;
    };
    // Caching off or a failed pre-processing sends reports without keys. A task cancelled before
    // it runs stays Pending and sends nothing. A refused submission stays Pending and sends no
    // progress report, and its job keeps no connection.
    const std::vector<Case> cases{
        {"pre-processed with caching on", true, false, false, false, Succeeded, 1, 1, true, true},
        {"pre-processed with caching off", false, false, false, false, Succeeded, 1, 1, false, true},
        {"a pre-processing that fails", true, true, false, false, Failed, 1, 1, false, true},
        {"cancelled before it runs", true, false, true, false, Pending, 0, 0, false, false},
        // The worker compiles the source here at once, waiting for no result.
        {"a submission the agent refuses", true, false, false, true, Pending, 1, 0, false, false},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        fake.reset();
        // The fake fails the pre-processing with exit 2, so the task reports Failed.
        if (each.failing)
            fake.print("a.cpp(1): fatal error C1034: missing.h: no include path set").exitWith(2);
        ScriptedHookPeer agent(
            [&each](const std::string& name, const std::string&) -> std::optional<std::string>
            {
                if (name == Names::BuildJobSubmit)
                {
                    Messages::MsgBuildJobSubmitResponse response;
                    if (each.submitRefused)
                        response.setStatus(1, "refused");
                    return response.toString();
                }
                if (name != Names::ClusterInfo)
                    return std::nullopt;
                SchedulerInfo info;
                info.setCachingEnabled(each.caching);
                return Messages::MsgClusterInfoResponse(info).toString();
            });
        client.setAgentAddress("127.0.0.1", agent.port());
        ASSERT_TRUE(client.connect());
        // Fetched before the task runs. This ClusterInfo answer is the only place the case's
        // caching setting enters the test.
        ASSERT_TRUE(client.getClusterInfo());
        const BuildJobPtr job = agentJob();
        job->setJobEvent(std::make_shared<Poco::Event>(Poco::Event::EVENT_AUTORESET));
        Poco::AutoPtr<BuildPreProcTask> task(
            new BuildPreProcTask(true, "127.0.0.1", agent.port(), environment, job));
        if (each.cancelledBeforeItRuns)
            task->cancel();

        task->runTask();

        // The worker's wait always ends.
        EXPECT_TRUE(job->getJobEvent()->tryWait(0));
        EXPECT_EQ(preProcessing(job)->getBuildStatus(), each.status);
        EXPECT_EQ(agent.count(Names::BuildJobSubmit), each.submits);
        EXPECT_EQ(job->getJobConnection() != nullptr, each.connection);
        // Progress reports may arrive after runTask returns, so the count is waited for rather
        // than read at once.
        ASSERT_TRUE(agent.waitForCount(Names::BuildJobProgress, each.progresses, 30));
        const std::vector<std::string> progresses = agent.texts(Names::BuildJobProgress);
        ASSERT_EQ(progresses.size(), each.progresses);
        if (!progresses.empty())
        {
            auto progress = Messages::MsgCreator::createAs<Messages::MsgBuildJobProgress>(progresses.front());
            ASSERT_TRUE(progress);
            EXPECT_EQ(progress->getBuildStatus(), static_cast<int>(each.status));
            // Each key is a 40-character hash when sent, and empty otherwise.
            EXPECT_EQ(progress->getClExeArgsHash().size(), each.keys ? 40u : 0u);
            EXPECT_EQ(progress->getPreProcFileHash().size(), each.keys ? 40u : 0u);
        }
        // Drops the connection and the builder's jobs, so the next case starts clean.
        job->setJobConnection(nullptr);
        builder->clearBuildJobs();
    }
}

TEST_F(AgentBranchTest, RequestsToAnAgentSilentAfterItsHandshakeEndWithinTheBound)
{
    using Request = std::function<bool(AgentClient&, Utils::MsgStreamSocket&)>;
    // The three client requests go over the client's own connection; BuildJobSubmit goes over the
    // job socket.
    const std::vector<std::pair<const char*, Request>> requests{
        {"BuildEnvironmentGet",
         [](AgentClient& c, Utils::MsgStreamSocket&) {
             return c.getBuildEnvironment(
                 {"VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0"});
         }},
        {"ClusterInfo", [](AgentClient& c, Utils::MsgStreamSocket&) { return c.getClusterInfo(); }},
        {"the liveness check", [](AgentClient& c, Utils::MsgStreamSocket&) { return c.checkAgent(); }},
        {"BuildJobSubmit", [this](AgentClient& c, Utils::MsgStreamSocket& socket)
         { return c.submitBuildJob(socket, agentJob()); }},
    };
    for (const auto& [name, request] : requests)
    {
        SCOPED_TRACE(name);
        // Cleared for each request, so the check below sees only this request's line.
        log.clear();
        ScriptedHookPeer silent;
        // A new client for each request, built with the 2 s receive time-out the fixture set.
        AgentClient fresh(*config, Utils::InstallPaths());
        fresh.setAgentAddress("127.0.0.1", silent.port());
        ASSERT_TRUE(fresh.connect());
        Utils::MsgStreamSocket jobSocket;
        // Used only by BuildJobSubmit; the other requests ignore it.
        ASSERT_TRUE(fresh.connectJobSocket(jobSocket, "127.0.0.1", silent.port()));
        Poco::Stopwatch stopwatch;
        stopwatch.start();

        EXPECT_FALSE(request(fresh, jobSocket));

        // The bound is the configured 2 s; far below the test's own limit on a loaded machine.
        EXPECT_LT(stopwatch.elapsedSeconds(), 60);
        EXPECT_TRUE(log.contains("Request to Agent gave no answer within 2.000 secs")) << name;
    }
}

TEST_F(AgentBranchTest, ASocketTimeOutThatEndsTheWaitFirstIsReportedAsTheAgentsSilence)
{
    // The configured receive time-out and the bound are equal (2 s), so either
    // may end the wait; here the socket's own ends it, well before the bound.
    ScriptedHookPeer silent;
    Utils::MsgStreamSocket socket;
    ASSERT_TRUE(client.connectJobSocket(socket, "127.0.0.1", silent.port()));
    // 0 s plus 200000 µs, a receive time-out of 0.2 s.
    socket.getSocket()->setReceiveTimeout(Poco::Timespan(0, 200000));
    std::string reply;

    // A 600 s bound. The socket's 0.2 s time-out ends the wait first, yet the notice still names
    // the 600 s bound, as the log check shows.
    EXPECT_FALSE(AgentClient::exchangeWithin(socket, Messages::MsgClusterInfo().toString(), reply,
                                             Poco::Timespan(600, 0)));

    EXPECT_TRUE(log.contains("Request to Agent gave no answer within 600.000 secs"));
}

TEST_F(AgentBranchTest, PoolCapacitiesAreAtLeastOneWhateverTheSlotsOrTheSettings)
{
    struct Case
    {
        unsigned slots;
        const char* minSetting;
        const char* maxSetting;
        int min, max;
    };
    // Traced: no settings give the slot count, with 0 slots raised to 1. Both set to "0", or
    // negative, give 1 and 1. A min of 9 above a max of 3 gives 3 and 3. With 0 slots, settings of
    // 2 and 6 stand as given.
    const std::vector<Case> cases{
        {0, nullptr, nullptr, 1, 1}, {4, nullptr, nullptr, 4, 4}, {4, "0", "0", 1, 1},
        {4, "-5", "-2", 1, 1},       {4, "9", "3", 3, 3},         {0, "2", "6", 2, 6},
    };
    for (const Case& each : cases)
    {
        // The whole section is removed, so settings from the case before do not carry over.
        config->remove("pre_processing_thread_pool");
        if (each.minSetting)
            config->setString("pre_processing_thread_pool.min_capacity", each.minSetting);
        if (each.maxSetting)
            config->setString("pre_processing_thread_pool.max_capacity", each.maxSetting);
        int min = 0;
        int max = 0;
        auto pool = AgentClient::createPreProcessingThreadPool(*config, 8, true, each.slots, min, max);
        EXPECT_EQ(min, each.min) << each.slots;
        EXPECT_EQ(max, each.max) << each.slots;
        // A spare thread for each place: the next source starts while the
        // thread of the task before it is on its way back.
        EXPECT_EQ(pool->capacity(), 2 * each.max) << each.slots;
    }
    // The submission pool keeps the same floor: a max setting of 0 with no slots still gives a max
    // of 1, and a min no larger than it.
    config->setString("build_job_submission_thread_pool.max_capacity", "0");
    int min = 0;
    int max = 0;
    auto pool = AgentClient::createJobSubmissionThreadPool(*config, 8, true, 0, min, max);
    EXPECT_EQ(max, 1);
    EXPECT_LE(min, max);
}
