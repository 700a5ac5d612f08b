#include "utils/CacheOperation.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

using namespace Quarn::Utils;

namespace
{
Poco::JSON::Object::Ptr roundTrip(const CacheOperation& operation)
{
    Poco::JSON::Object object;
    operation.toJSON(object);
    std::ostringstream text;
    object.stringify(text);
    return Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
}

void expectEqual(const CacheOperation& a, const CacheOperation& b)
{
    EXPECT_EQ(a.getCacheOperationId(), b.getCacheOperationId());
    EXPECT_EQ(a.getLastAccessed(), b.getLastAccessed());
    EXPECT_EQ(a.getAgentUuid(), b.getAgentUuid());
    EXPECT_EQ(a.getTestDataWorkTempPath(), b.getTestDataWorkTempPath());
    EXPECT_EQ(a.getTestDataEntriesCount(), b.getTestDataEntriesCount());
    EXPECT_EQ(a.getTestDataFileSize(), b.getTestDataFileSize());
}
} // namespace

TEST(CacheOperationNames, EveryIdHasItsName)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "none"},
        {1, "Purge oldest entries from Cache for Agent"},
        {2, "Purge Cache for Agent"},
        {3, "Purge Cache for Agent to meet max disk space"},
        {4, "Purge Cache for Cluster"},
        {5, "Create Cache Test Data for Agent"},
        {-1, "unknown cacheOperationID"},
        {6, "unknown cacheOperationID"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(CacheOperation(id).getCacheOperationName(), name) << id;
}

TEST(CacheOperationJson, DefaultOperationWritesAllSixKeys)
{
    CacheOperation operation;
    Poco::JSON::Object object;
    operation.toJSON(object);
    EXPECT_EQ(object.size(), 6u);
    EXPECT_EQ(object.getValue<Poco::Int32>("cache_operation_id"), 0);
    EXPECT_EQ(object.getValue<Poco::Int64>("last_accessed"), 0);
    EXPECT_EQ(object.getValue<std::string>("agent_uuid"), "");
    EXPECT_EQ(object.getValue<std::string>("test_data_work_temp_path"), "");
    EXPECT_EQ(object.getValue<Poco::UInt32>("test_data_entries_count"), 0u);
    EXPECT_EQ(object.getValue<Poco::UInt32>("test_data_file_size"), 0u);
    expectEqual(operation, CacheOperation(roundTrip(operation)));
}

TEST(CacheOperationJson, EveryConstructorRoundTrips)
{
    const std::vector<CacheOperation> cases = {
        CacheOperation(3),
        CacheOperation(2, "agent-1"),
        CacheOperation(1, Poco::Timestamp(1700000000654321)),
        CacheOperation(5, "/var/opt/Quarn/work-temp/", "agent-2", 100, 4096),
    };
    for (const auto& operation : cases)
    {
        CacheOperation read(roundTrip(operation));
        expectEqual(operation, read);
    }
    EXPECT_EQ(CacheOperation(roundTrip(cases[2])).getLastAccessed().epochMicroseconds(), 1700000000654321);
    EXPECT_EQ(cases[3].getTestDataWorkTempPath(), "/var/opt/Quarn/work-temp/");
    EXPECT_EQ(cases[3].getAgentUuid(), "agent-2");
}

TEST(CacheOperationJson, MissingFileSizeThrowsAfterTheOtherFiveWereRead)
{
    CacheOperation source(5, "/w/", "agent-2", 100, 4096);
    auto object = roundTrip(source);
    object->remove("test_data_file_size");
    CacheOperation target;
    target.setTestDataFileSize(77);
    EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException);
    EXPECT_EQ(target.getCacheOperationId(), 5);
    EXPECT_EQ(target.getTestDataEntriesCount(), 100u);
    EXPECT_EQ(target.getTestDataFileSize(), 77u);
    EXPECT_THROW(target.fromJSON(nullptr), Poco::NullPointerException);
}

TEST(CacheOperationCopy, CopyAndSelfAssignmentKeepTheFields)
{
    CacheOperation source(5, "/w/", "agent-2", 100, 4096);
    CacheOperation copy(source);
    expectEqual(source, copy);
    CacheOperation assigned;
    assigned = source;
    expectEqual(source, assigned);
    auto& self = assigned;
    assigned = self;
    expectEqual(source, assigned);
}

TEST(CacheOperationExceptionType, CarriesNameAndCode)
{
    CacheOperationException error("CacheOperation is already in progress", 1);
    EXPECT_STREQ(error.name(), "CacheOperationException");
    EXPECT_EQ(error.code(), 1);
    std::unique_ptr<Poco::Exception> clone(error.clone());
    EXPECT_EQ(clone->code(), 1);
    EXPECT_THROW(error.rethrow(), CacheOperationException);
}
