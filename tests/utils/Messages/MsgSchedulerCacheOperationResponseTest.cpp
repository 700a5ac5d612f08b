/*
 * Checks that a cache operation response reads and writes back unchanged, and that a default one
 * has status 0 and no description.
 */
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"

#include "utils/Messages/MessageTestSupport.h"

#include <Poco/Format.h>

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

TEST(MsgSchedulerCacheOperationResponseTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgSchedulerCacheOperationResponse>(R"({
      "msg_name": "SchedulerCacheOperationResponse",
      "response": {"status": 1, "status_description": "CacheOperationID '9' is not handled"},
      "sender_host_name": "scheduler-host"})");
    EXPECT_EQ(1u, message->getStatus());
    // The expected text is the class's not-handled format filled with 9, which ties the golden
    // description to that format.
    EXPECT_EQ(Poco::format(MsgSchedulerCacheOperationResponse::NotHandledDescriptionFormat, 9u),
              message->getStatusDescription());

    MsgSchedulerCacheOperationResponse fresh;
    EXPECT_EQ(0u, fresh.getStatus());
    EXPECT_EQ("", fresh.getStatusDescription());
}
