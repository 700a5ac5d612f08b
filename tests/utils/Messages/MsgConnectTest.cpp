/*
 * Tests MsgConnect, the first message of a connection. It carries the cluster secret key, the
 * component name, a four-part version and an info text. The golden text must read back field by
 * field and be written again by the full constructor. The version object may be absent but not
 * partial, RequiredKeysTest lists five required keys, and each setter replaces its field. A
 * Loopback then runs the handshake against a server inside the test, which answers a Connect and
 * then a ClusterInfo request, in that order.
 */
#include "utils/Messages/MsgConnect.h"

#include "utils/Messages/Loopback.h"
#include "utils/Messages/MessageTestSupport.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnectResponse.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "cluster_secret_key": "ABCDEFGHIJ1234567",
  "component_name": "quarn-agent",
  "info": "SchedulerClientStatus",
  "msg_name": "Connect",
  "sender_host_name": "agent-host",
  "version": {
    "hotfix": 1,
    "major": 2,
    "minor": 0,
    "revision": 3
  }
})";
} // namespace

TEST(MsgConnectTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgConnect>(Golden);
    EXPECT_EQ("Connect", message->getMsgName());
    EXPECT_EQ("agent-host", message->getSenderHostName());
    EXPECT_EQ("ABCDEFGHIJ1234567", message->getClusterSecretKey());
    EXPECT_EQ("quarn-agent", message->getComponentName());
    EXPECT_EQ("2.0.3.1", message->getVersion().toString());
    EXPECT_EQ("SchedulerClientStatus", message->getInfo());
}

TEST(MsgConnectTest, ConstructorWritesEveryField)
{
    // After the component name come major, minor, revision and hotfix, then the info text.
    MsgConnect message("ABCDEFGHIJ1234567", "quarn-agent", 2, 0, 3, 1, "SchedulerClientStatus");
    expectWritesGolden(message, Golden);
}

TEST(MsgConnectTest, VersionIsOptionalButComplete)
{
    auto withoutVersion = MsgConnect::create(parseObject(withoutKey(Golden, "version")));
    EXPECT_EQ("0.0.0.0", withoutVersion->getVersion().toString());

    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->getObject("version")->remove("hotfix");
    expectReadFails<MsgConnect, Poco::InvalidAccessException>(MsgJson::stringify(*object), EmptyValueText);
}

INSTANTIATE_TEST_SUITE_P(MsgConnect, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgConnect>("MsgConnect", Golden,
                                                                      {"cluster_secret_key", "component_name",
                                                                       "info", "msg_name",
                                                                       "sender_host_name"})));

TEST(MsgConnectTest, SettersReplaceFields)
{
    MsgConnect message;
    EXPECT_EQ("0.0.0.0", message.getVersion().toString());
    message.setClusterSecretKey("S");
    message.setComponentName("quarn-cl");
    message.setVersion(1, 2, 3, 4);
    message.setInfo("I");
    auto read = MsgConnect::create(parseObject(message.toString()));
    EXPECT_EQ("S", read->getClusterSecretKey());
    EXPECT_EQ("quarn-cl", read->getComponentName());
    EXPECT_EQ("1.2.3.4", read->getVersion().toString());
    EXPECT_EQ("I", read->getInfo());
}

// The handshake and the cluster information as a server answers them.
TEST(MsgConnectTest, HandshakeOverLoopback)
{
    const std::string secret = "ABCDEFGHIJ1234567";
    // The lambda plays the server. It expects a Connect and answers status 0, or the
    // invalid-secret status when the key differs. It then expects a ClusterInfo and answers with
    // an online scheduler and six agent slots.
    Loopback loopback(
        [&secret](Quarn::Utils::MsgStreamSocket& server)
        {
            std::unique_ptr<MsgBase> first = receiveAny(server);
            auto* connect = dynamic_cast<MsgConnect*>(first.get());
            ASSERT_NE(nullptr, connect);
            MsgConnectResponse response;
            // Only a differing key changes the default status; the client below sends the same
            // secret, so it expects 0.
            if (connect->getClusterSecretKey() != secret)
                response.setStatus(MsgConnectResponse::StatusInvalidClusterSecretKey,
                                   MsgConnectResponse::InvalidClusterSecretKeyDescription);
            EXPECT_TRUE(send(server, response));

            ASSERT_NE(nullptr, receive<MsgClusterInfo>(server));
            Quarn::Utils::Build::SchedulerInfo info(
                Quarn::Utils::Build::SchedulerIdentifier("scheduler-host", "127.0.0.1", 5555));
            info.setOnline(true);
            MsgClusterInfoResponse clusterInfo(info);
            clusterInfo.setNumberSlotsOnAgent(6);
            EXPECT_TRUE(send(server, clusterInfo));
        });

    Quarn::Utils::MsgStreamSocket& client = loopback.client();
    // The client must send Connect and read its response before it asks for ClusterInfo, the order
    // in which the server lambda receives them.
    ASSERT_TRUE(send(client, MsgConnect(secret, "quarn-cl", 2, 0, 2, 1, "hook main connection")));
    auto response = receive<MsgConnectResponse>(client);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(0u, response->getStatus());

    ASSERT_TRUE(send(client, MsgClusterInfo()));
    auto clusterInfo = receive<MsgClusterInfoResponse>(client);
    ASSERT_NE(nullptr, clusterInfo);
    EXPECT_TRUE(clusterInfo->getSchedulerInfo().isOnline());
    EXPECT_EQ("scheduler-host", clusterInfo->getSchedulerInfo().getSchedulerIdentifier().getHostname());
    EXPECT_EQ(6u, clusterInfo->getNumberSlotsOnAgent());
}
