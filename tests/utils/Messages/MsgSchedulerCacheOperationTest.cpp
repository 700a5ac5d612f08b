/*
 * Checks a scheduler cache operation message against one golden JSON text in both directions. A
 * message built from a CacheOperation must write exactly that text, and reading the text must give
 * back every field. The reading rules are covered separately: a missing cache_operation object
 * yields an operation with ID CacheOperationNone, while a missing field inside that object fails
 * the read.
 */
#include "utils/Messages/MsgSchedulerCacheOperation.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "cache_operation": {
    "agent_uuid": "6f1c2a3b-0000-4000-8000-000000000001",
    "cache_operation_id": 5,
    "last_accessed": 0,
    "test_data_entries_count": 10000,
    "test_data_file_size": 1000,
    "test_data_work_temp_path": "/var/opt/Quarn/work-temp/"
  },
  "msg_name": "SchedulerCacheOperation",
  "sender_host_name": "monitor-host"
})";
} // namespace

TEST(MsgSchedulerCacheOperationTest, TestDataRequestRoundTrip)
{
    // The constructor takes no access time, yet the written text must hold last_accessed 0.
    CacheOperation operation(CacheOperationCreateTestData, "/var/opt/Quarn/work-temp/",
                             "6f1c2a3b-0000-4000-8000-000000000001", 10000, 1000);
    MsgSchedulerCacheOperation built(operation);
    expectWritesGolden(built, Golden);

    auto message = expectGoldenRoundTrip<MsgSchedulerCacheOperation>(Golden);
    const CacheOperation& read = message->getCacheOperation();
    EXPECT_EQ(CacheOperationCreateTestData, read.getCacheOperationId());
    EXPECT_EQ("/var/opt/Quarn/work-temp/", read.getTestDataWorkTempPath());
    EXPECT_EQ("6f1c2a3b-0000-4000-8000-000000000001", read.getAgentUuid());
    EXPECT_EQ(10000u, read.getTestDataEntriesCount());
    EXPECT_EQ(1000u, read.getTestDataFileSize());
    EXPECT_EQ(0, read.getLastAccessed().epochMicroseconds());
}

TEST(MsgSchedulerCacheOperationTest, ReadingRules)
{
    auto withoutOperation =
        MsgSchedulerCacheOperation::create(parseObject(withoutKey(Golden, "cache_operation")));
    EXPECT_EQ(CacheOperationNone, withoutOperation->getCacheOperation().getCacheOperationId());

    Poco::JSON::Object::Ptr object = parseObject(Golden);
    // Dropping only test_data_file_size must make the read throw Poco::InvalidAccessException with
    // the shared empty-value text, so each field inside the object is required.
    object->getObject("cache_operation")->remove("test_data_file_size");
    expectReadFails<MsgSchedulerCacheOperation, Poco::InvalidAccessException>(MsgJson::stringify(*object),
                                                                              EmptyValueText);
}
