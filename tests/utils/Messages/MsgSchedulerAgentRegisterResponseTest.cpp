/*
 * Checks that a registration response reads its golden text back with status 0 and the registered
 * description, and that a default-built response writes exactly three top-level keys.
 */
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

TEST(MsgSchedulerAgentRegisterResponseTest, CarriesEnvelopeAndResponseOnly)
{
    auto message = expectGoldenRoundTrip<MsgSchedulerAgentRegisterResponse>(R"({
      "msg_name": "SchedulerAgentRegisterResponse",
      "response": {"status": 0, "status_description": "OK"},
      "sender_host_name": "scheduler-host"})");
    EXPECT_EQ(0u, message->getStatus());
    EXPECT_EQ(MsgSchedulerAgentRegisterResponse::RegisteredDescription, message->getStatusDescription());

    MsgSchedulerAgentRegisterResponse built;
    Poco::JSON::Object::Ptr object = parseObject(built.toString());
    // A fourth key, or a missing one, fails this comparison.
    EXPECT_EQ((std::vector<std::string>{"msg_name", "response", "sender_host_name"}), object->getNames());
}
