/*
 * Checks that a BuildJobSubmitResponse golden text, with status 0 and an empty status description,
 * reads back through expectGoldenRoundTrip with status 0 and its message name.
 */
#include "utils/Messages/MsgBuildJobSubmitResponse.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

TEST(MsgBuildJobSubmitResponseTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildJobSubmitResponse>(R"({
      "msg_name": "BuildJobSubmitResponse",
      "response": {"status": 0, "status_description": ""},
      "sender_host_name": "agent-host"})");
    EXPECT_EQ(0u, message->getStatus());
    EXPECT_EQ("BuildJobSubmitResponse", message->getMsgName());
}
