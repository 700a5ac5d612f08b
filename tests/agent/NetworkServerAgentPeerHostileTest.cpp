// A hostile agent peer: whatever a "quarn-agent" client sends, nothing is
// written outside the work directory, nothing is compiled for a refused job,
// and the connection stays in step or is closed.

#include "AgentPeerFixture.h"

#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Messages;

namespace
{
class NetworkServerAgentPeerHostileTest : public AgentPeerFixture
{
protected:
    // The agent still serves a well-behaved hook.
    void expectServing()
    {
        auto hook = client("quarn-cl");
        ASSERT_TRUE(hook->send(MsgClusterInfo()));
        EXPECT_NE(hook->receiveAs<MsgClusterInfoResponse>(20000), nullptr);
    }
};
} // namespace

TEST_F(NetworkServerAgentPeerHostileTest, InputFilesOfBadSessionsAreDiscardedAndFailTheNextSubmission)
{
    TestSupport::FakeCompiler& compiler = installFakeCompiler();
    startServer();
    const std::set<std::string> before = filesOutsideWork();
    for (const char* session :
         {"not-a-uuid", "../../../../escape", "", "0f8fad5b-d9cb-469f-a165-70867728950e/.."})
    {
        SCOPED_TRACE(session);
        auto peer = client("quarn-agent");
        sendInput(*peer, session, "a.cpp.i", std::string(5000, 'x'));
        // The refused file's bytes were taken: the stream is in step, and the
        // submission that follows fails so that the other agent reschedules.
        EXPECT_EQ(submit(*peer, requestJob("bad session")), 1);
        EXPECT_EQ(cacheCheck(*peer, requestJob("bad session")), 0);
    }
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    EXPECT_EQ(compiler.runs(), 0);
    EXPECT_EQ(filesOutsideWork(), before);
    expectServing();
}

// A ".." part stands as "_up_" (the library's output-path rule, by which the
// compile item looks for its input), so no name climbs out of the job's folder.
TEST_F(NetworkServerAgentPeerHostileTest, ClimbingAndAbsoluteInputNamesLandBelowTheJobsFolder)
{
    installFakeCompiler();
    startServer();
    const std::set<std::string> before = filesOutsideWork();
    const struct
    {
        const char* name;
        const char* landsAt; // below the job's folder; null: refused
    } cases[] = {
        {"../../../../escape.cpp.i", "_up_/_up_/_up_/_up_/escape.cpp.i"},
        {"/etc/absolute.cpp.i", "etc/absolute.cpp.i"},
        {"sub/../../x.cpp.i", "sub/_up_/_up_/x.cpp.i"},
        {"..\\..\\windows.cpp.i", "_up_/_up_/windows.cpp.i"},
        {"sub\\.\\windows.cpp.i", "sub/windows.cpp.i"},
        {"/", nullptr},
    };
    auto peer = client("quarn-agent");
    // The inputs of one job of one connection: in one folder.
    std::set<std::string> expected;
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        sendInput(*peer, kSession, entry.name, "content");
        EXPECT_EQ(cacheCheck(*peer, requestJob("names")), 0); // in step
        for (const std::string& folder : peerFolders())
        {
            if (entry.landsAt)
                expected.insert(folder + kSession + "/" + entry.landsAt);
        }
        EXPECT_EQ(peerFiles(), expected);
        if (!entry.landsAt)
        {
            EXPECT_TRUE(log.contains("Refusing input file")) << ::testing::PrintToString(log.lines());
        }
    }
    // The hook's name for an absolute source, and for one beside its project
    // folder: its input is where its compile item looks, and it builds. Each
    // goes on a connection of its own, as another agent sends each job, open
    // until the files are counted: the agent removes a closed connection's
    // folder while they are.
    std::vector<std::unique_ptr<TestSupport::ProtocolClient>> senders;
    for (const char* source : {"/home/other/project/src/a.cpp", "../shared/src/b.cpp"})
    {
        SCOPED_TRACE(source);
        senders.push_back(client("quarn-agent"));
        TestSupport::ProtocolClient& sender = *senders.back();
        const BuildJobPtr job = requestJob(source, source);
        sendInput(sender, job);
        ASSERT_EQ(submit(sender, job), 0);
        auto result = waitForResult(sender, job);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    }
    EXPECT_EQ(filesOutsideWork(), before);
}

TEST_F(NetworkServerAgentPeerHostileTest, AnInputFileOverTheCapClosesTheConnection)
{
    startServer();
    auto peer = client("quarn-agent");
    sendInput(*peer, kSession, "huge.cpp.i", "the beginning", Poco::UInt64(4) * 1024 * 1024 * 1024 + 1);
    EXPECT_TRUE(peer->closedByPeer(20000));
    EXPECT_TRUE(peerFiles().empty());
    expectServing();
}

TEST_F(NetworkServerAgentPeerHostileTest, APeerThatStopsMidFileLeavesNoFileBehind)
{
    startServer();
    auto peer = client("quarn-agent");
    sendInput(*peer, kSession, "a.cpp.i", std::string(3000, 'x'), 10000);
    peer->close();
    EXPECT_TRUE(waitFor([&] { return log.contains("Build Job received input file 'a.cpp.i' with error"); }));
    EXPECT_TRUE(waitFor([&] { return peerFolders().empty(); })) << "the connection's folder goes with it";
    expectServing();
}

TEST_F(NetworkServerAgentPeerHostileTest, DisallowedOptionsSendTheJobBackWithoutCompiling)
{
    TestSupport::FakeCompiler& compiler = installFakeCompiler();
    startServer();
    const std::set<std::string> before = filesOutsideWork();
    auto peer = client("quarn-agent");
    for (const char* option : {"/Fa/tmp/x.asm",
                               "-Fe/tmp/x.exe",
                               "/Fm/tmp/x.map",
                               "/Fp/tmp/x.pch",
                               "/FR/tmp/x",
                               "/B1/tmp/evil.so",
                               "/Bx/tmp/evil",
                               "-Xclang",
                               "/clang:-fplugin=/tmp/x.so",
                               "-fplugin=/tmp/x.so",
                               "/analyze:plugin/tmp/x.so",
                               "@/tmp/more.rsp",
                               "-Fo/tmp/x.obj",
                               "-Fd/tmp/x.pdb",
                               "/o/tmp/x.obj",
                               "--config=/tmp/more.cfg",
                               "/FI/etc/os-release",
                               "/Tp/etc/os-release",
                               "/Tc/etc/os-release",
                               "-fsanitize-ignorelist=/etc/os-release",
                               "/etc/os-release",
                               "/Yupch.h"})
    {
        SCOPED_TRACE(option);
        const BuildJobPtr job = requestJob(option, "a.cpp", {option});
        sendInput(*peer, job);
        EXPECT_TRUE(peer->send(MsgBuildJobSubmit(job)));
        auto answer = peer->receiveAs<MsgBuildJobSubmitResponse>(kAnswerMilliseconds);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->getStatus(), MsgBuildJobSubmitResponse::StatusBuildOnInitiatingAgent);
        EXPECT_NE(answer->getStatusDescription().find(option), std::string::npos)
            << answer->getStatusDescription();
        // The next answer is in step and no job was entered.
        EXPECT_EQ(cacheCheck(*peer, job), 0);
        EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    }
    EXPECT_EQ(compiler.runs(), 0);
    EXPECT_EQ(filesOutsideWork(), before);
    EXPECT_FALSE(log.contains("PRETTY_NAME"));
}

TEST_F(NetworkServerAgentPeerHostileTest, JobsThatAreNotAnotherAgentsSingleCompileItemAreRefused)
{
    TestSupport::FakeCompiler& compiler = installFakeCompiler();
    startServer();
    const struct
    {
        const char* name;
        std::function<void(BuildJobPtr&)> spoil;
    } cases[] = {
        {"no initiating agent", [](BuildJobPtr& job) { job->setInitiatingAgent(Utils::AgentIdentifier()); }},
        {"this agent as initiating agent", [](BuildJobPtr& job)
         { job->setInitiatingAgent(Utils::AgentIdentifier("agent-host", "127.0.0.1", 5556, kAgentUuid)); }},
        {"the hook's two items",
         [this](BuildJobPtr& job)
         {
             BuildJobPtr hook = hookJob();
             hook->setInitiatingAgent(otherAgent());
             job = hook;
         }},
        {"a compile of a source",
         [](BuildJobPtr& job)
         {
             auto source = std::make_shared<BuildJob>(
                 kSession, BuildJob::COMPILE_SOURCE, "/etc/passwd", std::vector<std::string>{"/c"}, "/", "/w",
                 "VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0", "");
             source->setInitiatingAgent(otherAgent());
             job = source;
         }},
    };
    auto peer = client("quarn-agent");
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        BuildJobPtr job = requestJob("refused");
        entry.spoil(job);
        EXPECT_EQ(submit(*peer, job), 1);
    }
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    EXPECT_EQ(compiler.runs(), 0);
}

TEST_F(NetworkServerAgentPeerHostileTest, AWaitForAJobOfAnotherConnectionGetsAFailure)
{
    installFakeCompiler();
    startServer();
    const BuildJobPtr job = requestJob("owned");
    auto owner = client("quarn-agent");
    sendInput(*owner, job);
    ASSERT_EQ(submit(*owner, job), 0);
    auto thief = client("quarn-agent");
    auto stolen = waitForResult(*thief, job);
    ASSERT_NE(stolen, nullptr);
    EXPECT_EQ(stolen->getExitStatus(), 1);
    EXPECT_NE(stolen->getOutput().find("is not known to this agent"), std::string::npos);
    auto result = waitForResult(*owner, job);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0);
}

TEST_F(NetworkServerAgentPeerHostileTest, AnAcknowledgementNeverSentEndsTheDeliveryAndTheConnection)
{
    installFakeCompiler();
    config->setInt("network_socket_options.socket_receive_timeout_secs", 1);
    startServer();
    const BuildJobPtr job = requestJob("no ack");
    auto peer = client("quarn-agent");
    sendInput(*peer, job);
    ASSERT_EQ(submit(*peer, job), 0);
    auto result = waitForResult(*peer, job);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->getExitStatus(), 0);
    std::string bytes;
    EXPECT_TRUE(peer->receiveBytes(bytes, result->getOutputFileSize(), kAnswerMilliseconds));
    // No acknowledgement: the job leaves the list undelivered and the idle
    // connection ends at its receive time-out.
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
    EXPECT_TRUE(peer->closedByPeer(20000));
    EXPECT_FALSE(log.contains("Build JobResultAck received"));
    expectServing();
}

TEST_F(NetworkServerAgentPeerHostileTest, InputThatIncludesAFileIsNotKeptAndItsJobIsLeftToItsOwnAgent)
{
    TestSupport::FakeCompiler& compiler = installFakeCompiler();
    startServer();
    int cleanJobs = 0;
    for (const char* input :
         {"int a;\n#include \"/etc/os-release\"\n", "int a;\n%:  import </etc/os-release>\n",
          "int a;\n#inc\\\nlude_next \"os-release\"\n"})
    {
        SCOPED_TRACE(input);
        // The folder of the previous round's connection goes with it.
        ASSERT_TRUE(waitFor([&] { return peerFolders().empty(); })) << ::testing::PrintToString(peerFiles());
        auto peer = client("quarn-agent");
        const BuildJobPtr job = requestJob(input);
        sendInput(*peer, job, input);
        EXPECT_TRUE(peer->send(MsgBuildJobSubmit(job)));
        auto answer = peer->receiveAs<MsgBuildJobSubmitResponse>(kAnswerMilliseconds);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->getStatus(), MsgBuildJobSubmitResponse::StatusBuildOnInitiatingAgent);
        EXPECT_NE(answer->getStatusDescription().find("holds an include directive"), std::string::npos)
            << answer->getStatusDescription();
        // The stream is in step, and nothing of the input stayed.
        EXPECT_EQ(cacheCheck(*peer, job), 0);
        EXPECT_TRUE(peerFiles().empty()) << ::testing::PrintToString(peerFiles());
        // The next submission on the connection is not refused for it.
        const BuildJobPtr clean = requestJob(std::string("clean ") + input);
        // An input of its own: the agent keys the cache by the input.
        sendInput(*peer, clean, std::string(kSource) + "// " + std::to_string(++cleanJobs) + "\n");
        ASSERT_EQ(submit(*peer, clean), 0);
        auto result = waitForResult(*peer, clean);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    }
    EXPECT_EQ(compiler.runs(), 3);
    EXPECT_FALSE(log.contains("PRETTY_NAME"));
}

TEST_F(NetworkServerAgentPeerHostileTest, AJobIsCompiledWithoutItsIncludePaths)
{
    startServer();
    auto peer = client("quarn-agent");
    const BuildJobPtr job = requestJob("forced", "a.cpp", {"/I/usr/include", "/I", "/etc"});
    sendInput(*peer, job);
    ASSERT_EQ(submit(*peer, job), 0);
    auto result = waitForResult(*peer, job);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_EQ(result->getOutput().find("PRETTY_NAME"), std::string::npos) << result->getOutput();
    EXPECT_TRUE(log.contains(" /X"));
}

TEST_F(NetworkServerAgentPeerHostileTest,
       APeerThatTakesTheObjectAndStaysSilentIsGivenUpAfterTheBoundOfAnExchange)
{
    installFakeCompiler();
    startServer();
    const BuildJobPtr job = requestJob("silent");
    auto peer = client("quarn-agent");
    sendInput(*peer, job);
    ASSERT_EQ(submit(*peer, job), 0);
    auto result = waitForResult(*peer, job);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->getExitStatus(), 0);
    std::string bytes;
    EXPECT_TRUE(peer->receiveBytes(bytes, result->getOutputFileSize(), kAnswerMilliseconds));
    // The connection stays open and nothing comes: the job leaves the list once
    // a round of the exchange's bound (10 s) went without the peer taking more.
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }, 30));
    EXPECT_TRUE(log.contains("Build JobResultAck not received for '"));
    expectServing();
}
