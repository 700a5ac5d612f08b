/*
 * Tests MsgGetScheduledJobsResponse, the scheduler's answer listing scheduled and cancelling build
 * jobs plus one agent cache operation. The golden text is assembled from shared fragments and must
 * read into two job maps and the purge operation. A message given the maps and the operation that
 * were read must write the golden text again. Reading stops at the first missing list, and the
 * stopping status carries its own description.
 */
#include "utils/Messages/MsgGetScheduledJobsResponse.h"

#include "utils/Messages/GoldenFragments.h"
#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string FirstJob = "0b7e1d7c-1111-4000-8000-00000000000a";
const std::string SecondJob = "0b7e1d7c-1111-4000-8000-00000000000b";

// SecondJob appears in both lists, so the test can show that reading makes a separate object for
// each occurrence.
const std::string Golden = R"({
  "agent_cache_operation": )" +
                           PurgeCacheOperationJson + R"(,
  "cancelling_build_jobs": [)" +
                           buildJobJson(SecondJob) + R"(],
  "msg_name": "GetScheduledJobsResponse",
  "response": {"status": 0, "status_description": ""},
  "scheduled_build_jobs": [)" +
                           buildJobJson(FirstJob) + ", " + buildJobJson(SecondJob) + R"(],
  "sender_host_name": "scheduler-host"
})";
} // namespace

TEST(MsgGetScheduledJobsResponseTest, GoldenRoundTrip)
{
    auto message = expectGoldenRoundTrip<MsgGetScheduledJobsResponse>(Golden);
    ASSERT_EQ(2u, message->getScheduledBuildJobs().size());
    EXPECT_NE(nullptr, Build::findBuildJobInMap(message->getScheduledBuildJobs(), FirstJob));
    ASSERT_EQ(1u, message->getCancellingBuildJobs().size());
    Build::BuildJobPtr cancelling = message->getCancellingBuildJobs().begin()->second;
    EXPECT_EQ(SecondJob, cancelling->getUuid());
    // The same job in both lists becomes two distinct objects.
    EXPECT_NE(Build::findBuildJobInMap(message->getScheduledBuildJobs(), SecondJob), cancelling);
    EXPECT_EQ(CacheOperationPurgeForAgent, message->getAgentCacheOperation().getCacheOperationId());
    EXPECT_EQ(AgentUuid, message->getAgentCacheOperation().getAgentUuid());
}

TEST(MsgGetScheduledJobsResponseTest, SchedulerSharesItsJobs)
{
    auto read = MsgGetScheduledJobsResponse::create(parseObject(Golden));
    MsgGetScheduledJobsResponse sent;
    sent.setScheduledBuildJobs(read->getScheduledBuildJobs());
    sent.setCancellingBuildJobs(read->getCancellingBuildJobs());
    sent.setAgentCacheOperation(read->getAgentCacheOperation());
    // Comparing the maps shows that the sent message holds the same job objects as the one that
    // was read, and writing them back gives the golden text.
    EXPECT_EQ(read->getScheduledBuildJobs(), sent.getScheduledBuildJobs());
    expectWritesGolden(sent, Golden);
}

TEST(MsgGetScheduledJobsResponseTest, ReadingRules)
{
    Poco::JSON::Object::Ptr object = parseObject(Golden);
    object->remove("cancelling_build_jobs");
    MsgGetScheduledJobsResponse partial;
    // Without cancelling_build_jobs, fromJSON throws Poco::NullPointerException, but partial keeps
    // what it read before the failure, which shows the scheduled list is read first.
    EXPECT_THROW(partial.fromJSON(object), Poco::NullPointerException);
    // The scheduled jobs were read before the failure.
    EXPECT_EQ(2u, partial.getScheduledBuildJobs().size());

    // Both lists present but empty read as empty maps, and a missing agent_cache_operation reads
    // as CacheOperationNone.
    auto empty = MsgGetScheduledJobsResponse::create(parseObject(R"({"msg_name": "GetScheduledJobsResponse",
        "sender_host_name": "h", "scheduled_build_jobs": [], "cancelling_build_jobs": []})"));
    EXPECT_TRUE(empty->getScheduledBuildJobs().empty());
    EXPECT_TRUE(empty->getCancellingBuildJobs().empty());
    EXPECT_EQ(CacheOperationNone, empty->getAgentCacheOperation().getCacheOperationId());

    // A number where a job object is expected makes reading throw Poco::BadCastException.
    expectReadFails<MsgGetScheduledJobsResponse, Poco::BadCastException>(
        R"({"msg_name": "GetScheduledJobsResponse",
        "sender_host_name": "h", "scheduled_build_jobs": [1], "cancelling_build_jobs": []})");
}

TEST(MsgGetScheduledJobsResponseTest, StoppingScheduler)
{
    MsgGetScheduledJobsResponse message;
    // StatusStopping reads back as 1 and StoppingDescription as "Scheduler is stopping".
    message.setStatus(MsgGetScheduledJobsResponse::StatusStopping,
                      MsgGetScheduledJobsResponse::StoppingDescription);
    auto read = MsgGetScheduledJobsResponse::create(parseObject(message.toString()));
    EXPECT_EQ(1u, read->getStatus());
    EXPECT_EQ("Scheduler is stopping", read->getStatusDescription());
}
