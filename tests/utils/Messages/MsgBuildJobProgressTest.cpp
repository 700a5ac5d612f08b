/*
 * Checks MsgBuildJobProgress, which reports a build job item's state. It holds the job uuid, the
 * item uuid, an integer build status, and two hash strings: one of the cl.exe arguments and one of
 * the pre-processed file. A reference text is round-tripped, a constructed message must write the
 * same text, and the shared suite checks that all five fields are required.
 */
#include "utils/Messages/MsgBuildJobProgress.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "build_job_item_uuid": "c4d3e2f1-3333-4000-8000-00000000000c",
  "build_job_uuid": "0b7e1d7c-1111-4000-8000-00000000000a",
  "build_status": 2,
  "cl_exe_args_hash": "0123456789abcdef0123456789abcdef01234567",
  "msg_name": "BuildJobProgress",
  "pre_proc_file_hash": "fedcba9876543210fedcba9876543210fedcba98",
  "sender_host_name": "hook-host"
})";
} // namespace

TEST(MsgBuildJobProgressTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildJobProgress>(Golden);
    EXPECT_EQ("0b7e1d7c-1111-4000-8000-00000000000a", message->getBuildJobUuid());
    EXPECT_EQ("c4d3e2f1-3333-4000-8000-00000000000c", message->getBuildJobItemUuid());
    EXPECT_EQ(2, message->getBuildStatus());
    EXPECT_EQ("0123456789abcdef0123456789abcdef01234567", message->getClExeArgsHash());
    EXPECT_EQ("fedcba9876543210fedcba9876543210fedcba98", message->getPreProcFileHash());

    // The constructor order is job uuid, item uuid, status, argument hash, then pre-processed file
    // hash. Swapping the two hashes would still compile, and only the written text would catch it.
    MsgBuildJobProgress built("0b7e1d7c-1111-4000-8000-00000000000a", "c4d3e2f1-3333-4000-8000-00000000000c",
                              2, "0123456789abcdef0123456789abcdef01234567",
                              "fedcba9876543210fedcba9876543210fedcba98");
    expectWritesGolden(built, Golden);
}

// Every field is required.
INSTANTIATE_TEST_SUITE_P(MsgBuildJobProgress, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildJobProgress>(
                             "MsgBuildJobProgress", Golden,
                             {"build_job_uuid", "build_job_item_uuid", "build_status", "cl_exe_args_hash",
                              "pre_proc_file_hash"})));
