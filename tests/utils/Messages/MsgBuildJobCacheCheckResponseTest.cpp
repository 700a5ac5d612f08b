/*
 * Checks MsgBuildJobCacheCheckResponse, whose only field of its own is the cache_hit flag. The
 * tests show it writes no response object even after setStatus, that a default instance reports a
 * miss, and that cache_hit is required.
 */
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({"cache_hit": true, "msg_name": "BuildJobCacheCheckResponse",
  "sender_host_name": "remote-agent"})";
} // namespace

TEST(MsgBuildJobCacheCheckResponseTest, CarriesNoResponseObject)
{
    auto message = expectGoldenRoundTrip<MsgBuildJobCacheCheckResponse>(Golden);
    EXPECT_TRUE(message->getCacheHit());

    // A default-constructed response reports no cache hit.
    MsgBuildJobCacheCheckResponse built;
    EXPECT_FALSE(built.getCacheHit());
    // Even after setStatus, the written object holds only these three names, in this order, so the
    // status never travels.
    built.setStatus(4, "never sent");
    EXPECT_EQ((std::vector<std::string>{"cache_hit", "msg_name", "sender_host_name"}),
              parseObject(built.toString())->getNames());
}

INSTANTIATE_TEST_SUITE_P(MsgBuildJobCacheCheckResponse, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildJobCacheCheckResponse>(
                             "MsgBuildJobCacheCheckResponse", Golden, {"cache_hit"})));
