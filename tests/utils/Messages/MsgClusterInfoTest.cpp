/*
 * Checks that MsgClusterInfo carries only msg_name and sender_host_name. The two-key golden text
 * reads back with both, and dropping sender_host_name makes reading throw
 * Poco::InvalidAccessException with EmptyValueText.
 */
#include "utils/Messages/MsgClusterInfo.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

TEST(MsgClusterInfoTest, CarriesTheEnvelopeOnly)
{
    auto message = expectGoldenRoundTrip<MsgClusterInfo>(
        R"({"msg_name": "ClusterInfo", "sender_host_name": "hook-host"})");
    EXPECT_EQ("ClusterInfo", message->getMsgName());
    EXPECT_EQ("hook-host", message->getSenderHostName());
    expectReadFails<MsgClusterInfo, Poco::InvalidAccessException>(R"({"msg_name": "ClusterInfo"})",
                                                                  EmptyValueText);
}
