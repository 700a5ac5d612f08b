// A job of this agent given to another agent by hand, as the scheduler would: a
// second real agent (Builder and network server over real TCP) or a scripted
// one builds it, and the result, the object and the cache entry come back.

#include "AgentPeerFixture.h"

#include "agent/AgentTexts.h"
#include "agent/BuilderTaskRemote.h"
#include "support/ItemStates.h"
#include "support/SilentAgent.h"
#include "utils/CacheObjectDigest.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Socket.h"
#include "utils/SocketConstants.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Messages;
using TestSupport::SilentAgent;
using Utils::Build::ScheduledToRemoteAgent;

namespace
{
// The fixture's agent is the remote one ("agent-host", kAgentUuid); the
// initiating agent is a second Builder over its own work directory with the
// other agent's identity and a cluster that is online.
class BuilderTaskRemoteTest : public AgentPeerFixture
{
protected:
    ~BuilderTaskRemoteTest() override { initiating.reset(); }

    void startInitiating(const std::string& uuid = kOtherAgentUuid)
    {
        initiatingUuid = uuid;
        initiatingConfig->setString("cluster_secret_key", kSecret);
        initiatingConfig->setString("builder.temporary_work_path", initiatingWork());
        initiatingConfig->setString("builder.build_environments[@pre_load_on_startup]", "none");
        initiatingConfig->setInt("number_of_build_slots", 2);
        initiatingConfig->setInt("builder.timer_intervals.start_interval_milliseconds", 3600000);
        Agent::BuilderContext context;
        context.thisAgent = [uuid] { return Utils::AgentIdentifier("other-host", "127.0.0.1", 5599, uuid); };
        context.schedulerInfo = []
        {
            Utils::Build::SchedulerInfo info;
            info.setOnline(true);
            return info;
        };
        context.applicationDirectory = TestSupport::toolchainBinDirectory(tree);
        context.logDirectory = tree.path("var/opt/Quarn/logs");
        context.workTempDirectory = initiatingWork();
        initiating = std::make_unique<Agent::Builder>(*initiatingConfig, context);
    }
    std::string initiatingWork() const { return tree.path("initiating/work-temp"); }

    struct SlowLinkHandOver
    {
        BuildJobPtr job;
        std::unique_ptr<MsgBuildJobResult> result;
        bool inputWhole = false; // the other agent received the whole input
    };
    // A job whose input of `inputBytes` goes to a scripted agent over a link
    // that takes a 64 KiB chunk every tenth of a second, each exchange bound to
    // a second; with a `compileRate`, this agent has built inputs at that many
    // bytes per second before. With `slotsBusy`, every slot of this agent is
    // held by another job until the send ended or was given up.
    SlowLinkHandOver handOverOverASlowLink(Poco::UInt64 inputBytes, double compileRate, bool slotsBusy);

    // The initiating agent's hook job, pre-processed, its compile item given to
    // the agent at the port.
    BuildJobPtr remoteJob(const std::string& seed, unsigned port, const std::string& source = "a.cpp")
    {
        auto job = std::make_shared<BuildJob>(
            kSession, BuildJob::PRE_PROCESS_AND_COMPILE, source,
            std::vector<std::string>{"/c", "/nologo", "/EHsc", "/Fo\"x64\\Debug\\\\\""}, project,
            initiatingWork(), "VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0", "");
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Utils::Build::Succeeded);
        auto compile = compileItem(job);
        compile->setClExeArgsHash(hash("args " + seed));
        compile->setPreProcFileHash(hash("file " + seed));
        compile->setSchedulingStatus(ScheduledToRemoteAgent);
        tree.write(compile->getInputFileNamePath().substr(tree.root().size() + 1), kSource);
        job->setAssignedAgent(Utils::AgentIdentifier("agent-host", "127.0.0.1", port, kAgentUuid));
        return job;
    }
    // Enters the job into the initiating agent, which dispatches it at once.
    // As the hook's submission does, the job names this agent as its initiating agent.
    void enqueue(const BuildJobPtr& job)
    {
        job->setInitiatingAgent(Utils::AgentIdentifier("other-host", "127.0.0.1", 5599, initiatingUuid));
        ASSERT_TRUE(initiating->enqueueBuildJob(job, {1, true}));
    }

    bool isHandedBack(const BuildJobPtr& job)
    {
        auto compile = compileItem(job);
        return compile->getSchedulingStatus() == Utils::Build::Unscheduled &&
               compile->getBuildStatus() == Utils::Build::Pending && job->getAssignedAgent().getKey().empty();
    }
    static int countLines(TestSupport::LogCapture& capture, const std::string& text)
    {
        int count = 0;
        for (const std::string& line : capture.lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    static unsigned unusedPort()
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        return socket.address().port();
    }

    Poco::AutoPtr<Poco::Util::MapConfiguration> initiatingConfig{new Poco::Util::MapConfiguration};
    std::unique_ptr<Agent::Builder> initiating;
    std::string initiatingUuid;
};

// One accepted connection served by a script, on its own thread: the port is
// known from construction on, the script starts with `serve`.
class ScriptedRemoteAgent
{
public:
    using Script = std::function<void(Utils::MsgStreamSocket&)>;
    ScriptedRemoteAgent() : server(Poco::Net::SocketAddress("127.0.0.1", 0)) {}
    // A script still waiting for its connection is woken.
    ~ScriptedRemoteAgent()
    {
        ::shutdown(server.impl()->sockfd(), SHUT_RDWR);
        if (thread.joinable())
            thread.join();
    }
    void serve(Script script)
    {
        thread = std::thread(
            [this, script]
            {
                try
                {
                    Poco::Net::StreamSocket accepted = server.acceptConnection();
                    accepted.setReceiveTimeout(Poco::Timespan(60, 0));
                    Utils::MsgStreamSocket stream(&accepted);
                    std::string text;
                    stream.receiveMessage(text);
                    MsgConnectResponse welcome;
                    stream.sendMessage(welcome.toString());
                    script(stream);
                    Utils::closeSocket(accepted);
                }
                catch (...)
                {
                }
                done = true;
            });
    }
    unsigned port() const { return server.address().port(); }
    bool isDone() const { return done; }

    // Answers the cache check (miss), takes the input file and accepts the submission.
    static BuildJobPtr acceptJob(Utils::MsgStreamSocket& stream)
    {
        std::string text;
        stream.receiveMessage(text);
        stream.sendMessage(MsgBuildJobCacheCheckResponse().toString());
        stream.receiveMessage(text);
        auto input = MsgCreator::createAs<MsgBuildJobSendInputFile>(text);
        stream.discardBytes(input ? input->getInputFileSize() : 0);
        stream.receiveMessage(text);
        auto submitted = MsgCreator::createAs<MsgBuildJobSubmit>(text);
        stream.sendMessage(MsgBuildJobSubmitResponse().toString());
        stream.receiveMessage(text); // the wait
        return submitted ? submitted->getBuildJob() : nullptr;
    }
    static MsgBuildJobResult success(const BuildJobPtr& request, const std::string& argsHash,
                                     const std::string& fileHash, Poco::UInt64 size)
    {
        const BuildJobItemPtr item = request->getBuildJobItems().front();
        return MsgBuildJobResult(request->getUuid(), item->getUuid(), item->getName(), 0, "scripted output",
                                 0.5, false, Utils::AgentIdentifier(), fileHash, argsHash, size);
    }

    // The result of `bytes` announcing `digest`, then the bytes; waits for the
    // acknowledgement or the end of the connection.
    static void sendWithDigest(Utils::MsgStreamSocket& stream, MsgBuildJobResult result,
                               const std::string& bytes, const std::string& digest)
    {
        result.setOutputFileDigest(digest);
        stream.sendMessage(result.toString());
        if (!bytes.empty())
            stream.getSocket()->sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        std::string text;
        stream.receiveMessage(text);
    }
    static std::string digestText(const std::string& bytes)
    {
        TestSupport::TempTree scratch;
        Utils::CacheObjectDigest digest;
        EXPECT_TRUE(Utils::CacheObjectDigest::ofFile(scratch.write("object", bytes), digest));
        return digest.text();
    }

private:
    Poco::Net::ServerSocket server;
    std::atomic<bool> done{false};
    std::thread thread;
};

} // namespace

TEST_F(BuilderTaskRemoteTest, TheOtherAgentCompilesTheObjectComesBackAndARebuildIsItsCacheHit)
{
    startServer();
    startInitiating();
    const BuildJobPtr job = remoteJob("one", server->getPort());
    Tracker tracker(*initiating, job);
    enqueue(job);
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_FALSE(result->getCacheHit());
    auto compile = compileItem(job);
    EXPECT_EQ(compile->getBuildStatus(), Utils::Build::Succeeded);
    // The object lies at the compile item's output path in the initiating
    // agent's work directory; the hook copies it to "/Fo".
    EXPECT_EQ(compile->getOutputFileNamePath().rfind(initiatingWork(), 0), 0u);
    EXPECT_EQ(TestSupport::TempTree::read(compile->getOutputFileNamePath()).substr(0, 4), "\x7f"
                                                                                          "ELF");
    EXPECT_NE(cache->getEntry(compile->getClExeArgsHash(), compile->getPreProcFileHash(), kOtherAgentUuid),
              nullptr);
    EXPECT_NE(cache->getEntry(compile->getClExeArgsHash(), compile->getPreProcFileHash(), kAgentUuid),
              nullptr);
    EXPECT_EQ(countLines(log, "Receiving Build Job Input File"), 1);
    EXPECT_EQ(initiating->takeHandOverReports(), (Utils::Messages::HandOverReports{{kAgentUuid, true}}));
    tracker.join();
    // The other agent keeps nothing of a job it delivered: no input, no object,
    // no session folder.
    const std::string remoteSession = builder->getTemporaryWorkPath() + kSession;
    EXPECT_TRUE(waitFor([&] { return !Poco::File(remoteSession).exists(); })) << remoteSession;

    const BuildJobPtr rebuild = remoteJob("one", server->getPort());
    Tracker again(*initiating, rebuild);
    enqueue(rebuild);
    auto cached = again.result();
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->getExitStatus(), 0);
    EXPECT_TRUE(cached->getCacheHit());
    EXPECT_EQ(countLines(log, "Receiving Build Job Input File"), 1) << "no input file for a remote cache hit";
    EXPECT_EQ(TestSupport::TempTree::read(compileItem(rebuild)->getOutputFileNamePath()),
              TestSupport::TempTree::read(compile->getOutputFileNamePath()));
}

TEST_F(BuilderTaskRemoteTest, AFailedRemoteCompileIsDecidedByACompileHere)
{
    const struct
    {
        const char* name;
        int failingRuns; // the first runs fail, the later ones succeed
        Utils::Build::BuildStatus status;
        // How the hand-over counts for the scheduler's back-off: a failed
        // compile at once, then, when the other agent was right, a good one.
        bool handOverSucceeded;
    } cases[] = {
        {"an error in the source fails here too", 2, Utils::Build::Failed, true},
        {"the other machine's failure costs one more compile and counts against it", 1,
         Utils::Build::Succeeded, false},
    };
    startServer();
    startInitiating();
    int seed = 0;
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        TestSupport::FakeCompiler& compiler = installFakeCompiler();
        compiler.print("a.cpp(1): error C2065: 'x': undeclared identifier")
            .exitWith(2)
            .onlyForFirstRuns(entry.failingRuns);
        const BuildJobPtr job = remoteJob("decided " + std::to_string(++seed), server->getPort());
        Tracker tracker(*initiating, job);
        enqueue(job);
        auto result = tracker.result();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(compileItem(job)->getBuildStatus(), entry.status);
        EXPECT_EQ(result->getExitStatus(), entry.status == Utils::Build::Failed ? 2 : 0);
        EXPECT_EQ(result->getOutput().find("error C2065") != std::string::npos,
                  entry.status == Utils::Build::Failed);
        // Compiled there, then here: the result is this agent's own compile.
        ASSERT_EQ(compiler.runs(), 2);
        const std::vector<std::string> here = compiler.calls().back().arguments;
        EXPECT_TRUE(std::any_of(here.begin(), here.end(),
                                [this](const std::string& argument)
                                { return argument.find(initiatingWork()) != std::string::npos; }));
        EXPECT_EQ(compileItem(job)->getSchedulingStatus(), Utils::Build::ScheduledToLocalAgent);
        // The failed compile was reported at once; a good hand-over once the
        // compile here has failed too.
        Utils::Messages::HandOverReports expected{{kAgentUuid, false, false, true}};
        if (entry.handOverSucceeded)
            expected.push_back({kAgentUuid, true});
        Utils::Messages::HandOverReports reports;
        EXPECT_TRUE(waitFor(
            [&]
            {
                for (const auto& report : initiating->takeHandOverReports())
                    reports.push_back(report);
                return reports.size() >= expected.size();
            }));
        EXPECT_EQ(reports, expected);
    }
}

// The job comes back here, where its compile runs within this agent's own
// sandbox as well: it fails with the compiler's report, and the hook then
// compiles the source itself (as its developer).
TEST_F(BuilderTaskRemoteTest, ACompileThatEndsAtTheOtherAgentsSandboxComesBackAndStaysConfinedHere)
{
    // A file beside the work directories, which no agent's sandbox lets its
    // compile read; a pragma that no text check recognises opens it.
    const std::string planted = tree.write("planted/os-release", "NAME=planted\n");
    startServer();
    startInitiating();
    const BuildJobPtr job = remoteJob("given back", server->getPort());
    tree.write(compileItem(job)->getInputFileNamePath().substr(tree.root().size() + 1),
               "#define CAT(a, b) a##b\n#define STR(x) #x\n#define XSTR(x) STR(x)\n"
               "_Pragma(XSTR(GCC CAT(depend, ency) \"" +
                   planted + "\"))\n" + kSource);
    Tracker tracker(*initiating, job);
    enqueue(job);
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_NE(result->getOutput().find("Permission denied"), std::string::npos) << result->getOutput();
    EXPECT_EQ(compileItem(job)->getBuildStatus(), Utils::Build::Failed);
    EXPECT_FALSE(Poco::File(compileItem(job)->getOutputFileNamePath()).exists());
    // Each agent's log names the bound: the files a compile may read and write.
    EXPECT_GE(countLines(log, "its compile ended at a bound of this agent's sandbox, the files it may read "
                              "and write: its options may name files beyond its job's own"),
              1);
    EXPECT_EQ(countLines(log, "will not build"), 1);
    EXPECT_EQ(countLines(log,
                         "The compile of 'a.cpp' ended at a bound of this agent's sandbox, the files it may "
                         "read and write: its options may name files beyond its job's own (exit code 1). Its "
                         "hook builds the source itself"),
              1);
}

TEST_F(BuilderTaskRemoteTest, AFailedConversationHandsTheItemBackToTheScheduler)
{
    installFakeCompiler();
    startServer();
    const struct
    {
        const char* name;
        std::string initiatingUuid;
        bool listening;
    } cases[] = {
        {"nobody listens", kOtherAgentUuid, false},
        // The other agent refuses a job that names it as the initiating agent.
        {"the submission is refused", kAgentUuid, true},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        initiating.reset();
        startInitiating(entry.initiatingUuid);
        const BuildJobPtr job = remoteJob(entry.name, entry.listening ? server->getPort() : unusedPort());
        enqueue(job);
        EXPECT_TRUE(waitFor([&] { return isHandedBack(job); }));
        EXPECT_TRUE(waitFor([&] { return log.contains("Marking it for re-scheduling."); }));
        EXPECT_FALSE(Poco::File(compileItem(job)->getOutputFileNamePath()).exists());
    }
}

TEST_F(BuilderTaskRemoteTest, AJobTheOtherAgentRefusesIsBuiltHereAndGoesBackToTheSchedulerAsCancelledThere)
{
    installFakeCompiler();
    startServer();
    startInitiating();
    const BuildJobPtr job = remoteJob("refused", server->getPort());
    auto compile = compileItem(job);
    // Input the other agent refuses: it would read one of that agent's files.
    tree.write(compile->getInputFileNamePath().substr(tree.root().size() + 1),
               std::string("#include \"/etc/os-release\"\n") + kSource);
    enqueue(job);
    ASSERT_TRUE(waitFor([&] { return compile->getBuildStatus() == Utils::Build::Succeeded; }));
    EXPECT_EQ(compile->getSchedulingStatus(), Utils::Build::ScheduledToLocalAgent);
    EXPECT_TRUE(log.contains("Refusing input file"));

    // The scheduler keeps a slot of the other agent for the job until it hears
    // of it: the next status tells it that the job is cancelled there.
    Utils::Build::BuildJobMap forScheduling;
    Utils::Build::BuildJobMap forCancelling;
    Utils::Build::BuildQueueStats stats;
    initiating->collectJobsForScheduler(true, forScheduling, forCancelling, stats);
    ASSERT_EQ(forCancelling.size(), 1u);
    const BuildJobPtr given = forCancelling.begin()->second;
    EXPECT_EQ(given->getUuid(), job->getUuid());
    EXPECT_EQ(given->getAssignedAgent().getUuid(), kAgentUuid);
    ASSERT_EQ(given->getBuildJobItems().size(), 1u);
    EXPECT_EQ(given->getBuildJobItems().front()->getUuid(), compile->getUuid());
    EXPECT_EQ(given->getBuildJobItems().front()->getBuildStatus(), Utils::Build::Cancelling);
    EXPECT_EQ(compile->getBuildStatus(), Utils::Build::Succeeded) << "the job itself goes on here";
    EXPECT_TRUE(forScheduling.empty()) << "and is not offered again";

    // Once a status carried it, it is told no more.
    initiating->moveCancellingJobsToHistory(true, forCancelling);
    Utils::Build::BuildJobMap again;
    initiating->collectJobsForScheduler(true, forScheduling, again, stats);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(compile->getBuildStatus(), Utils::Build::Succeeded);
}

TEST_F(BuilderTaskRemoteTest, AJobGoesToOtherAgentsAtMostTwiceThenItsOwnAgentBuildsIt)
{
    installFakeCompiler();
    startInitiating();
    const unsigned port = unusedPort();
    const BuildJobPtr job = remoteJob("twice", port);
    auto compile = compileItem(job);
    enqueue(job);
    ASSERT_TRUE(waitFor([&] { return isHandedBack(job); }));
    const Utils::Messages::HandOverReports first = initiating->takeHandOverReports();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front().agentUuid, kAgentUuid);
    EXPECT_FALSE(first.front().succeeded);
    EXPECT_TRUE(first.front().unreachable) << "nobody listens: the scheduler leaves it out at once";

    // The scheduler gives it to the same agent again, as it would while it
    // knows no better: the second failure has this agent build it.
    job->setAssignedAgent(Utils::AgentIdentifier("agent-host", "127.0.0.1", port, kAgentUuid));
    compile->setSchedulingStatus(ScheduledToRemoteAgent);
    initiating->broadcastBuildJobsUpdated();
    ASSERT_TRUE(waitFor([&] { return compile->getBuildStatus() == Utils::Build::Succeeded; }));
    EXPECT_EQ(compile->getSchedulingStatus(), Utils::Build::ScheduledToLocalAgent);
    EXPECT_EQ(job->getAssignedAgent().getUuid(), kOtherAgentUuid);
    EXPECT_EQ(fake->runs(), 1) << "compiled here once";
    EXPECT_EQ(initiating->takeHandOverReports(),
              (Utils::Messages::HandOverReports{{kAgentUuid, false, true}}));
    EXPECT_TRUE(log.contains("had '" + job->getCppFile() + "' 2 times and failed; building it here."));
    // The scheduler hears that the job is cancelled on the agent it chose last.
    Utils::Build::BuildJobMap forScheduling;
    Utils::Build::BuildJobMap forCancelling;
    Utils::Build::BuildQueueStats stats;
    initiating->collectJobsForScheduler(true, forScheduling, forCancelling, stats);
    ASSERT_EQ(forCancelling.size(), 1u);
    EXPECT_EQ(forCancelling.begin()->second->getAssignedAgent().getUuid(), kAgentUuid);
}

namespace
{
// The start of an x86-64 relocatable object file.
std::string x86_64ObjectStart()
{
    return std::string("\x7f"
                       "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x01\0\x3e\0",
                       20);
}
} // namespace

TEST_F(BuilderTaskRemoteTest, AScriptedRemoteAgentsAnswersDecideTheOutcome)
{
    const std::string elf64 = x86_64ObjectStart();
    const std::string elf32 = elf64.substr(0, 4) + "\x01" + elf64.substr(5, 13) + "\x03" + elf64.substr(19);
    const std::string object = elf64 + std::string(5000, 'o');
    const std::string notAnObject(5000, 'o');
    const std::string i386Object = elf32 + std::string(5000, 'o');
    // Sends `bytes` behind a result that announces their size and `digest`.
    auto withDigest = [](const std::string& bytes, const std::string& digest)
    {
        return [bytes, digest](Utils::MsgStreamSocket& stream, const BuildJobPtr& local,
                               const BuildJobPtr& request)
        {
            auto compile = compileItem(local);
            ScriptedRemoteAgent::sendWithDigest(
                stream,
                ScriptedRemoteAgent::success(request, compile->getClExeArgsHash(),
                                             compile->getPreProcFileHash(), bytes.size()),
                bytes, digest);
        };
    };
    const struct
    {
        const char* name;
        // What the scripted agent sends after the wait: the result, then bytes.
        std::function<void(Utils::MsgStreamSocket&, const BuildJobPtr& local, const BuildJobPtr& request)>
            answer;
        bool succeeds;
        bool cached;
    } cases[] = {
        {"the whole object, its digest and the acknowledgement",
         [&](Utils::MsgStreamSocket& stream, const BuildJobPtr& local, const BuildJobPtr& request)
         {
             auto compile = compileItem(local);
             MsgBuildJobResult result = ScriptedRemoteAgent::success(
                 request, compile->getClExeArgsHash(), compile->getPreProcFileHash(), object.size());
             result.setOutputFileDigest(ScriptedRemoteAgent::digestText(object));
             stream.sendMessage(result.toString());
             stream.getSocket()->sendBytes(object.data(), static_cast<int>(object.size()));
             std::string text;
             EXPECT_TRUE(stream.receiveMessage(text));
             EXPECT_NE(MsgCreator::createAs<MsgBuildJobResultAck>(text), nullptr) << text;
         },
         true, true},
        {"the whole object without a digest", withDigest(object, ""), false, false},
        {"a zero-length object under the digest of no bytes",
         withDigest("", ScriptedRemoteAgent::digestText("")), false, false},
        {"half the object under the digest of the whole",
         withDigest(object.substr(0, object.size() / 2), ScriptedRemoteAgent::digestText(object)), false,
         false},
        {"same-size garbage that does not match the sender's digest",
         withDigest(std::string(object.size(), 'x'), ScriptedRemoteAgent::digestText(object)), false, false},
        {"another object of another size under the digest it announces",
         withDigest("other object", ScriptedRemoteAgent::digestText(object)), false, false},
        {"a zero-length object under the digest of the object",
         withDigest("", ScriptedRemoteAgent::digestText(object)), false, false},
        {"a digest text that is no digest", withDigest(object, "md5:0123"), false, false},
        {"bytes that are no object file, under their own digest",
         withDigest(notAnObject, ScriptedRemoteAgent::digestText(notAnObject)), false, false},
        {"an i386 object for an x64 job", withDigest(i386Object, ScriptedRemoteAgent::digestText(i386Object)),
         false, false},
        {"an object beyond the sandbox's bound of a file",
         [&](Utils::MsgStreamSocket& stream, const BuildJobPtr& local, const BuildJobPtr& request)
         {
             auto compile = compileItem(local);
             MsgBuildJobResult result = ScriptedRemoteAgent::success(
                 request, compile->getClExeArgsHash(), compile->getPreProcFileHash(),
                 (static_cast<Poco::UInt64>(Agent::Texts::COMPILE_FILE_MEGABYTES) << 20) + 1);
             result.setOutputFileDigest(ScriptedRemoteAgent::digestText(object));
             stream.sendMessage(result.toString());
             std::string text;
             stream.receiveMessage(text); // until the initiating agent gives up and closes
         },
         false, false},
        {"an output that drives a terminal",
         [&](Utils::MsgStreamSocket& stream, const BuildJobPtr& local, const BuildJobPtr& request)
         {
             auto compile = compileItem(local);
             MsgBuildJobResult result = ScriptedRemoteAgent::success(
                 request, compile->getClExeArgsHash(), compile->getPreProcFileHash(), object.size());
             result.setOutput("a.cpp\r\n\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                              "8mwarning\r\n");
             ScriptedRemoteAgent::sendWithDigest(stream, result, object,
                                                 ScriptedRemoteAgent::digestText(object));
         },
         true, true},
        {"a result with other hashes is not cached",
         [&](Utils::MsgStreamSocket& stream, const BuildJobPtr&, const BuildJobPtr& request)
         {
             ScriptedRemoteAgent::sendWithDigest(stream,
                                                 ScriptedRemoteAgent::success(request, std::string(40, 'a'),
                                                                              std::string(40, 'b'),
                                                                              object.size()),
                                                 object, ScriptedRemoteAgent::digestText(object));
             std::string text;
             stream.receiveMessage(text);
         },
         true, false},
        {"a short object file",
         [&](Utils::MsgStreamSocket& stream, const BuildJobPtr& local, const BuildJobPtr& request)
         {
             auto compile = compileItem(local);
             stream.sendMessage(ScriptedRemoteAgent::success(request, compile->getClExeArgsHash(),
                                                             compile->getPreProcFileHash(), object.size())
                                    .toString());
             stream.getSocket()->sendBytes(object.data(), 100);
         },
         false, false},
        {"a result of another job",
         [&](Utils::MsgStreamSocket& stream, const BuildJobPtr&, const BuildJobPtr&)
         {
             stream.sendMessage(
                 MsgBuildJobResult("other", "other", "a.cpp.i", 0, "", 0, false, Utils::AgentIdentifier(), 0)
                     .toString());
         },
         false, false},
        {"no answer within the time-out",
         [&](Utils::MsgStreamSocket& stream, const BuildJobPtr&, const BuildJobPtr&)
         {
             std::string text;
             stream.receiveMessage(text); // until the initiating agent gives up and closes
         },
         false, false},
    };
    initiatingConfig->setInt("builder.remote_build_result_timeout_seconds", 2);
    startInitiating();
    int seed = 0;
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        ScriptedRemoteAgent remote;
        ++seed;
        const BuildJobPtr local =
            remoteJob("scripted " + std::to_string(seed), remote.port(), "s" + std::to_string(seed) + ".cpp");
        remote.serve(
            [&entry, local](Utils::MsgStreamSocket& stream)
            {
                BuildJobPtr request = ScriptedRemoteAgent::acceptJob(stream);
                ASSERT_NE(request, nullptr);
                entry.answer(stream, local, request);
            });
        auto compile = compileItem(local);
        enqueue(local);
        if (entry.succeeds)
        {
            EXPECT_TRUE(waitFor([&] { return compile->getBuildStatus() == Utils::Build::Succeeded; }));
            EXPECT_EQ(TestSupport::TempTree::read(compile->getOutputFileNamePath()), object);
            // Another machine's output reaches the user without control characters.
            const std::string output = compile->getBuildOutput();
            EXPECT_EQ(output.find_first_of("\x1b\x07"), std::string::npos) << output;
            EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos) << output;
        }
        else
        {
            EXPECT_TRUE(waitFor([&] { return isHandedBack(local); }));
            EXPECT_FALSE(Poco::File(compile->getOutputFileNamePath()).exists());
        }
        EXPECT_TRUE(waitFor([&] { return remote.isDone(); }));
        EXPECT_EQ(cache->getEntry(compile->getClExeArgsHash(), compile->getPreProcFileHash(),
                                  kOtherAgentUuid) != nullptr,
                  entry.cached);
    }
}

TEST_F(BuilderTaskRemoteTest, StoppingTheInitiatingAgentEndsAWaitForTheOtherAgent)
{
    startInitiating(); // the wait for the result is bounded at 1800 seconds
    std::atomic<bool> waited{false};
    ScriptedRemoteAgent remote;
    remote.serve(
        [&waited](Utils::MsgStreamSocket& stream)
        {
            ScriptedRemoteAgent::acceptJob(stream);
            waited = true;
            std::string text;
            stream.receiveMessage(text); // until the initiating agent closes
        });
    const BuildJobPtr job = remoteJob("stopping", remote.port());
    enqueue(job);
    ASSERT_TRUE(waitFor([&] { return waited.load(); }));
    Poco::Timestamp stopping;
    initiating.reset();
    EXPECT_LT(stopping.elapsed(), Poco::Timestamp::TimeDiff(60) * 1000000);
    EXPECT_TRUE(isHandedBack(job));
    EXPECT_TRUE(waitFor([&] { return remote.isDone(); }));
}

namespace
{
const char* const kTimedOut = "did not answer within";
const char* const kRemoteCancelled = "Remote msbuild cl.exe cancelled for '";

const char* nameOf(SilentAgent::SilentAt step)
{
    switch (step)
    {
    case SilentAgent::SilentAt::Handshake:
        return "accepts and never answers";
    case SilentAgent::SilentAt::CacheCheck:
        return "answers the handshake, then nothing";
    case SilentAgent::SilentAt::Submission:
        return "takes the input file, never answers the submission";
    case SilentAgent::SilentAt::Result:
        return "accepts the submission, never sends the result";
    }
    return "";
}
} // namespace

// A peer this machine cannot reach (its packets are lost, as between two
// machines that cannot reach each other) costs the job the cluster's connect
// bound, not the exchange bound: the item goes back to the scheduler as
// unreachable, which charges the pair.
TEST_F(BuilderTaskRemoteTest, AnAgentWhoseAddressNeverAnswersCostsTheJobTheConnectBound)
{
    startInitiating();
    // A listener whose queue of one connection is full: the system drops the
    // first packet of every further connection.
    Poco::Net::ServerSocket full;
    full.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
    full.listen(0);
    Poco::Net::StreamSocket queued;
    queued.connect(full.address());
    const BuildJobPtr job = remoteJob("unreached", full.address().port());
    const Poco::Timestamp start;
    enqueue(job);
    ASSERT_TRUE(waitFor([&] { return isHandedBack(job); }));
    const double seconds = static_cast<double>(start.elapsed()) / Poco::Timestamp::resolution();
    EXPECT_GE(seconds, Utils::SocketConstants::clusterConnectBoundSeconds - 0.5);
    EXPECT_LE(seconds, Utils::SocketConstants::clusterConnectBoundSeconds + 2.0);
    const Utils::Messages::HandOverReports reports = initiating->takeHandOverReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports.front().unreachable);
}

TEST_F(BuilderTaskRemoteTest, ASilentRemoteAgentHandsTheItemBackWithinTheBound)
{
    // The bound follows the shorter send time-out; the receive time-out stays
    // the system's (none), so only the bound ends a wait.
    initiatingConfig->setInt("network_socket_options.socket_send_timeout_secs", 2);
    startInitiating();
    int seed = 0;
    for (SilentAgent::SilentAt step : {SilentAgent::SilentAt::Handshake, SilentAgent::SilentAt::CacheCheck,
                                       SilentAgent::SilentAt::Submission})
    {
        SCOPED_TRACE(nameOf(step));
        SilentAgent silent(step);
        ++seed;
        const BuildJobPtr job =
            remoteJob("silent " + std::to_string(seed), silent.port(), "q" + std::to_string(seed) + ".cpp");
        const size_t timeOutsBefore = log.count(kTimedOut);
        const Poco::Timestamp start;
        enqueue(job);
        ASSERT_TRUE(waitFor([&] { return isHandedBack(job); }));
        // 2 seconds of silence, and generous room for a loaded machine.
        EXPECT_LT(start.elapsed(), Poco::Timestamp::TimeDiff(30) * 1000000);
        EXPECT_GE(start.elapsed(), Poco::Timestamp::TimeDiff(1900) * 1000);
        // The exchange that failed may hand the item back before the time-out is logged.
        EXPECT_TRUE(waitFor([&] { return log.count(kTimedOut) == timeOutsBefore + 1; }));
        EXPECT_TRUE(
            log.contains("did not answer within 2.000 secs while building 'q" + std::to_string(seed)));
        EXPECT_TRUE(silent.waitFor([&] { return silent.closedByPeer() == 1; }));
        EXPECT_EQ(silent.accepted(), 1u);
        EXPECT_FALSE(Poco::File(compileItem(job)->getOutputFileNamePath()).exists());
    }
}

TEST_F(BuilderTaskRemoteTest, CancellingTheSessionEndsAWaitForASilentRemoteAgent)
{
    // No bound shorter than 10 seconds, and a result wait of 1800 seconds.
    startInitiating();
    int seed = 0;
    for (SilentAgent::SilentAt step : {SilentAgent::SilentAt::Handshake, SilentAgent::SilentAt::Result})
    {
        SCOPED_TRACE(nameOf(step));
        SilentAgent silent(step);
        ++seed;
        const BuildJobPtr job =
            remoteJob("cancel " + std::to_string(seed), silent.port(), "c" + std::to_string(seed) + ".cpp");
        const size_t cancelledBefore = log.count(kRemoteCancelled);
        enqueue(job);
        ASSERT_TRUE(silent.waitFor([&] { return silent.silent() == 1; }));
        initiating->cancelBuildJobsForSession(kSession);
        EXPECT_TRUE(silent.waitFor([&] { return silent.closedByPeer() == 1; }));
        EXPECT_TRUE(waitFor([&] { return log.count(kRemoteCancelled) == cancelledBefore + 1; }));
        // Ended by the cancellation, not by the bound, and not handed back.
        EXPECT_EQ(log.count(kTimedOut), 0u);
        EXPECT_FALSE(log.contains("Failed to receive MsgBuildJobResult"));
        EXPECT_EQ(compileItem(job)->getSchedulingStatus(), ScheduledToRemoteAgent);
        EXPECT_TRUE(Utils::Build::Cancelling == compileItem(job)->getBuildStatus() ||
                    Utils::Build::Cancelled == compileItem(job)->getBuildStatus());
    }
}

BuilderTaskRemoteTest::SlowLinkHandOver
BuilderTaskRemoteTest::handOverOverASlowLink(Poco::UInt64 inputBytes, double compileRate, bool slotsBusy)
{
    initiatingConfig->setInt("network_socket_options.socket_send_timeout_secs", 1);
    initiatingConfig->setInt("network_socket_options.socket_receive_timeout_secs", 1);
    initiatingConfig->setInt("network_socket_options.socket_send_buffer_size_bytes", 16384);
    startInitiating();
    if (compileRate > 0.0)
        initiating->getHandOverCosts().noteCompile(static_cast<Poco::UInt64>(compileRate), 1.0,
                                                   Poco::Timestamp());
    const std::string object = x86_64ObjectStart() + std::string(5000, 'o');
    constexpr Poco::UInt64 kChunk = 64 * 1024;
    SlowLinkHandOver handOver;
    std::atomic<bool> whole{false};
    {
        ScriptedRemoteAgent remote;
        handOver.job = remoteJob("slow", remote.port());
        auto compile = compileItem(handOver.job);
        tree.write(compile->getInputFileNamePath().substr(tree.root().size() + 1),
                   "// " + std::string(inputBytes - 4, 'p') + "\n" + kSource);
        remote.serve(
            [&](Utils::MsgStreamSocket& stream)
            {
                stream.getSocket()->setReceiveBufferSize(16384);
                std::string text;
                stream.receiveMessage(text);
                stream.sendMessage(MsgBuildJobCacheCheckResponse().toString());
                stream.receiveMessage(text);
                auto input = MsgCreator::createAs<MsgBuildJobSendInputFile>(text);
                for (Poco::UInt64 left = input ? input->getInputFileSize() : 0; left > 0;)
                {
                    const Poco::UInt64 taken = stream.discardBytes(std::min(left, kChunk));
                    if (taken == 0)
                        return;
                    left -= taken;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                whole = true;
                stream.receiveMessage(text);
                auto submitted = MsgCreator::createAs<MsgBuildJobSubmit>(text);
                stream.sendMessage(MsgBuildJobSubmitResponse().toString());
                stream.receiveMessage(text); // the wait
                ScriptedRemoteAgent::sendWithDigest(
                    stream,
                    ScriptedRemoteAgent::success(submitted->getBuildJob(), compile->getClExeArgsHash(),
                                                 compile->getPreProcFileHash(), object.size()),
                    object, ScriptedRemoteAgent::digestText(object));
            });
        if (slotsBusy)
            for (Poco::UInt32 slot = 0; slot < initiating->getNumberOfBuildSlots(); ++slot)
                initiating->assignBuildSlot("busy job", "busy item " + std::to_string(slot), 3, "busy.cpp",
                                            "");
        Tracker tracker(*initiating, handOver.job);
        enqueue(handOver.job);
        if (slotsBusy)
        {
            EXPECT_TRUE(waitFor([&] { return whole || log.contains("Building it here"); }, 60));
            for (Poco::UInt32 slot = 0; slot < initiating->getNumberOfBuildSlots(); ++slot)
                initiating->releaseBuildSlot("busy job", "busy item " + std::to_string(slot));
            // As a job that ends and frees its slot does, the release wakes the
            // dispatch: the item built here instead may have found every slot
            // busy and waits for that.
            initiating->broadcastBuildJobsUpdated();
        }
        handOver.result = tracker.result();
        tracker.join();
    }
    handOver.inputWhole = whole;
    return handOver;
}

TEST_F(BuilderTaskRemoteTest, AnInputFileThatKeepsMovingOverASlowLinkIsNoFailedHandOverAndItsRateIsKept)
{
    // Every slot here is busy and nothing was built here lately: the send goes on.
    const SlowLinkHandOver handOver = handOverOverASlowLink(2 * 1024 * 1024, 0.0, true);
    ASSERT_NE(handOver.result, nullptr);
    EXPECT_EQ(handOver.result->getExitStatus(), 0) << handOver.result->getOutput();
    EXPECT_TRUE(handOver.inputWhole);
    EXPECT_EQ(initiating->takeHandOverReports(), (Utils::Messages::HandOverReports{{kAgentUuid, true}}));
    // The rate the input travelled at, for the scheduler to weigh against a compile here.
    const Utils::Messages::HandOverRates rates = initiating->getHandOverCosts().rates(Poco::Timestamp());
    ASSERT_EQ(rates.transferBytesPerSecond.count(kAgentUuid), 1u);
    EXPECT_GT(rates.transferBytesPerSecond.at(kAgentUuid), 0.0);
    EXPECT_LT(rates.transferBytesPerSecond.at(kAgentUuid), 2.0 * 1024 * 1024);
}

// A send whose rest would take longer than building the input here, or that
// would keep a free slot here waiting, is given up for a build here once the
// link's rate is measured: no failed hand-over, and the rate it travelled at
// replaces the figure of that agent.
struct GivenUpSendRow
{
    const char* name;
    double compileRate; // this agent's recent compile rate (0: none)
    bool slotsBusy;
    const char* why;
};

std::ostream& operator<<(std::ostream& out, const GivenUpSendRow& row)
{
    return out << row.name;
}

class GivenUpSendTest : public BuilderTaskRemoteTest, public ::testing::WithParamInterface<GivenUpSendRow>
{
};

TEST_P(GivenUpSendTest, TheInputIsBuiltHereAndTheLinksRateKept)
{
    // The link takes about six seconds for the input's four megabytes; this
    // agent builds a megabyte a second when it has a rate.
    constexpr Poco::UInt64 kInputBytes = 4 * 1024 * 1024;
    const GivenUpSendRow& row = GetParam();
    const SlowLinkHandOver handOver = handOverOverASlowLink(kInputBytes, row.compileRate, row.slotsBusy);
    ASSERT_NE(handOver.result, nullptr);
    EXPECT_EQ(handOver.result->getExitStatus(), 0) << handOver.result->getOutput();
    EXPECT_FALSE(handOver.inputWhole);
    EXPECT_EQ(countLines(log, row.why), 1);
    EXPECT_EQ(TestSupport::TempTree::read(compileItem(handOver.job)->getOutputFileNamePath()).substr(0, 4),
              "\x7f"
              "ELF");
    // No failed hand-over, and the rate the scheduler weighs the next job by.
    EXPECT_TRUE(initiating->takeHandOverReports().empty());
    const Utils::Messages::HandOverRates rates = initiating->getHandOverCosts().rates(Poco::Timestamp());
    ASSERT_EQ(rates.transferBytesPerSecond.count(kAgentUuid), 1u);
    EXPECT_LT(rates.transferBytesPerSecond.at(kAgentUuid), 2.0 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Rows, GivenUpSendTest,
                         ::testing::Values(GivenUpSendRow{"SlowerThanBuildingHere", 1024.0 * 1024.0, true,
                                                          "longer than building it here"},
                                           GivenUpSendRow{"ASlotHereIsFree", 0.0, false,
                                                          "while a slot here is free"}),
                         [](const ::testing::TestParamInfo<GivenUpSendRow>& row)
                         { return std::string(row.param.name); });

// A remote compile failure counts as a failed hand-over at once, whether or not
// this machine compiled lately and however fast, while the compile here that
// confirms it still waits; once that compile succeeds it is counted no second
// time.
struct CompileRateRow
{
    const char* name;
    double bytesPerSecond; // this machine's recent compile rate (0: none)
};

std::ostream& operator<<(std::ostream& out, const CompileRateRow& row)
{
    return out << row.name;
}

class RemoteCompileFailureTest : public BuilderTaskRemoteTest,
                                 public ::testing::WithParamInterface<CompileRateRow>
{
};

TEST_P(RemoteCompileFailureTest, CountsAtOnceAndOnlyOnce)
{
    startInitiating();
    installGatedCompiler(true);
    if (GetParam().bytesPerSecond > 0.0)
        initiating->getHandOverCosts().noteCompile(static_cast<Poco::UInt64>(GetParam().bytesPerSecond), 1.0,
                                                   Poco::Timestamp());
    ScriptedRemoteAgent remote;
    const BuildJobPtr job = remoteJob("failed at once", remote.port());
    remote.serve(
        [](Utils::MsgStreamSocket& stream)
        {
            BuildJobPtr request = ScriptedRemoteAgent::acceptJob(stream);
            ASSERT_NE(request, nullptr);
            const BuildJobItemPtr item = request->getBuildJobItems().front();
            stream.sendMessage(MsgBuildJobResult(request->getUuid(), item->getUuid(), item->getName(), 2,
                                                 "broken compiler", 0.01, false, Utils::AgentIdentifier(), 0)
                                   .toString());
            std::string text;
            stream.receiveMessage(text); // until the initiating agent closes
        });
    Tracker tracker(*initiating, job);
    enqueue(job);
    Utils::Messages::HandOverReports reports;
    const auto collect = [&]
    {
        for (const auto& report : initiating->takeHandOverReports())
            reports.push_back(report);
        return !reports.empty();
    };
    ASSERT_TRUE(waitFor(collect, 30)) << "counted while the compile here waits at the gate";
    EXPECT_EQ(reports, (Utils::Messages::HandOverReports{{kAgentUuid, false, false, true}}));
    // Counted before the item is kept here: the keeping follows.
    EXPECT_TRUE(waitFor(
        [&] { return compileItem(job)->getSchedulingStatus() == Utils::Build::ScheduledToLocalAgent; }));

    openGate();
    auto result = tracker.result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    tracker.join();
    // The compile here has ended once its slot is free.
    ASSERT_TRUE(waitFor(
        [&]
        {
            for (const auto& slot : initiating->getBuildSlots(true))
                if (!slot->getBuildJobUuid().empty())
                    return false;
            return true;
        }));
    collect();
    EXPECT_EQ(reports.size(), 1u) << "not counted a second time";
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteCompileFailureTest,
                         ::testing::Values(CompileRateRow{"NoCompileHereLately", 0.0},
                                           CompileRateRow{"CompilesHereFast", 1e9},
                                           CompileRateRow{"CompilesHereSlowly", 1.0}),
                         [](const ::testing::TestParamInfo<CompileRateRow>& row)
                         { return std::string(row.param.name); });
