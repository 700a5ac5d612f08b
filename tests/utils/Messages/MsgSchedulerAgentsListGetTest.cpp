/*
 * Checks that an agents-list request carries only msg_name and sender_host_name: the golden text
 * reads back with those values, and a default-built request writes an object with exactly two
 * keys.
 */
#include "utils/Messages/MsgSchedulerAgentsListGet.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

TEST(MsgSchedulerAgentsListGetTest, CarriesTheEnvelopeOnly)
{
    auto message = expectGoldenRoundTrip<MsgSchedulerAgentsListGet>(
        R"({"msg_name": "SchedulerAgentsListGet", "sender_host_name": "monitor-host"})");
    EXPECT_EQ("SchedulerAgentsListGet", message->getMsgName());
    EXPECT_EQ("monitor-host", message->getSenderHostName());

    MsgSchedulerAgentsListGet built;
    EXPECT_EQ(2u, parseObject(built.toString())->size());
}
