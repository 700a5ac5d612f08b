/*
 * Tests MsgGetScheduledJobs, an agent's request that carries its own AgentIdentifier. The golden
 * text must read back with the hostname, port and UUID, and the four-argument constructor must
 * write it again. The identifier may be left out, but not given with a field missing.
 */
#include "utils/Messages/MsgGetScheduledJobs.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "agent_identifier": {
    "hostname": "agent-host",
    "listen_ip_address": "10.0.0.5",
    "listen_ip_port": 5556,
    "peer_ip_address": "",
    "peer_ip_port": 0,
    "uuid": "6f1c2a3b-0000-4000-8000-000000000001"
  },
  "msg_name": "GetScheduledJobs",
  "sender_host_name": "agent-host"
})";
} // namespace

TEST(MsgGetScheduledJobsTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgGetScheduledJobs>(Golden);
    EXPECT_EQ("agent-host", message->getAgentIdentifier().getHostname());
    EXPECT_EQ(5556u, message->getAgentIdentifier().getListenIpPort());
    // getKey returns the same value as the identifier's uuid key.
    EXPECT_EQ("6f1c2a3b-0000-4000-8000-000000000001", message->getAgentIdentifier().getKey());

    MsgGetScheduledJobs built(
        AgentIdentifier("agent-host", "10.0.0.5", 5556, "6f1c2a3b-0000-4000-8000-000000000001"));
    expectWritesGolden(built, Golden);
}

TEST(MsgGetScheduledJobsTest, IdentifierIsOptionalButComplete)
{
    // Without agent_identifier, reading still succeeds and leaves an empty UUID; removing only
    // peer_ip_port from the identifier makes reading throw with EmptyValueText.
    auto withoutAgent = MsgGetScheduledJobs::create(parseObject(withoutKey(Golden, "agent_identifier")));
    EXPECT_EQ("", withoutAgent->getAgentIdentifier().getUuid());

    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->getObject("agent_identifier")->remove("peer_ip_port");
    expectReadFails<MsgGetScheduledJobs, Poco::InvalidAccessException>(MsgJson::stringify(*object),
                                                                       EmptyValueText);
}
