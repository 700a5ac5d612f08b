/*
 * Tests clientHandshake, which sends one Connect built from a ClientHello and reads the answer
 * into a result. The first test drives it through a function transport, table-driven over each
 * possible reply, and checks that answered, accepted(), refused(), status and description follow
 * the server's answer. The other two use a loopback socket pair to check what the server reads and
 * how a closed connection shows.
 */
#include "utils/ClientHandshake.h"

#include "support/LoopbackConnection.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"

#include <gtest/gtest.h>

using namespace Quarn::Utils;
using Quarn::TestSupport::LoopbackConnection;
using Quarn::Utils::Messages::MsgConnect;
using Quarn::Utils::Messages::MsgConnectResponse;

namespace
{
// In order: the cluster secret key, the component name, the version and the info text, as the
// socket test compares them.
const ClientHello kHello{"QRN7K2MX9BV4TW8HP", "quarn-agent", Version(2, 0, 2, 1), "SchedulerClientStatus"};

// The serialized text of a ConnectResponse with the given status and description.
std::string connectResponse(Poco::UInt32 status, const std::string& description)
{
    MsgConnectResponse response;
    response.setStatus(status);
    response.setStatusDescription(description);
    return response.toString();
}
} // namespace

// The server's answer, or its absence, as the result shows it.
TEST(ClientHandshake, TheResultIsTheServersAnswer)
{
    // Status 0 accepts and statuses 1 to 3 refuse with their descriptions. No answer, a different
    // message or unparsable text leave the result neither accepted nor refused, with status 0.
    const struct
    {
        const char* what;
        bool answered;
        std::string reply;
        bool accepted;
        bool refused;
        Poco::UInt32 status;
        std::string description;
    } cases[] = {
        {"accepted", true, connectResponse(0, ""), true, false, 0, ""},
        {"version", true, connectResponse(1, MsgConnectResponse::VersionMismatchDescription), false, true, 1,
         MsgConnectResponse::VersionMismatchDescription},
        {"component", true, connectResponse(2, MsgConnectResponse::InvalidComponentDescription), false, true,
         2, MsgConnectResponse::InvalidComponentDescription},
        {"secret", true, connectResponse(3, MsgConnectResponse::InvalidClusterSecretKeyDescription), false,
         true, 3, MsgConnectResponse::InvalidClusterSecretKeyDescription},
        {"no answer", false, "", false, false, 0, ""},
        {"another message", true, Messages::MsgClusterInfo().toString(), false, false, 0, ""},
        {"not a message", true, "{not json", false, false, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string sent;
        // The transport records the request and hands back the row's reply; its return value says
        // whether any reply came.
        const ClientHandshakeResult result = clientHandshake(
            [&](const std::string& request, std::string& reply)
            {
                sent = request;
                reply = c.reply;
                return c.answered;
            },
            kHello);
        EXPECT_EQ(result.accepted(), c.accepted);
        EXPECT_EQ(result.refused(), c.refused);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.description, c.description);
        EXPECT_FALSE(sent.empty()) << "the Connect goes out whatever comes back";
    }
}

// Over a real connection: the server reads one Connect with the client's
// secret, component, version and info, and its answer decides.
TEST(ClientHandshake, OnASocketTheServerReadsTheHelloAndAnswers)
{
    LoopbackConnection connection;
    MsgStreamSocket client(&connection.client);
    MsgStreamSocket server(&connection.accepted);
    // Answered before it is asked: the answer waits in the client's receive buffer.
    ASSERT_TRUE(server.sendMessage(connectResponse(2, MsgConnectResponse::InvalidComponentDescription)));

    const ClientHandshakeResult result = clientHandshake(client, kHello);
    EXPECT_TRUE(result.refused());
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.description, MsgConnectResponse::InvalidComponentDescription);

    std::string text;
    // The server still reads the Connect the client sent after the answer was queued.
    ASSERT_TRUE(server.receiveMessage(text));
    auto request = Messages::MsgCreator::createAs<MsgConnect>(text);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getClusterSecretKey(), kHello.clusterSecretKey);
    EXPECT_EQ(request->getComponentName(), kHello.componentName);
    EXPECT_EQ(request->getVersion().toString(), "2.0.2.1");
    EXPECT_EQ(request->getInfo(), kHello.info);
}

TEST(ClientHandshake, OnASocketThatClosesTheResultIsNoAnswer)
{
    LoopbackConnection connection;
    MsgStreamSocket client(&connection.client);
    // Closing the accepted side's sending half gives the client end of stream, so no answer
    // arrives.
    connection.accepted.shutdownSend();

    const ClientHandshakeResult result = clientHandshake(client, kHello);
    EXPECT_FALSE(result.answered);
    EXPECT_FALSE(result.accepted());
    EXPECT_FALSE(result.refused());
}
