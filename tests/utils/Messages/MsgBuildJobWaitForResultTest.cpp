/*
 * Tests MsgBuildJobWaitForResult against one golden JSON text. Reading it must give the job and
 * item UUIDs, and building the message from the same two UUIDs must write that text again. The
 * parameterized RequiredKeysTest suite gets the two UUID keys as required.
 */
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "build_job_item_uuid": "c4d3e2f1-3333-4000-8000-00000000000c",
  "build_job_uuid": "0b7e1d7c-1111-4000-8000-00000000000a",
  "msg_name": "BuildJobWaitForResult",
  "sender_host_name": "hook-host"
})";
} // namespace

TEST(MsgBuildJobWaitForResultTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildJobWaitForResult>(Golden);
    EXPECT_EQ("0b7e1d7c-1111-4000-8000-00000000000a", message->getBuildJobUuid());
    EXPECT_EQ("c4d3e2f1-3333-4000-8000-00000000000c", message->getBuildJobItemUuid());

    // The constructor takes the job UUID first and the item UUID second; swapping them would not
    // write the golden text.
    MsgBuildJobWaitForResult built("0b7e1d7c-1111-4000-8000-00000000000a",
                                   "c4d3e2f1-3333-4000-8000-00000000000c");
    expectWritesGolden(built, Golden);
}

INSTANTIATE_TEST_SUITE_P(MsgBuildJobWaitForResult, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildJobWaitForResult>(
                             "MsgBuildJobWaitForResult", Golden, {"build_job_uuid", "build_job_item_uuid"})));
