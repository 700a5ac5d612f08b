/*
 * Tests CacheOperation, the request record for the cache's background work. The tests cover its
 * id-to-name table, its six-key JSON form, how reading that form fails part way, copying, and its
 * exception type. They also cover how Cache runs one operation at a time on a background thread.
 * The JSON tests write an operation, stringify it, parse it again and compare all six getters. The
 * thread tests use a cache subclass whose size purge blocks on an event, so a test can hold an
 * operation mid-run and probe what the cache does meanwhile.
 */
#include "utils/CacheOperation.h"
#include "CacheTestHarness.h"

#include <Poco/Event.h>
#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

using namespace Quarn::Utils;
using Quarn::Utils::Cache;

namespace
{
// Going through text and a fresh parser means fromJSON is tested on a parsed object rather than on
// the object toJSON filled.
Poco::JSON::Object::Ptr roundTrip(const CacheOperation& operation)
{
    Poco::JSON::Object object;
    operation.toJSON(object);
    std::ostringstream text;
    object.stringify(text);
    return Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
}

// Compares the six fields that match the six JSON keys.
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
    // Ids 0 to 5 have names. -1 and 6 lie on either side of that range, and both fall to the
    // unknown name.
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
    // A default operation still writes every key, with zero or empty values, so the object holds
    // exactly six entries.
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
    // The timestamp keeps full microsecond precision through JSON: 1700000000654321 comes back
    // unchanged, not rounded to seconds.
    EXPECT_EQ(CacheOperation(roundTrip(cases[2])).getLastAccessed().epochMicroseconds(), 1700000000654321);
    // The five-argument constructor takes the work path before the agent uuid.
    EXPECT_EQ(cases[3].getTestDataWorkTempPath(), "/var/opt/Quarn/work-temp/");
    EXPECT_EQ(cases[3].getAgentUuid(), "agent-2");
}

TEST(CacheOperationJson, MissingFileSizeThrowsAfterTheOtherFiveWereRead)
{
    CacheOperation source(5, "/w/", "agent-2", 100, 4096);
    auto object = roundTrip(source);
    // With the last key removed, fromJSON throws on reaching it but keeps what it has already
    // read. The id 5 and the count 100 come from the JSON, while the file size keeps its earlier
    // 77, so fields are assigned one at a time.
    object->remove("test_data_file_size");
    CacheOperation target;
    target.setTestDataFileSize(77);
    EXPECT_THROW(target.fromJSON(object), Poco::InvalidAccessException);
    EXPECT_EQ(target.getCacheOperationId(), 5);
    EXPECT_EQ(target.getTestDataEntriesCount(), 100u);
    EXPECT_EQ(target.getTestDataFileSize(), 77u);
    // A null object pointer is refused with Poco's NullPointerException.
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
    // Assigning through a reference to the object itself must leave its fields intact.
    auto& self = assigned;
    assigned = self;
    expectEqual(source, assigned);
}

TEST(CacheOperationExceptionType, CarriesNameAndCode)
{
    // Code 1 is the code the cache throws for a request made while another operation runs. The
    // name, a clone and a rethrow must all keep both the type and the code.
    CacheOperationException error("CacheOperation is already in progress", 1);
    EXPECT_STREQ(error.name(), "CacheOperationException");
    EXPECT_EQ(error.code(), 1);
    std::unique_ptr<Poco::Exception> clone(error.clone());
    EXPECT_EQ(clone->code(), 1);
    EXPECT_THROW(error.rethrow(), CacheOperationException);
}

namespace
{
// A cache whose size purge waits until the test lets it go.
class BlockingCache : public Quarn::CacheTesting::TestCache
{
public:
    // entered tells the test that the purge has begun, and release lets it end. runs counts how
    // many purges actually started.
    Poco::Event entered;
    Poco::Event release;
    std::atomic<int> runs{0};

    // Joins the thread before the events and the overriding method go away.
    ~BlockingCache() override { stopCacheOperation(); }

    // Runs on the cache's operation thread and waits there until the test sets release, so the
    // operation stays in progress.
    void purgeToMaxSize() override
    {
        ++runs;
        entered.set();
        release.wait();
    }
};

// Starts the operation as soon as the previous background operation has ended.
void startWhenIdle(Cache& cache, const CacheOperation& operation)
{
    // 500 tries of 10 ms allow about five seconds for the running operation to end before the test
    // fails.
    for (int i = 0; i < 500; ++i)
    {
        try
        {
            cache.cacheOperation(operation, true);
            return;
        }
        catch (const CacheOperationException&)
        {
            // The exception means another operation still runs, so the helper waits and tries
            // again.
            Poco::Thread::sleep(10);
        }
    }
    FAIL() << "background operation did not finish";
}
} // namespace

TEST(CacheOperationThread, SecondRequestWhileOneRunsThrowsCodeOne)
{
    Quarn::TestSupport::TempTree tree;
    Quarn::TestSupport::LogCapture log;
    BlockingCache cache;
    cache.initialize(true, tree.path("cache"), "quarn-agent", 500, false, 500);
    // Id 3 runs purgeToMaxSize on the background thread. Waiting on entered makes sure it is
    // already blocked before the second request.
    cache.cacheOperation(CacheOperation(3), true);
    ASSERT_TRUE(cache.entered.tryWait(5000));
    try
    {
        // A second request while the first is held must throw code 1 with this exact message.
        cache.cacheOperation(CacheOperation(3), true);
        FAIL() << "no exception";
    }
    catch (const CacheOperationException& e)
    {
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.name(), "CacheOperationException");
        EXPECT_EQ(e.message(), "CacheOperation is already in progress");
    }
    cache.setEnabled(false);
    cache.cacheOperation(CacheOperation(3), true); // ignored while disabled, even now
    // While the cache is disabled, neither call throws and neither starts a purge. The final run
    // count of 2 shows that neither ran.
    cache.cacheOperation(CacheOperation(3), false);
    cache.setEnabled(true);
    // After release the first run ends. startWhenIdle retries until the thread is free, and the
    // second run then blocks until the next release.
    cache.release.set();
    startWhenIdle(cache, CacheOperation(3));
    ASSERT_TRUE(cache.entered.tryWait(5000));
    cache.release.set();
    EXPECT_EQ(cache.runs.load(), 2);
}

TEST(CacheOperationThread, UnknownIdsOnlyLogStartAndFinish)
{
    // Ids 0 and 7 have no action: the thread still logs its start and finish but never purges.
    for (int id : {0, 7})
    {
        Quarn::TestSupport::TempTree tree;
        Quarn::TestSupport::LogCapture log;
        BlockingCache cache;
        cache.initialize(true, tree.path("cache"), "quarn-agent", 500, false, 500);
        cache.cacheOperation(CacheOperation(id), true);
        // Each startWhenIdle must wait for the operation before it, so by the time of the checks
        // at least one run has finished and logged.
        startWhenIdle(cache, CacheOperation(0));
        startWhenIdle(cache, CacheOperation(0));
        EXPECT_GE(log.count("CacheOperation Thread started"), 1u);
        EXPECT_GE(log.count("CacheOperation Thread finished"), 1u);
        EXPECT_EQ(log.count("CacheOperation Thread exited with error"), 0u);
        EXPECT_EQ(cache.runs.load(), 0);
    }
}

// Destroying the cache while test data creation runs must stop and join the thread long before all
// 100000 entries are done.
TEST(CacheOperationThread, DestroyingTheCacheStopsAndJoinsARunningOperation)
{
    Quarn::TestSupport::TempTree tree;
    Quarn::TestSupport::LogCapture log;
    Poco::Stopwatch stopwatch;
    {
        Quarn::CacheTesting::TestCache cache;
        cache.setWorkTempDirectoryPath(tree.path("work-temp"));
        cache.initialize(true, tree.path("cache"), "quarn-scheduler", 500, false, 10);
        // Id 5 with 100000 entries is a long job. The loop waits until 10 entries exist, so the
        // operation is mid-run when the scope ends.
        cache.cacheOperation(CacheOperation(5, tree.path("work-temp"), "agent-1", 100000, 10), true);
        while (cache.getEntryCount() < 10)
            Poco::Thread::sleep(5);
        // The stopwatch starts just before the closing brace, so it times only the destructor's
        // stop and join.
        stopwatch.start();
    }
    EXPECT_LT(stopwatch.elapsedSeconds(), 10);
    EXPECT_TRUE(log.contains("Cache operation stopped before it was complete"));
}
