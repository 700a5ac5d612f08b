/*
 * Tests MsgClusterInfoResponse, whose scheduler fields sit at the top level of the JSON beside the
 * agent's own slot count, not in a nested object. The golden text is read and its values are
 * checked through the SchedulerInfo the message holds. A message built from that info with eight
 * agent slots is written and read again. RequiredKeysTest gets number_slots_on_agent and
 * is_online, and a text without scheduler_stats must still read.
 */
#include "utils/Messages/MsgClusterInfoResponse.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "is_caching_enabled": true,
  "is_online": true,
  "msg_name": "ClusterInfoResponse",
  "number_slots_on_agent": 0,
  "response": {"status": 0, "status_description": ""},
  "scheduler_identifier": {
    "hostname": "scheduler-host",
    "listen_ip_address": "10.0.0.1",
    "listen_ip_port": 5555,
    "peer_ip_address": "",
    "peer_ip_port": 0
  },
  "scheduler_stats": {
    "num_busy_slots_in_cluster": 3,
    "num_jobs_running_in_cluster": 4,
    "num_slots_in_cluster": 16,
    "num_spare_slots_in_cluster": 13,
    "scheduled_queue_length": 5,
    "scheduling_queue_length": 6
  },
  "sender_host_name": "scheduler-host"
})";
} // namespace

TEST(MsgClusterInfoResponseTest, SchedulerInformationStandsAtTheTopLevel)
{
    auto message = expectGoldenRoundTrip<MsgClusterInfoResponse>(Golden);
    // getSchedulerInfo returns a reference, so info reads the message's own fields rather than a
    // detached value.
    Quarn::Utils::Build::SchedulerInfo& info = message->getSchedulerInfo();
    EXPECT_TRUE(info.isOnline());
    EXPECT_TRUE(info.isCachingEnabled());
    EXPECT_EQ(16u, info.getNumSlotsInCluster());
    EXPECT_EQ(6u, info.getSchedulingQueueLength());
    EXPECT_EQ("scheduler-host", info.getSchedulerIdentifier().getHostname());
    EXPECT_EQ(5555u, info.getSchedulerIdentifier().getListenIpPort());
    EXPECT_EQ(0u, message->getNumberSlotsOnAgent());
}

TEST(MsgClusterInfoResponseTest, AgentAnswerCarriesItsSlots)
{
    auto read = MsgClusterInfoResponse::create(parseObject(Golden));
    // Rebuilding from the SchedulerInfo that was read keeps its stats, so the golden's 13 spare
    // slots survive the second read next to the 8 agent slots set here.
    MsgClusterInfoResponse answer(read->getSchedulerInfo());
    answer.setNumberSlotsOnAgent(8);
    auto again = MsgClusterInfoResponse::create(parseObject(answer.toString()));
    EXPECT_EQ(8u, again->getNumberSlotsOnAgent());
    EXPECT_EQ(13u, again->getSchedulerInfo().getNumSpareSlotsInCluster());
}

INSTANTIATE_TEST_SUITE_P(MsgClusterInfoResponse, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgClusterInfoResponse>(
                             "MsgClusterInfoResponse", Golden, {"number_slots_on_agent", "is_online"})));

TEST(MsgClusterInfoResponseTest, ReadingRules)
{
    // scheduler_stats is optional: without it the cluster slot count defaults to 0, while
    // is_online, a top-level key, still reads true.
    auto withoutStats = MsgClusterInfoResponse::create(parseObject(withoutKey(Golden, "scheduler_stats")));
    EXPECT_EQ(0u, withoutStats->getSchedulerInfo().getNumSlotsInCluster());
    EXPECT_TRUE(withoutStats->getSchedulerInfo().isOnline());
}
