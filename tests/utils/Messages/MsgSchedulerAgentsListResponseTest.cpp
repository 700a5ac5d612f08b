/*
 * Checks the scheduler's reply listing its agents. Golden holds two agents, the first built from
 * shared fragments and the second a plain one with no slots, plus the scheduler's identity, stats
 * and flags, and read parses text into a message. The tests cover the round trip, the text a
 * default reply writes, required keys, the agents array, repeated uuids, and how setAgents and
 * reading replace the message's agents.
 */
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"

#include "utils/Messages/GoldenFragments.h"
#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
// Differs from AgentUuid, so Golden's two agents get two map entries.
const std::string SecondAgentUuid = "ffffffff-0000-4000-8000-000000000002";

const std::string Golden = R"({
  "agents": [
    {
      "agent_identifier": )" +
                           AgentIdentifierJson + R"(,
      "build_queue_length": 4,
      "build_queue_stats": )" +
                           BuildQueueStatsJson + R"(,
      "build_slots": )" + BuildSlotsJson +
                           R"(,
      "notify_agent_cache_operation": )" +
                           PurgeCacheOperationJson + R"(,
      "scheduling_queue_length": 2
    },
    {
      "agent_identifier": {"hostname": "other-host", "listen_ip_address": "10.0.0.9", "listen_ip_port": 5556,
                           "peer_ip_address": "", "peer_ip_port": 0, "uuid": ")" +
                           SecondAgentUuid + R"("},
      "build_queue_length": 0,
      "build_queue_stats": )" +
                           BuildQueueStatsJson + R"(,
      "build_slots": [],
      "notify_agent_cache_operation": )" +
                           NoCacheOperationJson + R"(,
      "scheduling_queue_length": 0
    }
  ],
  "is_caching_enabled": false,
  "is_online": true,
  "msg_name": "SchedulerAgentsListResponse",
  "peer_local_agent_key": "6f1c2a3b-0000-4000-8000-000000000001",
  "response": {"status": 0, "status_description": ""},
  "scheduler_identifier": {"hostname": "scheduler-host", "listen_ip_address": "10.0.0.1", "listen_ip_port": 5555,
                           "peer_ip_address": "", "peer_ip_port": 0},
  "scheduler_stats": {"num_busy_slots_in_cluster": 1, "num_jobs_running_in_cluster": 1, "num_slots_in_cluster": 2,
                      "num_spare_slots_in_cluster": 1, "scheduled_queue_length": 0, "scheduling_queue_length": 3},
  "sender_host_name": "scheduler-host"
})";

std::unique_ptr<MsgSchedulerAgentsListResponse> read(const std::string& text)
{
    return MsgSchedulerAgentsListResponse::create(parseObject(text));
}
} // namespace

TEST(MsgSchedulerAgentsListResponseTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgSchedulerAgentsListResponse>(Golden);
    AgentMap& agents = message->getAgents();
    ASSERT_EQ(2u, agents.size());
    // findAgentInMap looks the agent up by the uuid the agents map is keyed by.
    AgentPtr first = findAgentInMap(agents, AgentUuid);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("agent-host", first->getAgentIdentifier().getHostname());
    EXPECT_EQ(4u, first->getBuildQueueLength());
    EXPECT_EQ(2u, first->getNumBuildSlots());
    // Of the two slots BuildSlotsJson holds, one counts as busy.
    EXPECT_EQ(1u, first->getNumBusyBuildSlots());
    EXPECT_EQ(18u, first->getBuildQueueStats().getCoreStats().getTotal());
    EXPECT_EQ(CacheOperationPurgeForAgent, first->getNotifyAgentCacheOperation().getCacheOperationId());
    // No per-agent key in Golden says the agent is online, yet an agent read from the list reports
    // true.
    EXPECT_TRUE(first->isOnline());
    // The list carries no build environments, so the agent's map is empty.
    EXPECT_TRUE(first->getBuildEnvironments().empty());
    EXPECT_TRUE(message->getSchedulerInfo().isOnline());
    // 3 is the scheduler_stats value, not either agent's scheduling_queue_length of 2 or 0.
    EXPECT_EQ(3u, message->getSchedulerInfo().getSchedulingQueueLength());
    // The peer_local_agent_key literal in Golden is the same string as AgentUuid.
    EXPECT_EQ(AgentUuid, message->getPeerLocalAgentKey());
}

TEST(MsgSchedulerAgentsListResponseTest, DefaultResponse)
{
    MsgSchedulerAgentsListResponse message;
    // Keys are written even when empty, zero or false, with agents as an empty array.
    const std::string expected = R"({
      "agents": [],
      "is_caching_enabled": false,
      "is_online": false,
      "msg_name": "SchedulerAgentsListResponse",
      "peer_local_agent_key": "",
      "response": {"status": 0, "status_description": ""},
      "scheduler_identifier": {"hostname": "", "listen_ip_address": "", "listen_ip_port": 0, "peer_ip_address": "",
                               "peer_ip_port": 0},
      "scheduler_stats": {"num_busy_slots_in_cluster": 0, "num_jobs_running_in_cluster": 0,
                          "num_slots_in_cluster": 0, "num_spare_slots_in_cluster": 0, "scheduled_queue_length": 0,
                          "scheduling_queue_length": 0},
      "sender_host_name": "h"})";
    expectWritesGolden(message, expected);
}

// A missing peer_local_agent_key fails as an empty value and a missing agents array as a null
// pointer.
INSTANTIATE_TEST_SUITE_P(
    MsgSchedulerAgentsListResponse, RequiredKeysTest,
    ::testing::Values(requiredKeysOf<MsgSchedulerAgentsListResponse>("MsgSchedulerAgentsListResponse", Golden,
                                                                     {"peer_local_agent_key"}, {"agents"})));

TEST(MsgSchedulerAgentsListResponseTest, AgentsArrayRules)
{
    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->set("agents", Poco::Dynamic::Array());
    // An empty agents array reads as an empty map.
    EXPECT_TRUE(read(MsgJson::stringify(*object))->getAgents().empty());

    // A number where an agent object belongs gives a bad-cast exception.
    object->set("agents", Poco::Dynamic::Array{Poco::Dynamic::Var(7)});
    expectReadFails<MsgSchedulerAgentsListResponse, Poco::BadCastException>(MsgJson::stringify(*object));
}

TEST(MsgSchedulerAgentsListResponseTest, RepeatedUuidKeepsTheLaterAgent)
{
    Poco::JSON::Object::Ptr object = parseObject(Golden);
    Poco::JSON::Array::Ptr agents = object->getArray("agents");
    Poco::JSON::Object::Ptr second = agents->getObject(1);
    // Gives the second agent the first one's uuid; the map then keeps the later agent, other-host,
    // under it.
    second->getObject("agent_identifier")->set("uuid", AgentUuid);
    auto message = read(MsgJson::stringify(*object));
    ASSERT_EQ(1u, message->getAgents().size());
    EXPECT_EQ("other-host", message->getAgents().at(AgentUuid)->getAgentIdentifier().getHostname());
}

TEST(MsgSchedulerAgentsListResponseTest, ReadingDropsHeldAgentsAndSetAgentsCopies)
{
    AgentMap source;
    addAgentToMap(source, std::make_shared<Agent>(AgentIdentifier("h", "10.0.0.3", 5556, "held-agent")));
    MsgSchedulerAgentsListResponse message;
    // setAgents stores copies: the pointer below differs from the source's, and raising the
    // source's queue length to 42 leaves the copy at 0.
    message.setAgents(source);
    AgentPtr copy = message.getAgents().at("held-agent");
    EXPECT_NE(source.at("held-agent"), copy);

    source.at("held-agent")->setBuildQueueLength(42);
    EXPECT_EQ(0u, message.getAgents().at("held-agent")->getBuildQueueLength());

    // Reading replaces the whole agent map: held-agent is gone and Golden's two agents are what
    // remain.
    message.fromString(Golden);
    EXPECT_EQ(0u, message.getAgents().count("held-agent"));
    EXPECT_EQ(2u, message.getAgents().size());
    // Whoever still holds an agent of the message keeps it.
    EXPECT_EQ("held-agent", copy->getAgentIdentifier().getUuid());
}
