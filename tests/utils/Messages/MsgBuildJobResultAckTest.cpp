/*
 * Checks MsgBuildJobResultAck, the reply to a MsgBuildJobResult, which holds the job uuid, a
 * status and a source file name. The source file name is written but not read back. An ack built
 * from a result takes the uuid and source file name from it and writes status 0. Only uuid and
 * status are required keys.
 */
#include "utils/Messages/MsgBuildJobResultAck.h"

#include "utils/Messages/MessageTestSupport.h"
#include "utils/Messages/MsgBuildJobResult.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "msg_name": "BuildJobResultAck",
  "sender_host_name": "agent-host",
  "source_file_name": "main.cpp",
  "status": 0,
  "uuid": "0b7e1d7c-1111-4000-8000-00000000000a"
})";
} // namespace

TEST(MsgBuildJobResultAckTest, SourceFileNameIsWrittenButNotRead)
{
    // Reading ignores source_file_name, so the getter stays empty even though the text has one.
    std::unique_ptr<MsgBuildJobResultAck> message = MsgBuildJobResultAck::create(parseObject(Golden));
    EXPECT_EQ("0b7e1d7c-1111-4000-8000-00000000000a", message->getUuid());
    EXPECT_EQ(0, message->getStatus());
    EXPECT_EQ("", message->getSourceFileName());
    // The key is removed from both sides before comparing, because the rewritten text would
    // otherwise differ there.
    expectSameJson(withoutKey(Golden, "source_file_name"),
                   withoutKey(message->toString(), "source_file_name"));
}

TEST(MsgBuildJobResultAckTest, BuiltFromAResult)
{
    // The result's exit status is 1, yet the ack must write status 0. The uuid and "main.cpp" come
    // from the result.
    MsgBuildJobResult result("0b7e1d7c-1111-4000-8000-00000000000a", "item", "main.cpp", 1, "out", 0.5, false,
                             AgentIdentifier(), 10);
    MsgBuildJobResultAck ack(result);
    expectWritesGolden(ack, Golden);
}

// Only uuid and status are required, and a text without source_file_name still reads.
INSTANTIATE_TEST_SUITE_P(MsgBuildJobResultAck, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildJobResultAck>("MsgBuildJobResultAck",
                                                                                Golden, {"uuid", "status"})));

TEST(MsgBuildJobResultAckTest, SourceFileNameIsOptional)
{
    auto withoutSource = MsgBuildJobResultAck::create(parseObject(withoutKey(Golden, "source_file_name")));
    EXPECT_EQ("0b7e1d7c-1111-4000-8000-00000000000a", withoutSource->getUuid());
}
