/*
 * Checks MsgBuildJobSendInputFile, the announcement that a job's input file follows on the socket.
 * It names the session and job uuids, the file name and relative path, and a 64-bit size. The
 * reference round trip and required keys use the shared helpers. A loopback run follows the order
 * of a job handoff: cache check and miss, the announcement followed at once by the raw file bytes,
 * then the job submission and its response. Each side must read in exactly the order the other
 * writes.
 */
#include "utils/Messages/MsgBuildJobSendInputFile.h"

#include "support/TempTree.h"
#include "utils/Messages/Loopback.h"
#include "utils/Messages/MessageTestSupport.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Socket.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
// The input size of 5000000000 exceeds the 32-bit range, so a narrowed size would show in the
// round trip.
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

    // The constructor order is session uuid, job uuid, file name, relative path, then size.
    MsgBuildJobSendInputFile built("9a0c6e2f-2222-4000-8000-00000000000b",
                                   "0b7e1d7c-1111-4000-8000-00000000000a", "main.cpp.i", "src/main.cpp.i",
                                   5000000000u);
    expectWritesGolden(built, Golden);
}

// All five fields are required.
INSTANTIATE_TEST_SUITE_P(MsgBuildJobSendInputFile, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildJobSendInputFile>(
                             "MsgBuildJobSendInputFile", Golden,
                             {"session_uuid", "build_job_uuid", "input_file_name",
                              "input_file_relative_name_path", "input_file_size"})));

// An agent hands a job to a remote agent: cache check, the pre-processed input
// file behind its announcement, then the job itself.
TEST(MsgBuildJobSendInputFileTest, JobWithItsInputFileOverLoopback)
{
    Quarn::TestSupport::TempTree tree;
    const std::string session = "9a0c6e2f-2222-4000-8000-00000000000b";
    // A pre-process-and-compile job for src/main.cpp. The test needs it to have at least one item,
    // which is checked below.
    auto job = std::make_shared<Quarn::Utils::Build::BuildJob>(
        session, Quarn::Utils::Build::BuildJob::PRE_PROCESS_AND_COMPILE, "src/main.cpp",
        std::vector<std::string>{"/c", "/nologo", "src/main.cpp"}, tree.path("project"), tree.path("work"),
        "VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0",
        "/opt/Quarn/bin/quarn-cl_x64");
    std::string input;
    // 3000 CRLF-terminated lines form the pre-processed input that is sent as raw bytes.
    for (int line = 0; line < 3000; ++line)
        input += "int value" + std::to_string(line) + " = " + std::to_string(line) + ";\r\n";
    ASSERT_FALSE(job->getBuildJobItems().empty());
    const std::string inputFile = tree.write("project/src/main.cpp.i", input);

    Loopback loopback(
        [&](Quarn::Utils::MsgStreamSocket& remote)
        {
            auto check = receive<MsgBuildJobCacheCheck>(remote);
            ASSERT_NE(nullptr, check);
            ASSERT_NE(nullptr, check->getBuildJob());
            EXPECT_EQ(job->getUuid(), check->getBuildJob()->getUuid());
            // A default-constructed response reports a miss, which the client checks next.
            EXPECT_TRUE(send(remote, MsgBuildJobCacheCheckResponse()));

            auto announce = receive<MsgBuildJobSendInputFile>(remote);
            ASSERT_NE(nullptr, announce);
            EXPECT_EQ(job->getUuid(), announce->getBuildJobUuid());
            const std::string received = tree.path("remote/main.cpp.i");
            tree.write("remote/.keep", "");
            // receiveFile takes exactly the announced size, so the submit message that follows is
            // not consumed as file data.
            EXPECT_EQ(announce->getInputFileSize(),
                      remote.receiveFile(received, announce->getInputFileSize()));
            EXPECT_TRUE(Quarn::TestSupport::TempTree::read(received) == input);

            // After the file comes the job itself, whose items and cl.exe arguments must survive
            // serialization.
            auto submit = receive<MsgBuildJobSubmit>(remote);
            ASSERT_NE(nullptr, submit);
            ASSERT_NE(nullptr, submit->getBuildJob());
            EXPECT_EQ(job->getBuildJobItems().size(), submit->getBuildJob()->getBuildJobItems().size());
            EXPECT_EQ(job->getClExeArgs(), submit->getBuildJob()->getClExeArgs());
            EXPECT_TRUE(send(remote, MsgBuildJobSubmitResponse()));
        });

    Quarn::Utils::MsgStreamSocket& agent = loopback.client();
    ASSERT_TRUE(send(agent, MsgBuildJobCacheCheck(job)));
    auto checked = receive<MsgBuildJobCacheCheckResponse>(agent);
    ASSERT_NE(nullptr, checked);
    EXPECT_FALSE(checked->getCacheHit());
    // The size in the announcement must equal the bytes sendFile writes next, or the remote side
    // would read the stream out of step.
    ASSERT_TRUE(send(agent, MsgBuildJobSendInputFile(session, job->getUuid(), "main.cpp.i", "src/main.cpp.i",
                                                     input.size())));
    ASSERT_EQ(static_cast<Poco::Int64>(input.size()), Quarn::Utils::sendFile(*agent.getSocket(), inputFile));
    ASSERT_TRUE(send(agent, MsgBuildJobSubmit(job)));
    auto submitted = receive<MsgBuildJobSubmitResponse>(agent);
    ASSERT_NE(nullptr, submitted);
    // A default submit response reads back with status 0.
    EXPECT_EQ(0u, submitted->getStatus());
}
