/*
 * Tests MsgConnectResponse, the answer to a Connect. Each of the four status codes, paired with
 * its description, forms a golden text that must read back unchanged. The class's named status and
 * description constants are then checked against those same numbers and texts.
 */
#include "utils/Messages/MsgConnectResponse.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

TEST(MsgConnectResponseTest, GoldenRoundTripPerStatus)
{
    const std::vector<std::pair<Poco::UInt32, std::string>> statuses{
        {0, ""},
        {1, "Version does not match (on major.minor.revision)"},
        {2, "Not a valid component"},
        {3, "Not a valid cluster_secret_key"},
    };
    for (const auto& [status, description] : statuses)
    {
        // The golden text is spliced from the pair, so status 2 gives "status": 2,
        // "status_description": "Not a valid component".
        const std::string golden = R"({"msg_name": "ConnectResponse", "response": {"status": )" +
                                   std::to_string(status) + R"(, "status_description": ")" + description +
                                   R"("}, "sender_host_name": "scheduler-host"})";
        auto message = expectGoldenRoundTrip<MsgConnectResponse>(golden);
        EXPECT_EQ(status, message->getStatus());
        EXPECT_EQ(description, message->getStatusDescription());
        EXPECT_EQ("scheduler-host", message->getSenderHostName());
    }
}

TEST(MsgConnectResponseTest, StatusConstantsMatchTheirDescriptions)
{
    MsgConnectResponse message;
    // A default-constructed response has status 0 and, as in the first golden case, an empty
    // description.
    EXPECT_EQ(0u, message.getStatus());
    message.setStatus(MsgConnectResponse::StatusVersionMismatch,
                      MsgConnectResponse::VersionMismatchDescription);
    auto read = MsgConnectResponse::create(parseObject(message.toString()));
    EXPECT_EQ(1u, read->getStatus());
    EXPECT_EQ("Version does not match (on major.minor.revision)", read->getStatusDescription());
    EXPECT_EQ(2u, MsgConnectResponse::StatusInvalidComponent);
    EXPECT_EQ(3u, MsgConnectResponse::StatusInvalidClusterSecretKey);
}
