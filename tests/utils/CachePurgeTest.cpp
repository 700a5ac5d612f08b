/*
 * Drives the cache through adding, reloading, lookup, purges, removal, test data creation and
 * failing commits. CacheHarness builds each cache from an application name, a max size in MB, a
 * fast flag and a batch size. Each scenario is a table entry whose run receives a step function,
 * and every step runs an action and then has the harness check that memory, database and store
 * agree. Keys from addObject hold the 40-character file hash, one separator character, then the
 * build environment hash, hence substr(0, 40) and substr(41). Standalone tests cover an empty
 * purge, shared prefix directories, a locked database and the new entries the agent reports.
 */
#include "CacheTestHarness.h"

#include <Poco/Format.h>

using namespace Quarn::CacheTesting;

namespace
{
// Objects of 300 KiB: ten of them (3000 KiB) overflow a 1 MB cache, while three (900 KiB) fit.
constexpr size_t kKb300 = 300 * 1024;

struct Scenario
{
    std::string name;
    std::string application;
    Poco::UInt32 maxMb;
    bool fast;
    Poco::UInt32 batch;
    // Runs the scenario; `step` runs one action and then checks the invariant.
    std::function<void(CacheHarness&, const std::function<void(const std::string&, std::function<void()>)>&)>
        run;
};

// Rewrites last_accessed in the database directly. The scenarios restart the harness afterwards so
// the cache reloads the new times.
void setTimes(CacheHarness& h, const std::vector<std::string>& keys, const std::vector<Poco::Int64>& times)
{
    for (size_t i = 0; i < keys.size(); ++i)
        h.execute(Poco::format("UPDATE cache SET last_accessed = %Ld WHERE file_hash = '%s'", times[i],
                               keys[i].substr(0, 40)));
}

// Adds one object per seed from first to last inclusive and returns their keys in seed order.
std::vector<std::string> addObjects(CacheHarness& h, int first, int last, size_t size,
                                    const std::string& agent = kAgent)
{
    std::vector<std::string> keys;
    for (int seed = first; seed <= last; ++seed)
        keys.push_back(h.addObject(seed, size, agent));
    return keys;
}

std::set<std::string> remainingFileHashes(CacheHarness& h)
{
    std::set<std::string> hashes;
    for (const auto& row : h.rows())
        hashes.insert(row.fileHash);
    return hashes;
}

// Builds an index-only entry. Its build environment hash is 40 'c' characters and its file hash is
// i padded with zeros to 40 digits: i = 3 gives 39 zeros then 3. The same i therefore gives the
// same key under either agent.
CacheEntryPtr indexEntry(const std::string& agent, int i, Poco::Int64 time, Poco::UInt64 size = 1000)
{
    const std::string file = Poco::format("%040d", i);
    return std::make_shared<CacheEntry>(std::string(40, 'c'), file, agent, "s.cpp", Poco::Timestamp(time),
                                        size, "");
}

// Index entries of two agents, one time stamp apart each.
void indexTwoAgents(CacheHarness& h, int first, int second, Poco::UInt64 secondSize = 1000)
{
    // Times are 100 + i for both agents, so entry i of each agent has the same age.
    for (int i = 0; i < first; ++i)
        h.cache().addEntry(indexEntry(kAgent, i, 100 + i));
    for (int i = 0; i < second; ++i)
        h.cache().addEntry(indexEntry(kOtherAgent, i, 100 + i, secondSize));
}

const std::vector<Scenario> kScenarios = {
    {"AddReloadHitAndTouch", "quarn-agent", 500, false, 500,
     [](CacheHarness& h, auto step)
     {
         std::vector<std::string> keys;
         step("add", [&] { keys = addObjects(h, 1, 3, 1000); });
         EXPECT_EQ(h.cache().getEntryCount(), 3u);
         step("reload", [&] { h.restart(); });
         EXPECT_EQ(h.cache().getEntryCount(), 3u);
         step("hit and touch",
              [&]
              {
                  // On a hit, updateOrAddEntry touches the entry. After the reload, that touch
                  // alone puts one entry in the new-entry count.
                  auto entry = h.cache().getEntry(keys[0].substr(41), keys[0].substr(0, 40), kAgent);
                  ASSERT_NE(entry, nullptr);
                  h.cache().updateOrAddEntry(entry);
              });
         EXPECT_EQ(h.cache().getNewEntrysCount(), 1u);
         // Adding an object that is already held adds no row, so the count stays 3.
         step("add the same object again", [&] { addObjects(h, 1, 1, 1000); });
         EXPECT_EQ(h.cache().getEntryCount(), 3u);
     }},
    {"PurgeToSizeStopsInsideABatch", "quarn-agent", 1, false, 4,
     [](CacheHarness& h, auto step)
     {
         std::vector<std::string> keys;
         step("add ten", [&] { keys = addObjects(h, 1, 10, kKb300); });
         step("age and reload",
              [&]
              {
                  // Times rise with the seed, so keys[0] at 1001 is the oldest. After the reload
                  // the cache reports 1001 as its last purge.
                  setTimes(h, keys, {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010});
                  h.restart();
              });
         EXPECT_EQ(h.cache().getLastPurged(), Poco::Timestamp(1001));
         // The cap is 1 MB with batches of 4. The first batch drops 4 × 300 = 1200 KiB, logged as
         // 1 Mbyte, leaving 1800 KiB. The second batch stops after 3 entries (900 KiB, logged as
         // 0) once 900 KiB remain. That makes 7 in all, 2100 KiB logged as 2. Keys 7 to 9 stay,
         // and the last purge time becomes 1007.
         step("purge", [&] { h.cache().purgeToMaxSize(); });
         EXPECT_EQ(
             remainingFileHashes(h),
             (std::set<std::string>{keys[7].substr(0, 40), keys[8].substr(0, 40), keys[9].substr(0, 40)}));
         EXPECT_EQ(h.cache().getLastPurged(), Poco::Timestamp(1007));
         EXPECT_LE(h.cache().getTotalBytes(), Poco::UInt64(1) << 20);
         EXPECT_TRUE(h.log.contains("Purged 4 entries (1 Mbytes) from Cache."));
         EXPECT_TRUE(h.log.contains("Purged 3 entries (0 Mbytes) from Cache."));
         EXPECT_TRUE(h.log.contains("Total of 7 entries deleted (2 Mbytes)"));
     }},
    {"TiesAtABatchEdge", "quarn-agent", 1, false, 2,
     [](CacheHarness& h, auto step)
     {
         std::vector<std::string> keys;
         step("add five of one time",
              [&]
              {
                  // All five share time 5000, so no order separates them. The size purge must
                  // still take exactly two of them, bringing 1500 KiB down to 900 KiB, whichever
                  // two it picks.
                  keys = addObjects(h, 1, 5, kKb300);
                  setTimes(h, keys, {5000, 5000, 5000, 5000, 5000});
                  h.restart();
              });
         step("purge to size", [&] { h.cache().purgeToMaxSize(); });
         EXPECT_EQ(h.rows().size(), 3u);
         step("add two newer",
              [&]
              {
                  auto newer = addObjects(h, 6, 7, 10);
                  setTimes(h, newer, {5001, 5001});
                  h.restart();
              });
         // Only entries older than 5001 go: the three left at 5000. The two 10-byte entries at
         // 5001 stay, and the last purge time becomes 5000.
         step("purge old by age", [&] { h.cache().purgeOldForAgent(kAgent, Poco::Timestamp(5001)); });
         EXPECT_EQ(h.rows().size(), 2u);
         EXPECT_EQ(h.cache().getLastPurged(), Poco::Timestamp(5000));
     }},
    {"PurgeAllFastDropsOnlyThatAgent", "quarn-agent", 500, true, 500,
     [](CacheHarness& h, auto step)
     {
         step("add two agents",
              [&]
              {
                  addObjects(h, 1, 3, 500);
                  addObjects(h, 4, 5, 700, kOtherAgent);
              });
         // The fast path must leave the last purge time unchanged.
         const Poco::Timestamp lastPurged = h.cache().getLastPurged();
         step("purge agent", [&] { h.cache().purgeAllForAgent(kAgent); });
         // Only the other agent's two rows remain.
         EXPECT_EQ(h.rows().size(), 2u);
         EXPECT_EQ(h.cache().getLastPurged(), lastPurged);
         EXPECT_TRUE(
             h.log.contains("Finished purge of ALL entries from Cache for agent 'agent-1'. Total of 3 "
                            "entries (0 Mbytes)."));
         step("reload", [&] { h.restart(); });
     }},
    {"PurgeAllBatchedOnTheAgent", "quarn-agent", 500, false, 2,
     [](CacheHarness& h, auto step)
     {
         step("add five", [&] { addObjects(h, 1, 5, 100); });
         // before is taken ahead of the purge, so the batched path must set the last purge time to
         // that moment or later.
         const Poco::Timestamp before;
         step("purge agent", [&] { h.cache().purgeAllForAgent(kAgent); });
         EXPECT_EQ(h.cache().getEntryCount(), 0u);
         EXPECT_EQ(h.cache().getTotalBytes(), 0u);
         EXPECT_GE(h.cache().getLastPurged(), before);
         // Five entries in batches of 2 give two full batch lines and a last batch of 1.
         EXPECT_EQ(h.log.count("Purged 2 entries (0 Mbytes) from Cache for agent 'agent-1'."), 2u);
         EXPECT_TRUE(
             h.log.contains("Finished purge of ALL entries from Cache for agent 'agent-1'. Total of 5 "
                            "entries (0 Mbytes)."));
         std::vector<std::string> leftovers;
         // Every stored file and its directories are gone.
         Poco::File(h.cache().getFilesDirectoryPath()).list(leftovers);
         EXPECT_TRUE(leftovers.empty());
     }},
    {"PurgeAllBatchedOnTheSchedulerKeepsOtherAgents", "quarn-scheduler", 500, true, 2,
     [](CacheHarness& h, auto step)
     {
         // This is a scheduler index only. agent-1 has 5 entries and the other agent 3 of 2000
         // bytes, so 3 rows and 3 × 2000 = 6000 bytes remain.
         step("index two agents", [&] { indexTwoAgents(h, 5, 3, 2000); });
         step("purge agent", [&] { h.cache().purgeAllForAgent(kAgent); });
         EXPECT_EQ(h.rows().size(), 3u);
         EXPECT_EQ(h.cache().getTotalBytes(), 6000u);
         EXPECT_TRUE(h.log.contains("Cache contains 3 entries (0 Mbytes)"));
     }},
    {"PurgeOldEntriesOfOneAgent", "quarn-scheduler", 500, false, 2,
     [](CacheHarness& h, auto step)
     {
         step("index", [&] { indexTwoAgents(h, 6, 6); });
         // A cutoff of 50 is earlier than every time (100 to 105), so nothing goes and a total of
         // 0 is logged.
         step("purge older than nothing", [&] { h.cache().purgeOldForAgent(kAgent, Poco::Timestamp(50)); });
         EXPECT_TRUE(
             h.log.contains("Finished purge of old entries from Cache for agent 'agent-1'. Total of 0 "
                            "entries (0 Mbytes)."));
         // Cutoff 103 removes agent-1's entries at 100, 101 and 102, leaving 12 - 3 = 9 rows. The
         // other agent's entries of the same age stay, and the last purge time becomes 102.
         step("purge older than 103", [&] { h.cache().purgeOldForAgent(kAgent, Poco::Timestamp(103)); });
         EXPECT_EQ(h.rows().size(), 9u);
         EXPECT_EQ(h.cache().getLastPurged(), Poco::Timestamp(102));
         for (int i = 0; i < 3; ++i)
             EXPECT_EQ(h.cache().getEntry(*indexEntry(kAgent, i, 0)), nullptr);
         EXPECT_NE(h.cache().getEntry(*indexEntry(kOtherAgent, 0, 0)), nullptr);
         step("reload", [&] { h.restart(); });
     }},
    {"RemoveOneEntry", "quarn-agent", 500, false, 500,
     [](CacheHarness& h, auto step)
     {
         std::vector<std::string> keys;
         step("add", [&] { keys = addObjects(h, 1, 2, 100); });
         // The entry is fetched before its removal, so the test can show a holder's shared pointer
         // outliving it.
         CacheEntryPtr held = h.cache().getEntry(keys[0].substr(41), keys[0].substr(0, 40), kAgent);
         step("remove",
              [&] { EXPECT_TRUE(h.cache().removeEntry(keys[0].substr(41), keys[0].substr(0, 40), kAgent)); });
         // The object's directory is named by the first 3 and then the first 6 characters of the
         // file hash.
         EXPECT_FALSE(Poco::File(h.cache().getFilesDirectoryPath() + keys[0].substr(0, 3) + "/" +
                                 keys[0].substr(0, 6) + "/")
                          .exists());
         ASSERT_NE(held, nullptr);
         EXPECT_EQ(held->getAgentUuid(), kAgent); // still valid for whoever holds it
         // A second removal of the same key finds nothing and returns false.
         step("remove again", [&]
              { EXPECT_FALSE(h.cache().removeEntry(keys[0].substr(41), keys[0].substr(0, 40), kAgent)); });
     }},
    {"TestData", "quarn-agent", 500, false, 2,
     [](CacheHarness& h, auto step)
     {
         // Five entries with a batch size of 2 give three progress lines, one per batch.
         step("create five", [&] { h.cache().createTestData(h.workTemp + "sub", kAgent, 5, 1000); });
         EXPECT_EQ(h.cache().getEntryCount(), 5u);
         EXPECT_EQ(h.log.count("Cache test data : in-progress. Created "), 3u);
         EXPECT_TRUE(h.log.contains("Cache test data : finished. Created 5 entries."));
         std::vector<CacheEntryPtr> found;
         // Entry 3's build environment hash is the digest of its numbered name, and exactly one
         // row must carry it.
         const std::string command = h.cache().createHashForString("build-env-hash-0000000003");
         for (const auto& row : h.rows())
         {
             if (row.buildEnvHash == command)
             {
                 auto entry = h.cache().getEntry(row.buildEnvHash, row.fileHash, kAgent);
                 ASSERT_NE(entry, nullptr);
                 EXPECT_EQ(entry->getOriginatingFileName(), "test-file-0000000003");
                 EXPECT_EQ(entry->getFileSizeBytes(), 1000u);
                 // Its stored file holds exactly 1000 bytes, none of them of value 255.
                 const std::string bytes = Quarn::TestSupport::TempTree::read(h.cache().getFilePath(*entry));
                 ASSERT_EQ(bytes.size(), 1000u);
                 for (unsigned char c : bytes)
                     ASSERT_LE(c, 254);
                 found.push_back(entry);
             }
         }
         EXPECT_EQ(found.size(), 1u);
         std::vector<std::string> workFiles;
         // The work subdirectory is left with no files in it.
         Poco::File(h.workTemp + "sub").list(workFiles);
         EXPECT_TRUE(workFiles.empty());
         // Asking for zero entries still logs a finished line with a count of 0.
         step("create none", [&] { h.cache().createTestData(h.workTemp, kAgent, 0, 10); });
         EXPECT_TRUE(h.log.contains("Cache test data : finished. Created 0 entries."));
     }},
    {"TestDataStaysInTheWorkDirectoryAndIsCapped", "quarn-agent", 500, false, 500,
     [](CacheHarness& h, auto step)
     {
         // Limits of 3 entries of 64 bytes cap the request for 10 entries of 100000 bytes each.
         h.cache().setTestDataLimits(3, 64);
         const std::string outside = h.tree.path("etc");
         // The path climbs out of the work directory. The cache logs "is not below", creates
         // nothing there, and still adds the 3 capped entries.
         step("outside path",
              [&] { h.cache().createTestData(h.workTemp + "../../../../etc", kAgent, 10, 100000); });
         EXPECT_FALSE(Poco::File(outside).exists());
         EXPECT_TRUE(h.log.contains("is not below"));
         EXPECT_TRUE(h.log.contains("capped to 3 entries of 64 bytes"));
         EXPECT_EQ(h.cache().getEntryCount(), 3u);
         // A missing directory below the work directory is created, and one more entry is added.
         step("missing directory is created below",
              [&] { h.cache().createTestData(h.workTemp + "a/b", kAgent, 1, 8); });
         EXPECT_EQ(h.cache().getEntryCount(), 4u);
     }},
    {"TestDataHonoursTheGuard", "quarn-agent", 500, false, 500,
     [](CacheHarness& h, auto step)
     {
         // With h.freeBytes at 100 MiB, the cache creates no test data entries.
         h.freeBytes = Poco::UInt64(100) << 20;
         step("no space", [&] { h.cache().createTestData(h.workTemp, kAgent, 5, 10); });
         EXPECT_EQ(h.cache().getEntryCount(), 0u);
         EXPECT_TRUE(h.log.contains("Cache test data : finished. Created 0 entries."));
     }},
    {"CommitThatFailsOnTheAgent", "quarn-agent", 0, false, 2,
     [](CacheHarness& h, auto step)
     {
         // A max size of 0 MB makes the final size purge remove everything.
         step("add two", [&] { addObjects(h, 1, 2, 100); });
         step("add fails",
              [&]
              {
                  // failCommit makes the next commit fail. The count stays 2 and the step's check
                  // shows memory still matches the database.
                  h.cache().failCommit();
                  addObjects(h, 3, 3, 100);
              });
         EXPECT_EQ(h.cache().getEntryCount(), 2u);
         EXPECT_TRUE(h.log.contains("Cache::addEntry() exited with error : "));
         step("purge fails",
              [&]
              {
                  h.cache().failCommit();
                  // The failed commit stops the size purge, which under a 0 MB cap would otherwise
                  // empty the cache.
                  h.cache().cacheOperation(Quarn::Utils::CacheOperation(3), false);
              });
         EXPECT_EQ(h.cache().getEntryCount(), 2u);
         EXPECT_TRUE(h.log.contains("Cache::cacheOperation() exited with error : "));
         step("test data batch fails",
              [&]
              {
                  h.cache().failCommit();
                  h.cache().cacheOperation(Quarn::Utils::CacheOperation(5, h.workTemp, kAgent, 3, 10), false);
              });
         EXPECT_EQ(h.cache().getEntryCount(), 2u);
         // With no failure set, the same purge empties the cache.
         step("purge works again", [&] { h.cache().purgeToMaxSize(); });
         EXPECT_EQ(h.cache().getEntryCount(), 0u);
     }},
    {"CommitThatFailsOnTheScheduler", "quarn-scheduler", 500, false, 2,
     [](CacheHarness& h, auto step)
     {
         step("second batch fails",
              [&]
              {
                  CacheEntryMap incoming;
                  for (int i = 0; i < 4; ++i)
                      Quarn::Utils::insertCacheEntry(incoming, indexEntry(kAgent, i, 100));
                  // Four entries with batches of 2: the first batch commits and the second fails,
                  // leaving 2 entries.
                  h.cache().failCommit(2);
                  h.cache().updateOrAddEntrys(incoming);
              });
         EXPECT_EQ(h.cache().getEntryCount(), 2u);
         EXPECT_TRUE(h.log.contains("Cache::updateOrAddEntrys() exited with error : "));
         step("values form fails",
              [&]
              {
                  h.cache().failCommit();
                  // An add whose commit fails returns nullptr and adds nothing.
                  EXPECT_EQ(
                      h.cache().addEntry(std::string(40, 'c'), std::string(40, 'e'), "s.cpp", kAgent, 9, ""),
                      nullptr);
              });
         step("purge of an agent fails",
              [&]
              {
                  h.cache().failCommit();
                  // Id 2 purges everything of one agent, but the failed commit keeps both rows.
                  h.cache().cacheOperation(Quarn::Utils::CacheOperation(2, kAgent), false);
              });
         EXPECT_EQ(h.cache().getEntryCount(), 2u);
         step("update batch fails",
              [&]
              {
                  CacheEntryMap incoming;
                  for (const auto& row : h.rows())
                      Quarn::Utils::insertCacheEntry(
                          incoming,
                          std::make_shared<CacheEntry>(row.buildEnvHash, row.fileHash, row.agentUuid, "s.cpp",
                                                       Poco::Timestamp(900), 1000, ""));
                  // Each held row is sent again with time 900. The failed commit must leave both
                  // the database rows and the in-memory entries at time 100.
                  h.cache().failCommit();
                  h.cache().updateOrAddEntrys(incoming);
              });
         EXPECT_EQ(h.cache().getEntryCount(), 2u);
         for (const auto& row : h.rows())
         {
             EXPECT_EQ(row.lastAccessed, 100);
             auto entry = h.cache().getEntry(row.buildEnvHash, row.fileHash, row.agentUuid);
             ASSERT_NE(entry, nullptr);
             EXPECT_EQ(entry->getLastAccessed(), Poco::Timestamp(100));
         }
     }},
};

class CacheScenario : public ::testing::TestWithParam<Scenario>
{
};
} // namespace

TEST_P(CacheScenario, MemoryDatabaseAndStoreAgreeAfterEveryStep)
{
    const Scenario& scenario = GetParam();
    // Each scenario gets a fresh harness built from its own table values, and is checked before
    // its first step as well.
    CacheHarness h(scenario.application, scenario.maxMb, scenario.fast, scenario.batch);
    h.expectConsistent("start");
    // Every action is followed by a consistency check named after its step, so a failure points at
    // the step that broke the agreement.
    auto step = [&](const std::string& what, std::function<void()> action)
    {
        action();
        h.expectConsistent(what);
    };
    scenario.run(h, step);
}

// Each instance is named after its scenario.
INSTANTIATE_TEST_SUITE_P(Scenarios, CacheScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(CachePurge, NothingToPurgeRunsNoQueryAndLogsTheTotals)
{
    // A single small object is far under 500 MB, so the purge deletes nothing but still logs its
    // start, a total of 0 and the cache contents.
    CacheHarness h("quarn-agent", 500);
    h.addObject(1);
    // Clearing the log drops the lines from adding the object before the checks.
    h.log.clear();
    h.cache().purgeToMaxSize();
    EXPECT_TRUE(
        h.log.contains("Purging old entries from Cache to satisfy max Cache File Size (500 Mbytes)..."));
    EXPECT_TRUE(h.log.contains("Finished Cache Purge to satisfy max Cache File Size (500 Mbytes). Total of 0 "
                               "entries deleted (0 Mbytes)."));
    EXPECT_TRUE(h.log.contains("Cache contains 1 entries (0 Mbytes)"));
}

TEST(CachePurge, RemoveEmptyDirectoriesKeepsADirectoryThatHoldsAnotherKey)
{
    CacheHarness h;
    const std::string a(40, 'a');
    // Both file hashes start with abc, so they share the abc/ directory and differ only in abc111/
    // and abc222/. Removing the first entry must delete only its own directory.
    const std::string file1 = "abc111" + std::string(34, '1');
    const std::string file2 = "abc222" + std::string(34, '2');
    ASSERT_TRUE(h.cache().addFile(a, file1, h.objectFile(1), kAgent));
    ASSERT_TRUE(h.cache().addFile(a, file2, h.objectFile(2), kAgent));
    h.cache().addEntry(a, file1, "s.cpp", h.objectFile(1), "", kAgent);
    h.cache().addEntry(a, file2, "s.cpp", h.objectFile(2), "", kAgent);
    ASSERT_TRUE(h.cache().removeEntry(a, file1, kAgent));
    EXPECT_FALSE(Poco::File(h.cache().getFilesDirectoryPath() + "abc/abc111/").exists());
    EXPECT_TRUE(Poco::File(h.cache().getFilesDirectoryPath() + "abc/abc222/").exists());
    h.expectConsistent("one left");
}

// A database held by another connection is reported by the purge's first query:
// the purge logs the locked line, ends without an error and changes nothing.
TEST(CachePurge, LockedDatabaseEndsEveryPurgeWithTheLockedLine)
{
    const std::vector<std::pair<std::string, std::function<void(Cache&)>>> purges = {
        {"to max size", [](Cache& cache) { cache.purgeToMaxSize(); }},
        {"all for agent", [](Cache& cache) { cache.purgeAllForAgent(kAgent); }},
        {"old for agent", [](Cache& cache) { cache.purgeOldForAgent(kAgent, Poco::Timestamp()); }},
    };
    // A 1 MB cap with five 300 KiB objects gives the size purge something to delete, so a purge
    // that ran would change the rows.
    CacheHarness h("quarn-agent", 1, false, 2);
    addObjects(h, 1, 5, kKb300);
    // A session timeout of 1 keeps each purge's wait for the lock brief.
    h.cache().setSessionTimeout(1);
    const std::string lockedLine = "Failed to open a session to Cache database at '" +
                                   h.cache().getDatabasePath() + "'. Database is locked";
    for (const auto& [name, purge] : purges)
    {
        SCOPED_TRACE(name);
        Poco::Data::Session blocker(Poco::Data::SQLite::Connector::KEY, h.cache().getDatabasePath());
        // A second connection takes SQLite's exclusive lock until the ROLLBACK below. Clearing the
        // log afterwards means only this purge's lines are checked.
        blocker << "BEGIN EXCLUSIVE", Poco::Data::Keywords::now;
        h.log.clear();
        EXPECT_NO_THROW(purge(h.cache()));
        EXPECT_TRUE(h.log.contains(lockedLine));
        // The lock is released before the checks so the harness can read the rows; all 5 must
        // still be there.
        blocker << "ROLLBACK", Poco::Data::Keywords::now;
        EXPECT_EQ(h.rows().size(), 5u);
        h.expectConsistent("after the locked purge");
    }
}

// The agent reports its new entries to the scheduler: an entry it purged, whether
// still waiting or away in a status that failed, must not be reported as held.
TEST(CachePurge, PurgedEntriesAreNoLongerReportedAsNew)
{
    struct Case
    {
        std::string name;
        bool fast;
        std::function<void(CacheHarness&, const std::vector<std::string>&)> purge;
    };
    const std::vector<Case> cases = {
        {"all for agent, fast", true, [](CacheHarness& h, auto&) { h.cache().purgeAllForAgent(kAgent); }},
        {"all for agent, batched", false, [](CacheHarness& h, auto&) { h.cache().purgeAllForAgent(kAgent); }},
        {"to max size", false, [](CacheHarness& h, auto&) { h.cache().purgeToMaxSize(); }},
        {"old for agent", false,
         [](CacheHarness& h, auto&) { h.cache().purgeOldForAgent(kAgent, Poco::Timestamp() + 1000000); }},
        {"one entry", false,
         [](CacheHarness& h, const std::vector<std::string>& keys)
         {
             for (const auto& key : keys)
                 ASSERT_TRUE(h.cache().removeEntry(key.substr(41), key.substr(0, 40), kAgent));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A max size of 0 MB makes the size purge remove everything, as the other cases do.
        CacheHarness h("quarn-agent", 0, c.fast, 2);
        // The first two are taken out of the new list, as when they have been sent and their
        // status is awaited. The next three stay waiting.
        const auto away = addObjects(h, 1, 2, 100);
        CacheEntryMap taken;
        h.cache().takeNewEntrys(taken);
        ASSERT_EQ(taken.size(), 2u);
        const auto waiting = addObjects(h, 3, 5, 100);
        ASSERT_EQ(h.cache().getNewEntrysCount(), 3u);

        std::vector<std::string> all = away;
        all.insert(all.end(), waiting.begin(), waiting.end());
        c.purge(h, all);
        EXPECT_EQ(h.cache().getEntryCount(), 0u);
        EXPECT_EQ(h.cache().getNewEntrysCount(), 0u);
        // Giving the taken entries back, as after a failed status, drops the ones that were
        // purged, so taken ends empty and nothing counts as new.
        h.cache().restoreNewEntrys(taken);
        EXPECT_TRUE(taken.empty());
        EXPECT_EQ(h.cache().getNewEntrysCount(), 0u);

        // Entries added after the purge are reported as usual.
        addObjects(h, 6, 6, 100);
        EXPECT_EQ(h.cache().getNewEntrysCount(), 1u);
    }
}
