// The connection handler over real TCP: the handshake, what is served before
// it, and the cache commands it turns away.

#include "SchedulerServer.h"
#include "support/ProtocolClient.h"
#include "support/ScriptedMonitor.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"

#include <gtest/gtest.h>

using namespace Quarn;
using namespace Quarn::SchedulerTest;
using TestSupport::ProtocolClient;

namespace
{
// One handshake attempt and the status the client's handshake is expected to return: 0 accepts, 3
// a wrong secret, 2 a component turned away, 1 a version mismatch.
struct HandshakeCase
{
    const char* name;
    std::string secret;
    std::string component;
    Utils::Version version;
    int status;
};
} // namespace

// The cases show the order: a wrong secret answers 3 even with a wrong component and version; only
// the whole secret passes, not its first five characters; a differing fourth version number is
// accepted while a differing third or first is refused with 1.
TEST(NetworkServerConnection, HandshakeAnswersTheFirstFailingCheckAndClosesOnFailure)
{
    SchedulerServer server;
    // The server accepts this default secret, so the cases vary from it.
    const std::string secret = Utils::DEFAULT_CLUSTER_SECRET_KEY;
    const HandshakeCase cases[] = {
        {"agent", secret, "quarn-agent", Utils::Version(2, 0, 2, 1), 0},
        {"monitor", secret, "quarn-monitor", Utils::Version(2, 0, 2, 1), 0},
        {"other hotfix", secret, "quarn-agent", Utils::Version(2, 0, 2, 9), 0},
        {"wrong secret", "WRONG", "quarn-agent", Utils::Version(2, 0, 2, 1), 3},
        {"secret prefix", secret.substr(0, 5), "quarn-agent", Utils::Version(2, 0, 2, 1), 3},
        {"wrong secret and component", "WRONG", "quarn-cl", Utils::Version(1, 0, 0, 0), 3},
        {"hook component", secret, "quarn-cl", Utils::Version(2, 0, 2, 1), 2},
        {"other revision", secret, "quarn-agent", Utils::Version(2, 0, 3, 1), 1},
        {"other major", secret, "quarn-monitor", Utils::Version(3, 0, 2, 1), 1},
    };
    for (const HandshakeCase& c : cases)
    {
        // A new connection per case, since a failed handshake closes it.
        ProtocolClient client(server.port());
        ASSERT_TRUE(client.connect()) << c.name;
        EXPECT_EQ(client.handshake(c.secret, c.component, c.version), c.status) << c.name;
        if (c.status != 0)
            EXPECT_TRUE(client.closedByPeer(20000)) << c.name;
        else
        {
            // The connection stays open and serves the next message.
            ASSERT_TRUE(client.send(Utils::Messages::MsgClusterInfo())) << c.name;
            auto info = client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(20000);
            ASSERT_TRUE(info) << c.name;
            EXPECT_TRUE(info->getSchedulerInfo().isOnline()) << c.name;
        }
    }
}

TEST(NetworkServerConnection, OnlyConnectIsServedBeforeAHandshake)
{
    SchedulerServer server;
    ProtocolClient client(server.port());
    ASSERT_TRUE(client.connect());
    // Without a handshake even a ClusterInfo request gets the connection closed rather than
    // answered.
    ASSERT_TRUE(client.send(Utils::Messages::MsgClusterInfo()));
    EXPECT_TRUE(client.closedByPeer(20000));
}

TEST(NetworkServerConnection, AnUnknownMessageAfterTheHandshakeLeavesTheConnectionOpen)
{
    SchedulerServer server;
    ProtocolClient client(server.port());
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-monitor"), 0);
    // A message the connection does not handle is dropped without closing; the ClusterInfo after
    // it proves the connection still serves.
    ASSERT_TRUE(client.sendText(
        R"({"msg_name":"BuildSessionCancel","sender_host_name":"x","build_session_uuid":""})"));
    ASSERT_TRUE(client.send(Utils::Messages::MsgClusterInfo()));
    EXPECT_TRUE(client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(20000));
}

TEST(NetworkServerConnection, CacheCommandsOtherThanTwoToFiveAreNotHandled)
{
    SchedulerServer server;
    TestSupport::ScriptedMonitor monitor(server.port());
    for (int id : {0, 1, 6, -1})
    {
        // Each id outside two to five answers status 1 with a text naming the id as unsigned, so
        // -1 appears as UINT_MAX.
        auto response = monitor.cacheCommand(Utils::CacheOperation(id));
        ASSERT_TRUE(response) << id;
        EXPECT_EQ(response->getStatus(), 1u) << id;
        EXPECT_EQ(response->getStatusDescription(),
                  "CacheOperationID '" + std::to_string(static_cast<unsigned>(id)) + "' is not handled");
    }
    for (int id : {2, 3, 5})
    {
        // Ids 2, 3 and 5 name an agent; with a uuid no agent registered under, each fails with
        // status 1 and the not-registered text.
        auto response =
            monitor.cacheCommand(Utils::CacheOperation(id, "0a6f1f86-4a5e-4a7e-9c7b-2b8f0d3c1e55"));
        ASSERT_TRUE(response) << id;
        EXPECT_EQ(response->getStatus(), 1u) << id;
        EXPECT_EQ(response->getStatusDescription(), "Agent not currently registered within the Cluster")
            << id;
    }
    // Id 4, given no agent, is answered with status 0.
    auto cluster = monitor.cacheCommand(Utils::CacheOperation(4));
    ASSERT_TRUE(cluster);
    EXPECT_EQ(cluster->getStatus(), 0u);
}
