/*
 * Checks MsgBuildJobResult, the outcome of a compile: the job and item uuids, the source file
 * name, exit status, compiler output, duration, cache-hit flag, agent identity, two hashes and the
 * object file size. The tests cover the reference round trip, both constructors, an optional agent
 * identifier, durations that JSON cannot express, and two flags written only when set. A loopback
 * run covers the exchange where the result is followed by the raw object file bytes, and then an
 * acknowledgement.
 */
#include "utils/Messages/MsgBuildJobResult.h"

#include "support/TempTree.h"
#include "utils/Messages/Loopback.h"
#include "utils/Messages/MessageTestSupport.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Socket.h"

#include <limits>

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
// output_file_size is 2^32, one more than the largest 32-bit unsigned value, so the size must
// travel as a 64-bit number. The duration 1.25 is exact in binary.
const std::string Golden = R"({
  "agent_identifier": {
    "hostname": "remote-agent",
    "listen_ip_address": "10.0.0.7",
    "listen_ip_port": 5556,
    "peer_ip_address": "",
    "peer_ip_port": 0,
    "uuid": "6f1c2a3b-0000-4000-8000-000000000001"
  },
  "build_env_hash": "EEEE",
  "build_job_item_uuid": "c4d3e2f1-3333-4000-8000-00000000000c",
  "cache_hit": false,
  "duration": 1.25,
  "exit_status": 2,
  "msg_name": "BuildJobResult",
  "output": "main.cpp\r\nmain.cpp(3): error C2065: \"x\": undeclared identifier\r\n",
  "output_file_size": 4294967296,
  "pre_proc_file_hash": "PPPP",
  "sender_host_name": "remote-agent",
  "source_file_name": "main.cpp",
  "uuid": "0b7e1d7c-1111-4000-8000-00000000000a"
})";

AgentIdentifier remoteAgent()
{
    // The arguments are hostname, listen address, listen port, then uuid. The peer fields keep
    // their empty defaults, as the reference shows.
    return AgentIdentifier("remote-agent", "10.0.0.7", 5556, "6f1c2a3b-0000-4000-8000-000000000001");
}

const std::string Output = "main.cpp\r\nmain.cpp(3): error C2065: \"x\": undeclared identifier\r\n";
} // namespace

TEST(MsgBuildJobResultTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgBuildJobResult>(Golden);
    EXPECT_EQ("0b7e1d7c-1111-4000-8000-00000000000a", message->getUuid());
    EXPECT_EQ("c4d3e2f1-3333-4000-8000-00000000000c", message->getBuildJobItemUuid());
    EXPECT_EQ("main.cpp", message->getSourceFileName());
    EXPECT_EQ(2, message->getExitStatus());
    EXPECT_EQ(Output, message->getOutput());
    EXPECT_DOUBLE_EQ(1.25, message->getDuration());
    EXPECT_FALSE(message->getCacheHit());
    EXPECT_EQ("10.0.0.7", message->getAgentIdentifier().getListenIpAddress());
    // The identifier's key is its uuid.
    EXPECT_EQ("6f1c2a3b-0000-4000-8000-000000000001", message->getAgentIdentifier().getKey());
    EXPECT_EQ("EEEE", message->getBuildEnvHash());
    EXPECT_EQ("PPPP", message->getPreProcFileHash());
    EXPECT_EQ(4294967296u, message->getOutputFileSize());
}

TEST(MsgBuildJobResultTest, LongConstructorTakesPreProcessedHashFirst)
{
    // The long constructor takes the pre-processed hash "PPPP" before the environment hash "EEEE",
    // the opposite of the key order in the text.
    MsgBuildJobResult built("0b7e1d7c-1111-4000-8000-00000000000a", "c4d3e2f1-3333-4000-8000-00000000000c",
                            "main.cpp", 2, Output, 1.25, false, remoteAgent(), "PPPP", "EEEE", 4294967296u);
    expectWritesGolden(built, Golden);

    // The shorter constructor has no hashes, so they read back empty. Its last argument is the
    // output file size.
    MsgBuildJobResult shorter("u", "i", "s.cpp", 0, "", 0.5, true, remoteAgent(), 7);
    auto read = MsgBuildJobResult::create(parseObject(shorter.toString()));
    EXPECT_EQ("", read->getPreProcFileHash());
    EXPECT_EQ("", read->getBuildEnvHash());
    EXPECT_TRUE(read->getCacheHit());
    EXPECT_EQ(7u, read->getOutputFileSize());
}

TEST(MsgBuildJobResultTest, ReadingRules)
{
    // agent_identifier is optional. Without it the identifier is empty, and the other fields still
    // read.
    auto withoutAgent = MsgBuildJobResult::create(parseObject(withoutKey(Golden, "agent_identifier")));
    EXPECT_EQ("", withoutAgent->getAgentIdentifier().getUuid());
    EXPECT_EQ(Output, withoutAgent->getOutput());
}

INSTANTIATE_TEST_SUITE_P(MsgBuildJobResult, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgBuildJobResult>(
                             "MsgBuildJobResult", Golden,
                             {"uuid", "build_job_item_uuid", "source_file_name", "exit_status", "output",
                              "duration", "cache_hit", "build_env_hash", "pre_proc_file_hash",
                              "output_file_size"})));

TEST(MsgBuildJobResultTest, IntegralDurationReadsBackAsDouble)
{
    // A whole-number duration must still read back as the double 3.0, whatever number form was
    // written.
    MsgBuildJobResult built("u", "i", "s.cpp", 0, "", 3.0, false, remoteAgent(), 0);
    auto read = MsgBuildJobResult::create(parseObject(built.toString()));
    EXPECT_DOUBLE_EQ(3.0, read->getDuration());
}

// JSON has no text for NaN or infinity: such a duration travels as 0 so that the
// receiver can still read the result.
TEST(MsgBuildJobResultTest, NonFiniteDurationTravelsAsZero)
{
    for (const double duration :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(duration);
        // NaN, positive infinity and negative infinity must each produce readable text, with
        // duration 0 and the other fields intact.
        MsgBuildJobResult built("u", "i", "s.cpp", 0, "", duration, false, remoteAgent(), 0);
        auto read = MsgBuildJobResult::create(parseObject(built.toString()));
        EXPECT_EQ(0.0, read->getDuration());
        EXPECT_EQ("u", read->getUuid());
    }
}

// A remote agent answers the wait with the result and the object file behind it;
// the initiating agent writes the file and acknowledges.
TEST(MsgBuildJobResultTest, ResultWithObjectFileOverLoopback)
{
    Quarn::TestSupport::TempTree tree;
    // 70000 bytes of a repeating byte pattern that includes zeros, so the transfer cannot rely on
    // text handling.
    std::string objectBytes(70000, '\0');
    for (std::size_t i = 0; i < objectBytes.size(); ++i)
        objectBytes[i] = static_cast<char>((i * 31) & 0xff);
    const std::string objectFile = tree.write("remote/main.obj", objectBytes);

    Loopback loopback(
        [&](Quarn::Utils::MsgStreamSocket& remote)
        {
            // The remote side answers the wait with a result carrying the wait's uuids. It sends
            // the file bytes right after that result and then expects an ack for the job with
            // status 0.
            auto wait = receive<MsgBuildJobWaitForResult>(remote);
            ASSERT_NE(nullptr, wait);
            MsgBuildJobResult result(wait->getBuildJobUuid(), wait->getBuildJobItemUuid(), "main.cpp", 0,
                                     "main.cpp\r\n", 0.75, false, remoteAgent(), "PPPP", "EEEE",
                                     objectBytes.size());
            EXPECT_TRUE(send(remote, result));
            // sendFile returns the byte count it sent as a Poco::Int64.
            EXPECT_EQ(static_cast<Poco::Int64>(objectBytes.size()),
                      Quarn::Utils::sendFile(*remote.getSocket(), objectFile));
            auto ack = receive<MsgBuildJobResultAck>(remote);
            ASSERT_NE(nullptr, ack);
            EXPECT_EQ(wait->getBuildJobUuid(), ack->getUuid());
            EXPECT_EQ(0, ack->getStatus());
        });

    Quarn::Utils::MsgStreamSocket& agent = loopback.client();
    ASSERT_TRUE(send(agent, MsgBuildJobWaitForResult("job-uuid", "item-uuid")));
    auto result = receive<MsgBuildJobResult>(agent);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ("job-uuid", result->getUuid());
    EXPECT_EQ("item-uuid", result->getBuildJobItemUuid());
    EXPECT_EQ("remote-agent", result->getAgentIdentifier().getHostname());
    const std::string received = tree.path("local/main.obj");
    // A placeholder is written first so that local/ exists before receiveFile writes there.
    tree.write("local/.keep", "");
    // The file bytes follow the result on the same socket, so they are read only after the result,
    // taking exactly the announced size.
    ASSERT_EQ(result->getOutputFileSize(), agent.receiveFile(received, result->getOutputFileSize()));
    EXPECT_TRUE(Quarn::TestSupport::TempTree::read(received) == objectBytes);
    // An ack built from the received result carries its uuid, which the remote side compares with
    // the wait.
    EXPECT_TRUE(send(agent, MsgBuildJobResultAck(*result)));
}

// A result that gives the job back, or whose failure the job's own agent
// confirmed, carries its key; any other result is what older agents send and read.
TEST(MsgBuildJobResultTest, AgentStoppingAndAConfirmedFailureTravelOnlyWhenSet)
{
    // A table of member-function pointers runs both flags through the same checks.
    const struct
    {
        const char* key;
        void (MsgBuildJobResult::*set)(bool);
        bool (MsgBuildJobResult::*get)() const;
    } flags[] = {
        {"\"agent_stopping\"", &MsgBuildJobResult::setAgentStopping, &MsgBuildJobResult::getAgentStopping},
        {"\"failure_confirmed\"", &MsgBuildJobResult::setFailureConfirmed,
         &MsgBuildJobResult::getFailureConfirmed},
    };
    for (const auto& flag : flags)
        for (const bool set : {false, true})
        {
            SCOPED_TRACE(std::string(flag.key) + (set ? " set" : " not set"));
            MsgBuildJobResult built("u", "i", "s.cpp", 1, "failed", 0, false, remoteAgent(), 0);
            (built.*flag.set)(set);
            const std::string text = built.toString();
            // The key appears in the text only when the flag is set.
            EXPECT_EQ(text.find(flag.key) != std::string::npos, set) << text;
            EXPECT_EQ((*MsgBuildJobResult::create(parseObject(text)).*flag.get)(), set);
            // The reference text has neither key, so both flags read false.
            EXPECT_FALSE((*MsgBuildJobResult::create(parseObject(Golden)).*flag.get)());
        }
}
