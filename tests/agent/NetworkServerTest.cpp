// The agent's conversation with a scripted hook over real TCP: the handshake and
// its refusals, what is served before and after it, build environments and the
// cluster information.

#include "NetworkServerFixture.h"

#include "utils/Messages/MsgBuildEnvironmentGet.h"
#include "utils/Messages/MsgBuildEnvironmentResponse.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnectResponse.h"

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Messages;

namespace
{
// The fixture is used unchanged; this class only gives these tests their own suite name, and every
// test here calls startServer before it opens any client.
class NetworkServerTest : public NetworkServerFixture
{
};

// Every request differs only in the Visual Studio version, so a test can ask for an environment
// the machine has ("17.0") and one it lacks ("15.0"). The refusal text checked below repeats the
// other fields exactly as written here.
MsgBuildEnvironmentGet environmentRequest(const std::string& version)
{
    return MsgBuildEnvironmentGet("VisualStudio.17.Release", version, "x64", "14.38.33130", "10.0.22621.0");
}
} // namespace

TEST_F(NetworkServerTest, HandshakeStatusesAndWhatTheConnectionServesAfterwards)
{
    startServer();
    const struct
    {
        const char* name;
        std::string secret;
        std::string component;
        Utils::Version version;
        int status;
    } cases[] = {
        {"the hook", kSecret, "quarn-cl", {2, 0, 2, 1}, 0},
        {"the hotfix is ignored", kSecret, "quarn-cl", {2, 0, 2, 9}, 0},
        {"another revision", kSecret, "quarn-cl", {2, 0, 3, 1}, 1},
        {"another minor", kSecret, "quarn-cl", {2, 1, 2, 1}, 1},
        {"the monitor is no client of an agent", kSecret, "quarn-monitor", {2, 0, 2, 1}, 2},
        {"an empty component", kSecret, "", {2, 0, 2, 1}, 2},
        // A hook of this machine is admitted by its account (this test's), not by the secret.
        {"the hook without the secret", "", "quarn-cl", {2, 0, 2, 1}, 0},
        {"the hook with a wrong secret", "wrong", "quarn-cl", {2, 0, 2, 1}, 0},
        // An agent is admitted by the secret as well.
        {"an agent with a wrong secret", "wrong", "quarn-agent", {2, 0, 2, 1}, 3},
        {"an agent with a prefix of the secret",
         kSecret.substr(0, kSecret.size() - 1),
         "quarn-agent",
         {2, 0, 2, 1},
         3},
        {"an agent with the secret and more", kSecret + "x", "quarn-agent", {2, 0, 2, 1}, 3},
        {"an agent with an empty secret", "", "quarn-agent", {2, 0, 2, 1}, 3},
    };
    // Each case opens its own client, since a refused handshake ends its connection.
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        auto hook = client();
        // ASSERT_EQ ends the whole test at the first wrong status, so the cases after it are not
        // run.
        ASSERT_EQ(hook->handshake(entry.secret, entry.component, entry.version), entry.status);
        if (entry.status != 0)
        {
            // A refused hook is not served: the agent closes the socket, and the test waits up to
            // 20000 for that in closedByPeer.
            EXPECT_TRUE(hook->closedByPeer(20000));
            continue;
        }
        // The connection stays and serves the hook: the cluster is not online and
        // the agent has its two slots.
        ASSERT_TRUE(hook->send(MsgClusterInfo()));
        auto info = hook->receiveAs<MsgClusterInfoResponse>(20000);
        // A null response fails the case before it is dereferenced.
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(info->getSchedulerInfo().isOnline());
        EXPECT_EQ(info->getNumberSlotsOnAgent(), 2u);
    }
    // The log is checked once, after every case, since each kind of refusal writes its own line.
    // In the version line the peer's version comes first and the agent's second.
    EXPECT_TRUE(log.contains("failed connection handshake with invalid cluster_secret_key)"));
    EXPECT_TRUE(log.contains("failed connection handshake with invalid component 'quarn-monitor')"));
    EXPECT_TRUE(log.contains("failed connection handshake with version mismatch (theirs: '2.0.3.1', ours: "
                             "'2.0.2.1')"));
    // No line may hold the secret, even for the refusals that are about it.
    EXPECT_FALSE(log.contains(kSecret));
}

TEST_F(NetworkServerTest, AFirstMessageOtherThanConnectClosesTheConnectionUnanswered)
{
    startServer();
    // Each entry is a factory, so every pass builds a new message of a different type and can name
    // its trace after it.
    const std::function<std::unique_ptr<MsgBase>()> messages[] = {
        [] { return std::make_unique<MsgClusterInfo>(); },
        [] { return std::make_unique<MsgBuildEnvironmentGet>(environmentRequest("17.0")); },
        [] { return std::make_unique<MsgBuildJobWaitForResult>("job", "item"); },
    };
    for (const auto& make : messages)
    {
        auto message = make();
        SCOPED_TRACE(message->getMsgName());
        auto hook = client();
        // This message is sent without any Connect first, and the agent's only reply is to close
        // the connection.
        ASSERT_TRUE(hook->send(*message));
        EXPECT_TRUE(hook->closedByPeer(20000));
    }
}

TEST_F(NetworkServerTest, BuildEnvironmentsAreAnsweredWithTheirVariablesOrStatusOne)
{
    startServer();
    // This client call also passes a component name, and the test then sends requests at once, so
    // the client comes back already admitted.
    auto hook = client("quarn-cl");
    ASSERT_TRUE(hook->send(environmentRequest("17.0")));
    // The wait here is 60000, three times the cluster-info waits.
    auto found = hook->receiveAs<MsgBuildEnvironmentResponse>(60000);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getStatus(), 0u) << found->getStatusDescription();
    // A found environment carries the builder's temporary work path along with its non-empty
    // variables.
    EXPECT_EQ(found->getTemporaryWorkPath(), builder->getTemporaryWorkPath());
    EXPECT_FALSE(found->getBuildVcVarEnvs().empty());

    ASSERT_TRUE(hook->send(environmentRequest("15.0")));
    auto missing = hook->receiveAs<MsgBuildEnvironmentResponse>(60000);
    ASSERT_NE(missing, nullptr);
    // A missing environment is status 1 with a description and no variables, and it does not end
    // the connection.
    EXPECT_EQ(missing->getStatus(), 1u);
    EXPECT_EQ(
        missing->getStatusDescription(),
        "No Build Environment VCVars found for '15.0', Target Arch 'x64', VC Tools Version '14.38.33130', "
        "Windows SDK Version '10.0.22621.0'");
    EXPECT_TRUE(missing->getBuildVcVarEnvs().empty());

    // The connection stays open.
    ASSERT_TRUE(hook->send(MsgClusterInfo()));
    EXPECT_NE(hook->receiveAs<MsgClusterInfoResponse>(20000), nullptr);
}

// The agent holds no job with these names, so it answers at once with a failed result that echoes
// both uuids and names the job in its output. The cluster-info exchange afterwards shows the
// connection is still open.
TEST_F(NetworkServerTest, WaitingForAJobTheAgentDoesNotHoldIsAnsweredWithAFailure)
{
    startServer();
    auto hook = client("quarn-cl");
    ASSERT_TRUE(hook->send(MsgBuildJobWaitForResult("no-such-job", "no-such-item")));
    auto result = hook->receiveAs<MsgBuildJobResult>(20000);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getUuid(), "no-such-job");
    EXPECT_EQ(result->getBuildJobItemUuid(), "no-such-item");
    EXPECT_EQ(result->getExitStatus(), 1);
    EXPECT_NE(result->getOutput().find("no-such-job"), std::string::npos);
    ASSERT_TRUE(hook->send(MsgClusterInfo()));
    EXPECT_NE(hook->receiveAs<MsgClusterInfoResponse>(20000), nullptr);
}
