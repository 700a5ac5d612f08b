// Another agent has this agent build one of its jobs: the cache check, the input
// file, the submission and the wait, answered with the result and the object
// file behind it, over real TCP with a scripted "quarn-agent" client.

#include "AgentPeerFixture.h"

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Messages;

namespace
{
class NetworkServerAgentPeerTest : public AgentPeerFixture
{
protected:
    // The object behind a successful result, then the acknowledgement.
    static std::string receiveObject(TestSupport::ProtocolClient& peer, const MsgBuildJobResult& result)
    {
        std::string bytes;
        EXPECT_TRUE(peer.receiveBytes(bytes, result.getOutputFileSize(), kAnswerMilliseconds));
        EXPECT_TRUE(peer.send(MsgBuildJobResultAck(result)));
        return bytes;
    }
};
} // namespace

TEST_F(NetworkServerAgentPeerTest, AJobIsCompiledTheObjectComesBackAndARebuildIsServedFromTheCache)
{
    startServer();
    const BuildJobPtr job = requestJob("one");
    std::string firstObject;
    {
        auto peer = client("quarn-agent");
        EXPECT_EQ(cacheCheck(*peer, job), 0);
        sendInput(*peer, job);
        ASSERT_EQ(submit(*peer, job), 0);
        auto result = waitForResult(*peer, job);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        EXPECT_FALSE(result->getCacheHit());
        // The result names the key this agent computed, which the other agent computes too.
        EXPECT_EQ(result->getBuildEnvHash(), keyOf(job).clExeArgsHash);
        EXPECT_EQ(result->getPreProcFileHash(), keyOf(job).preProcFileHash);
        ASSERT_GT(result->getOutputFileSize(), 0u);
        firstObject = receiveObject(*peer, *result);
        EXPECT_EQ(firstObject.substr(0, 4), "\x7f"
                                            "ELF"); // a real object of the Linux target
        EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
        EXPECT_TRUE(log.contains("Build JobResultAck received for '"));
    }
    // A rebuild: the cache holds it, no input file is sent.
    const BuildJobPtr again = requestJob("one");
    requestItem(again)->setClExeArgsHash(keyOf(again).clExeArgsHash);
    requestItem(again)->setPreProcFileHash(keyOf(again).preProcFileHash);
    auto peer = client("quarn-agent");
    EXPECT_EQ(cacheCheck(*peer, again), 1);
    ASSERT_EQ(submit(*peer, again), 0);
    auto result = waitForResult(*peer, again);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0);
    EXPECT_TRUE(result->getCacheHit());
    EXPECT_EQ(receiveObject(*peer, *result), firstObject);
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
    // Another job's hashes are no hit; a check without a job neither.
    EXPECT_EQ(cacheCheck(*peer, requestJob("two")), 0);
    EXPECT_EQ(cacheCheck(*peer, nullptr), 0);
}

TEST_F(NetworkServerAgentPeerTest, ACompileErrorComesBackAsAFailureWithNoFileBehindIt)
{
    installFakeCompiler().print("a.cpp(1): error C2143: syntax error").exitWith(2);
    startServer();
    const BuildJobPtr job = requestJob("broken");
    auto peer = client("quarn-agent");
    sendInput(*peer, job);
    ASSERT_EQ(submit(*peer, job), 0);
    auto result = waitForResult(*peer, job);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 2);
    EXPECT_NE(result->getOutput().find("error C2143: syntax error"), std::string::npos);
    EXPECT_EQ(result->getOutputFileSize(), 0u);
    // Nothing follows the result: the next answer on the connection is in step.
    EXPECT_EQ(cacheCheck(*peer, requestJob("other")), 0);
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
}

// Each job of each connection has a folder of its own: one whose job ends
// goes while another connection's input still arrives into its own, which
// stays whole until that connection ends without handing its job over.
TEST_F(NetworkServerAgentPeerTest, EachConnectionsJobHasAFolderThatGoesWithTheJobOrTheConnection)
{
    startServer();
    const std::string otherSession = "2c4e6a8b-1d3f-4a5b-9c7d-0e1f2a3b4c5d";
    auto arriving = client("quarn-agent");
    {
        auto peer = client("quarn-agent");
        const BuildJobPtr job = requestJob("own folder");
        sendInput(*peer, job);
        // Another build's input file starts to arrive and stops half-way.
        ASSERT_TRUE(arriving->send(
            MsgBuildJobSendInputFile(otherSession, kAnnouncedJob, "b.cpp.i", "b.cpp.i", 2000)));
        ASSERT_TRUE(arriving->sendRaw(std::string(1000, ' ')));
        ASSERT_TRUE(waitFor([&] { return peerFolders().size() == 2; }));
        ASSERT_EQ(submit(*peer, job), 0);
        auto result = waitForResult(*peer, job);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->getExitStatus(), 0) << result->getOutput();
        receiveObject(*peer, *result);
    }
    ASSERT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
    EXPECT_TRUE(waitFor([&] { return peerFolders().size() == 1; }))
        << ::testing::PrintToString(peerFolders());
    ASSERT_TRUE(arriving->sendRaw(std::string(1000, ' ')));
    EXPECT_EQ(cacheCheck(*arriving, requestJob("in step")), 0);
    const std::set<std::string> files = peerFiles();
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_NE(files.begin()->find("/" + otherSession + "/b.cpp.i"), std::string::npos) << *files.begin();
    arriving->close();
    EXPECT_TRUE(waitFor([&] { return peerFolders().empty(); })) << ::testing::PrintToString(peerFolders());
}
