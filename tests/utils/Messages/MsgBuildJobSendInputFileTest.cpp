#include "utils/Messages/MsgBuildJobSendInputFile.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "build_job_uuid": "0b7e1d7c-1111-4000-8000-00000000000a",
  "input_file_name": "main.cpp.i",
  "input_file_relative_name_path": "src/main.cpp.i",
  "input_file_size": 5000000000,
  "msg_name": "BuildJobSendInputFile",
  "sender_host_name": "agent-host",
  "session_uuid": "9a0c6e2f-2222-4000-8000-00000000000b"
})";
} // namespace

TEST(MsgBuildJobSendInputFileTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildJobSendInputFile>(Golden);
    EXPECT_EQ("9a0c6e2f-2222-4000-8000-00000000000b", message->getSessionUuid());
    EXPECT_EQ("0b7e1d7c-1111-4000-8000-00000000000a", message->getBuildJobUuid());
    EXPECT_EQ("main.cpp.i", message->getInputFileName());
    EXPECT_EQ("src/main.cpp.i", message->getInputFileRelativeNamePath());
    EXPECT_EQ(5000000000u, message->getInputFileSize());

    MsgBuildJobSendInputFile built("9a0c6e2f-2222-4000-8000-00000000000b",
                                   "0b7e1d7c-1111-4000-8000-00000000000a", "main.cpp.i", "src/main.cpp.i",
                                   5000000000u);
    expectWritesGolden(built, Golden);
}

TEST(MsgBuildJobSendInputFileTest, EveryKeyIsRequired)
{
    for (const std::string key : {"session_uuid", "build_job_uuid", "input_file_name",
                                  "input_file_relative_name_path", "input_file_size"})
    {
        SCOPED_TRACE(key);
        expectReadFails<MsgBuildJobSendInputFile, Poco::InvalidAccessException>(withoutKey(Golden, key),
                                                                                EmptyValueText);
    }
}
