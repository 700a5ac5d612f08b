/*
 * Checks the scheduler's answer to an agent status: the golden text, holding one scheduled build
 * job, reads back with its cluster slot count and that job, and a message built from those values
 * writes the same text.
 */
#include "utils/Messages/MsgSchedulerAgentStatusResponse.h"

#include "utils/Messages/GoldenFragments.h"
#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string JobUuid = "0b7e1d7c-1111-4000-8000-00000000000a";
const std::string Golden = R"({
  "msg_name": "SchedulerAgentStatusResponse",
  "num_slots_in_cluster": 24,
  "response": {"status": 0, "status_description": ""},
  "scheduled_build_jobs": [)" +
                           buildJobJson(JobUuid) + R"(],
  "sender_host_name": "scheduler-host"
})";
} // namespace

TEST(MsgSchedulerAgentStatusResponseTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgSchedulerAgentStatusResponse>(Golden);
    EXPECT_EQ(24u, message->getNumSlotsInCluster());
    ASSERT_EQ(1u, message->getScheduledBuildJobs().size());
    // Scheduled jobs come back as a map; its single entry's job carries the uuid from Golden.
    EXPECT_EQ(JobUuid, message->getScheduledBuildJobs().begin()->second->getUuid());

    MsgSchedulerAgentStatusResponse sent;
    sent.setNumSlotsInCluster(24);
    // The jobs parsed from Golden are handed to a fresh message, so what it writes comes from
    // objects that were read, not built by hand.
    sent.setScheduledBuildJobs(message->getScheduledBuildJobs());
    expectWritesGolden(sent, Golden);
}

// A missing num_slots_in_cluster fails as an empty value and a missing scheduled_build_jobs as a
// null pointer.
INSTANTIATE_TEST_SUITE_P(MsgSchedulerAgentStatusResponse, RequiredKeysTest,
                         ::testing::Values(requiredKeysOf<MsgSchedulerAgentStatusResponse>(
                             "MsgSchedulerAgentStatusResponse", Golden, {"num_slots_in_cluster"},
                             {"scheduled_build_jobs"})));
