/*
 * Tests MsgBuildSessionCancel, whose only payload is a session UUID. The golden text must read
 * back with that UUID, and a message constructed from it must write the same text.
 * RequiredKeysTest is instantiated with build_session_uuid as the only key it lists.
 */
#include "utils/Messages/MsgBuildSessionCancel.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "build_session_uuid": "9a0c6e2f-2222-4000-8000-00000000000b",
  "msg_name": "BuildSessionCancel",
  "sender_host_name": "hook-host"
})";
} // namespace

TEST(MsgBuildSessionCancelTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildSessionCancel>(Golden);
    EXPECT_EQ("9a0c6e2f-2222-4000-8000-00000000000b", message->getBuildSessionUuid());

    MsgBuildSessionCancel built("9a0c6e2f-2222-4000-8000-00000000000b");
    expectWritesGolden(built, Golden);
}

// Unlike the MsgConnect instantiation, this list leaves out msg_name and sender_host_name.
INSTANTIATE_TEST_SUITE_P(MsgBuildSessionCancel, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildSessionCancel>("MsgBuildSessionCancel",
                                                                                 Golden,
                                                                                 {"build_session_uuid"})));
