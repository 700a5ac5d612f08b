/*
 * Tests the cache through CacheHarness. The areas covered are store path layout, refusal of
 * malformed keys and non-regular files, how agent and scheduler entries form, new-entry tracking,
 * batched updates, the free-space guard, initialization, and recovery after a crash. Each test
 * builds a fresh harness on a private tree, so no state crosses tests. Many tests call restart to
 * destroy the cache and reopen it on the same directory, which checks what is rebuilt from the
 * database. Most end with expectConsistent, which asserts that entries in memory, database rows,
 * store files and digests agree.
 */
#include "CacheTestHarness.h"

#include <Poco/Thread.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn::CacheTesting;
using Quarn::Utils::makeCacheAgentKey;
using Quarn::Utils::makeCacheKey;

namespace
{
// Forty-character lowercase hashes shared by the tests. A cache key joins a file hash and a
// build-environment hash with an underscore.
const std::string kA(40, 'a');
const std::string kB(40, 'b');
} // namespace

TEST(CacheStore, FilePathLayoutCreatesBothLevels)
{
    CacheHarness h;
    // The key starts with "0a1b2c". The store places it two directory levels deep, named by its
    // first three and its first six characters, giving files/0a1/0a1b2c/<key>.obj.
    const std::string key = "0a1b2c" + std::string(34, 'd') + "_" + kA;
    const std::string path = h.cache().getFilePath(key);
    EXPECT_EQ(path, h.cache().getFilesDirectoryPath() + "0a1/0a1b2c/" + key + ".obj");
    // Asking for the path also creates both directory levels, so a later write has somewhere to
    // go.
    EXPECT_TRUE(Poco::File(h.cache().getFilesDirectoryPath() + "0a1/0a1b2c/").isDirectory());
    EXPECT_EQ(h.cache().getFilesDirectoryPath(), h.cacheDirectory + "files/");
    EXPECT_EQ(h.cache().getDatabasePath(), h.cacheDirectory + "quarn-agent-cache.db");
}

TEST(CacheStore, MalformedKeysAndHashesAreMissesWithAnErrorLine)
{
    CacheHarness h;
    auto& cache = h.cache();
    const std::string file = h.objectFile(1);
    // The bad keys are empty, a relative path climbing out of the store, a key with a third
    // segment, and a hash in upper case. Each must give an empty path and log one refusal line.
    const std::vector<std::string> badKeys = {"", "../../../etc/passwd", kB + "_" + kA + "_x",
                                              std::string(40, 'B') + "_" + kA};
    for (const auto& key : badKeys)
    {
        SCOPED_TRACE(key);
        h.log.clear();
        EXPECT_EQ(cache.getFilePath(key), "");
        EXPECT_TRUE(h.log.contains("refusing malformed cache key"));
    }
    // A hash shaped as a path that climbs out of the store must be refused by every entry point
    // below.
    const std::string badHash = "../../../../../../../../../../../../../../x";
    EXPECT_FALSE(cache.addFile(badHash, kB, file, kAgent));
    EXPECT_FALSE(cache.addFile(kA, "", file, kAgent));
    EXPECT_FALSE(cache.addFile(kA, kB, h.tree.path("missing.o"), kAgent));
    EXPECT_EQ(cache.addEntry(badHash, kB, "src.cpp", kAgent, 10, ""), nullptr);
    EXPECT_EQ(cache.addEntry(kA, kB, "", kAgent, 10, ""), nullptr);
    // The file-taking addEntry returns nothing to check here. The zero count and the consistency
    // check after it show that no row or file was kept.
    cache.addEntry(kA, badHash, "src.cpp", file, "", kAgent);
    // A hash that is not forty lowercase characters makes addEntry of a ready entry return false.
    EXPECT_FALSE(cache.addEntry(std::make_shared<CacheEntry>(kA, "XYZ", kAgent, "src.cpp", 10, "")));
    EXPECT_FALSE(cache.deleteEntry(badHash, kB, kAgent));
    EXPECT_EQ(cache.getEntry(badHash, kB, kAgent), nullptr);
    h.expectConsistent("nothing added");
    EXPECT_EQ(cache.getEntryCount(), 0u);
}

TEST(CacheStore, AddFileCopiesAndReplacesWithoutLeavingTemporaryFiles)
{
    CacheHarness h;
    auto& cache = h.cache();
    const std::string first = h.tree.write("o/first.o", "first");
    const std::string second = h.tree.write("o/second.o", "second!");
    // Adding the same key twice replaces the stored object; the content read back is the second
    // file's.
    ASSERT_TRUE(cache.addFile(kA, kB, first, kAgent));
    ASSERT_TRUE(cache.addFile(kA, kB, second, kAgent));
    // The source survives, so the cache copies rather than moves the caller's file.
    EXPECT_TRUE(Poco::File(first).exists());
    const auto files = h.storeFiles();
    // storeFiles leaves out digests, so one file here means the replace left no temporary file
    // behind.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Quarn::TestSupport::TempTree::read(cache.getFilePath(makeCacheKey(kA, kB))), "second!");
}

// What may lie at an object's path when the cache files it: nothing but a
// regular file reached with no link is read, and a FIFO never holds the caller.
struct PlantedObject
{
    // Used both as the trace label and, through the name generator, as the suffix of the test
    // name.
    const char* name;
    // Makes the object's path below the tree's root; returns it.
    std::function<std::string(Quarn::TestSupport::TempTree&)> plant;
};

class CacheFilesOnlyRegularFiles : public ::testing::TestWithParam<PlantedObject>
{
};

TEST_P(CacheFilesOnlyRegularFiles, NothingElseIsRead)
{
    CacheHarness h;
    auto& cache = h.cache();
    // Each planted path goes to both the agent's file-taking addEntry and addFile. Both must
    // refuse it, with no entry and no store file left.
    const std::string path = GetParam().plant(h.tree);
    cache.addEntry(kA, kB, "src.cpp", path, "", kAgent);
    EXPECT_FALSE(cache.addFile(kA, kB, path, kAgent));
    EXPECT_EQ(cache.getEntryCount(), 0u);
    EXPECT_TRUE(h.storeFiles().empty());
    h.expectConsistent(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    CacheAdd, CacheFilesOnlyRegularFiles,
    ::testing::Values(PlantedObject{"LinkAtTheName",
                                    [](Quarn::TestSupport::TempTree& tree)
                                    {
                                        // The link points at a file outside the objects folder, so
                                        // reading through it would store that file's content.
                                        const std::string target = tree.write("private/secret.txt", "secret");
                                        const std::string link = tree.path("o/main.obj");
                                        Poco::File(tree.path("o")).createDirectories();
                                        EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
                                        return link;
                                    }},
                      PlantedObject{
                          "LinkAtAFolderOnTheWay",
                          [](Quarn::TestSupport::TempTree& tree)
                          {
                              // The last component is a regular file, but the folder above it is a
                              // link, so the path as a whole is reached through a link.
                              tree.write("private/main.obj", "secret");
                              EXPECT_EQ(::symlink(tree.path("private").c_str(), tree.path("o").c_str()), 0);
                              return tree.path("o/main.obj");
                          }},
                      PlantedObject{"FifoAtTheName",
                                    [](Quarn::TestSupport::TempTree& tree)
                                    {
                                        Poco::File(tree.path("o")).createDirectories();
                                        // A FIFO with mode 0600 and no writer. A plain blocking
                                        // open for reading would wait for a writer and hang the
                                        // test.
                                        EXPECT_EQ(::mkfifo(tree.path("o/main.obj").c_str(), 0600), 0);
                                        return tree.path("o/main.obj");
                                    }},
                      PlantedObject{"FolderAtTheName",
                                    [](Quarn::TestSupport::TempTree& tree)
                                    {
                                        // A directory at the object's name; there is nothing to
                                        // copy.
                                        Poco::File(tree.path("o/main.obj")).createDirectories();
                                        return tree.path("o/main.obj");
                                    }}),
    [](const ::testing::TestParamInfo<PlantedObject>& row) { return std::string(row.param.name); });

TEST(CacheAdd, ValuesFormOnTheSchedulerIndexesWithoutFiles)
{
    // On the scheduler, entries form from their values alone: no object file is read or stored.
    CacheHarness h("quarn-scheduler");
    auto& cache = h.cache();
    auto one = cache.addEntry(kA, kB, "src.cpp", kAgent, 100, "out");
    // The same key under a second agent is a separate entry, so the total is 100 + 200 = 300.
    auto two = cache.addEntry(kA, kB, "src.cpp", kOtherAgent, 200, "out");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(cache.getTotalBytes(), 300u);
    // Subtracting 500 from 300 gives 0 rather than a wrapped unsigned value.
    EXPECT_EQ(cache.subtractFromTotalBytes(500), 0u);
    // After restart the entries and total come from the rows, and expectConsistent checks the
    // total against the rows' sum.
    h.restart();
    h.expectConsistent("two agents under one key");
    std::vector<CacheEntryPtr> both;
    h.cache().getEntrys(kA, kB, both);
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(h.cache().getNewEntrysCount(), 0u); // only the agent keeps new entries
}

TEST(CacheAdd, SecondInsertForOneAgentKeyUpdatesTheEntryAndTheTotal)
{
    CacheHarness h("quarn-scheduler");
    auto& cache = h.cache();
    auto first = cache.addEntry(kA, kB, "src.cpp", kAgent, 100, "first");
    auto second = cache.addEntry(kA, kB, "other.cpp", kAgent, 250, "second");
    // The second insert for the same agent key returns the held entry, updated in place.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getFileSizeBytes(), 250u);
    EXPECT_EQ(first->getBuildOutput(), "second");
    EXPECT_EQ(cache.getEntryCount(), 1u);
    // The total replaces the old size: 250, not 100 + 250.
    EXPECT_EQ(cache.getTotalBytes(), 250u);
    h.expectConsistent("after second insert");

    auto given = std::make_shared<CacheEntry>(kA, kB, kAgent, "src.cpp", 50, "third");
    // The given object is only used to update the held entry; the total drops from 250 to 50.
    EXPECT_FALSE(cache.addEntry(given)); // updated the held entry, did not take this one
    EXPECT_EQ(first->getFileSizeBytes(), 50u);
    EXPECT_EQ(cache.getTotalBytes(), 50u);
    auto fresh = std::make_shared<CacheEntry>(kA, kB, kOtherAgent, "src.cpp", 70, "");
    // Under a new agent key the given object itself is kept, so a lookup returns that same
    // pointer.
    EXPECT_TRUE(cache.addEntry(fresh));
    EXPECT_EQ(cache.getEntry(*fresh), fresh);
    h.expectConsistent("after entry form");
}

TEST(CacheAdd, AgentAddsObjectFilesAndLooksThemUp)
{
    CacheHarness h;
    auto& cache = h.cache();
    const std::string key = h.addObject(1, 1000);
    // The key is file hash, underscore, command hash. substr(41) is the command hash and the first
    // 40 characters are the file hash.
    const auto parts = std::make_pair(key.substr(41), key.substr(0, 40));
    auto entry = cache.getEntry(parts.first, parts.second, kAgent);
    ASSERT_NE(entry, nullptr);
    // Compared with the real file size, since objectFile appends the seed's digits to the
    // requested 1000 bytes.
    EXPECT_EQ(entry->getFileSizeBytes(), Poco::File(h.objectFile(1, 1000)).getSize());
    EXPECT_EQ(cache.getEntry(key, makeCacheAgentKey(parts.first, parts.second, kAgent)), entry);
    EXPECT_EQ(cache.getEntry(parts.first, parts.second, kOtherAgent), nullptr);
    // On the agent a freshly added entry counts as new.
    EXPECT_EQ(cache.getNewEntrysCount(), 1u);
    EXPECT_EQ(Quarn::TestSupport::TempTree::read(cache.getFilePath(*entry)),
              Quarn::TestSupport::TempTree::read(h.objectFile(1, 1000)));
    h.expectConsistent("one object");

    cache.setEnabled(false);
    h.addObject(2);
    EXPECT_EQ(cache.getEntryCount(), 1u); // a disabled agent stores no object file
}

TEST(CacheNewEntries, TouchTakeAndRestoreOnTheAgent)
{
    CacheHarness h;
    h.addObject(1);
    h.restart();
    auto& cache = h.cache();
    EXPECT_EQ(cache.getNewEntrysCount(), 0u); // loaded entries are not new
    const auto row = h.rows().front();
    auto entry = cache.getEntry(row.buildEnvHash, row.fileHash, kAgent);
    ASSERT_NE(entry, nullptr);
    const Poco::Timestamp before = entry->getLastAccessed();
    // Sleeps 2 ms so the next access time is strictly later than the loaded one.
    Poco::Thread::sleep(2);
    cache.updateEntry(entry);
    // Two updates of the same entry give a new-entry count of 2, as asserted below.
    cache.updateEntry(entry);
    EXPECT_GT(entry->getLastAccessed(), before);
    // The row's last_accessed holds epoch microseconds and is written by updateEntry.
    EXPECT_EQ(h.rows().front().lastAccessed, entry->getLastAccessed().epochMicroseconds());
    EXPECT_EQ(cache.getNewEntrysCount(), 2u);
    CacheEntryMap taken;
    // takeNewEntrys moves the set out and empties it; restoreNewEntrys moves it back and empties
    // the argument.
    cache.takeNewEntrys(taken);
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(cache.getNewEntrysCount(), 0u);
    cache.restoreNewEntrys(taken);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(cache.getNewEntrysCount(), 2u);
    cache.clearNewEntrys();
    EXPECT_EQ(cache.getNewEntrysCount(), 0u);

    // A held entry that was purged meanwhile is not reported as new.
    ASSERT_TRUE(cache.deleteEntry(row.buildEnvHash, row.fileHash, kAgent));
    cache.updateEntry(entry);
    EXPECT_EQ(cache.getNewEntrysCount(), 0u);
}

TEST(CacheUpdateOrAdd, ExistingEntryTakesTheIncomingTimeOnTheSchedulerAndNowOnTheAgent)
{
    for (const std::string application : {"quarn-scheduler", "quarn-agent"})
    {
        SCOPED_TRACE(application);
        CacheHarness h(application);
        auto& cache = h.cache();
        // Access time 1000 µs, so the later updates are easy to tell apart.
        auto stored = std::make_shared<CacheEntry>(kA, kB, kAgent, "src.cpp", Poco::Timestamp(1000), 10, "");
        ASSERT_TRUE(cache.addEntry(stored));

        // The held entry takes a new time only once its row has it.
        auto single = std::make_shared<CacheEntry>(kA, kB, kAgent, "src.cpp", Poco::Timestamp(3000), 10, "");
        cache.clearNewEntrys();
        // The next commit throws. The failed update must leave the held entry, its row and the
        // new-entry set as they were.
        cache.failCommit();
        cache.updateOrAddEntry(single);
        EXPECT_TRUE(h.log.contains("Cache::updateEntry() exited with error : "));
        EXPECT_EQ(stored->getLastAccessed(), Poco::Timestamp(1000));
        EXPECT_EQ(h.rows().front().lastAccessed, 1000);
        EXPECT_EQ(cache.getNewEntrysCount(), 0u);

        CacheEntryMap incoming;
        Quarn::Utils::insertCacheEntry(
            incoming, std::make_shared<CacheEntry>(kA, kB, kAgent, "src.cpp", Poco::Timestamp(5000), 10, ""));
        // Taken before the call, so on the agent the stored time must be at or after it.
        const Poco::Timestamp start;
        cache.updateOrAddEntrys(incoming);
        if (application == "quarn-scheduler")
            EXPECT_EQ(stored->getLastAccessed(), Poco::Timestamp(5000));
        else
            EXPECT_GE(stored->getLastAccessed(), start);
        EXPECT_EQ(h.rows().front().lastAccessed, stored->getLastAccessed().epochMicroseconds());
        // The incoming map is read, not consumed.
        EXPECT_EQ(incoming.size(), 1u);
        if (application == "quarn-scheduler")
            h.expectConsistent("after update");
    }
}

TEST(CacheUpdateOrAdd, BatchesCommitAndLogPerBatch)
{
    // Batch size 500, which sets how often a batch is committed and logged.
    CacheHarness h("quarn-scheduler", 500, false, 500);
    auto& cache = h.cache();
    CacheEntryMap incoming;
    for (int i = 0; i < 1001; ++i)
    {
        // 1001 distinct file hashes under one build-environment hash give 1001 distinct keys.
        const std::string file = cache.createHashForString("file" + std::to_string(i));
        Quarn::Utils::insertCacheEntry(incoming,
                                       std::make_shared<CacheEntry>(kA, file, kAgent, "s.cpp", 3, ""));
    }
    // The same agent key twice in one message gives one entry.
    Quarn::Utils::insertCacheEntry(incoming, std::make_shared<CacheEntry>(kA, kB, kAgent, "s.cpp", 5, ""));
    Quarn::Utils::insertCacheEntry(incoming, std::make_shared<CacheEntry>(kA, kB, kAgent, "s.cpp", 7, ""));
    h.log.clear();
    cache.updateOrAddEntrys(incoming);
    // 1003 inputs in batches of 500 make three batches (500, 500, 3), each logging one in-progress
    // line, and then one finished line.
    EXPECT_EQ(h.log.count("Cache add/update entries : in-progress. Processed "), 3u);
    EXPECT_TRUE(h.log.contains("Cache add/update entries : finished. Processed 1003 entries."));
    // The two inputs for kA/kB under one agent collapse into one entry: 1001 + 1 = 1002.
    EXPECT_EQ(cache.getEntryCount(), 1002u);
    h.expectConsistent("after 1003 entries");
}

TEST(CacheGuard, FiveHundredMegabytesAreTooFewAndResultsLiveForTheInterval)
{
    CacheHarness h;
    auto& cache = h.cache();
    // 500 MiB, expressed as 500 shifted left by 20 bits.
    h.freeBytes = Poco::UInt64(500) << 20;
    h.freeSpaceCalls = 0;
    EXPECT_FALSE(cache.canAddFiles());
    // 500 MiB is not enough; adding files is refused with this warning.
    EXPECT_TRUE(h.log.contains("Warning: Free disk space is low (500 MBytes). Adding new files to Cache is "
                               "temporarily disabled"));
    h.freeBytes = Poco::UInt64(501) << 20;
    // The next call reuses the stored result without calling the provider, so the raised value is
    // not seen yet.
    EXPECT_FALSE(cache.canAddFiles()); // remembered for 30 s
    EXPECT_EQ(h.freeSpaceCalls.load(), 1);
    h.addObject(1);
    // While the guard refuses, the agent's add keeps nothing.
    EXPECT_EQ(cache.getEntryCount(), 0u);

    // With no interval every call measures: no wait for an interval to pass.
    cache.setDiskSpaceCheckInterval(0);
    EXPECT_TRUE(cache.canAddFiles());
    EXPECT_EQ(h.freeSpaceCalls.load(), 2);
    EXPECT_TRUE(h.log.contains("Free disk space is 501 MBytes."));
    h.addObject(1);
    EXPECT_EQ(cache.getEntryCount(), 1u);

    // The fake provider now returns ENOSPC. Failing to measure counts as no room, and the error is
    // logged with that code's text.
    h.freeSpaceFails = true;
    EXPECT_FALSE(cache.canAddFiles());
    EXPECT_TRUE(
        h.log.contains("Call to GetDiskFreeSpaceExA() failed with exit code 28 : No space left on device"));
}

TEST(CacheGuard, SchedulerNeverMeasures)
{
    CacheHarness h("quarn-scheduler");
    // Zero free bytes would refuse on an agent; the scheduler does not call the provider at all.
    h.freeBytes = 0;
    h.freeSpaceCalls = 0;
    EXPECT_TRUE(h.cache().canAddFiles());
    EXPECT_EQ(h.freeSpaceCalls.load(), 0);
}

TEST(CacheGuard, DefaultProviderMeasuresTheStoreFileSystem)
{
    Quarn::TestSupport::TempTree tree;
    // No free-space provider is set, so the default measurement of the cache directory's file
    // system is used.
    Cache cache;
    cache.initialize(true, tree.path("cache"), "quarn-agent", 500, false, 500);
    EXPECT_GT(cache.getFreeDiskSpace(), 0u);
}

TEST(CacheInitialize, OtherProgramsGetDirectoriesButNoDatabase)
{
    Quarn::TestSupport::TempTree tree;
    Quarn::TestSupport::LogCapture log;
    Cache cache;
    // Any program other than the agent or scheduler gets the files folder but no database.
    cache.initialize(true, tree.path("hook-cache"), "quarn-cl", 0, false, 500);
    EXPECT_TRUE(Poco::File(tree.path("hook-cache/files")).isDirectory());
    EXPECT_FALSE(Poco::File(tree.path("hook-cache/quarn-cl-cache.db")).exists());
    // After initialize, Cache::instance() returns the object that was initialized.
    EXPECT_EQ(&Cache::instance(), &cache);

    Cache disabled;
    // A disabled agent creates no database. A purge batch size of 0 is logged and replaced by 1.
    disabled.initialize(false, tree.path("agent-cache"), "quarn-agent", 500, false, 0);
    EXPECT_FALSE(Poco::File(tree.path("agent-cache/quarn-agent-cache.db")).exists());
    EXPECT_TRUE(log.contains("Cache purge batch size 0 is not usable; using 1"));
}

TEST(CacheInstance, TheProcessCacheIsMadeOnFirstUseAndTornDownCleanlyAtExit)
{
    Quarn::TestSupport::TempTree tree;
    // Runs in a child process. It exits 0 only if instance() is stable and the entry was counted.
    // std::exit also runs static destructors, so a crash while tearing down at exit would fail the
    // expected exit code. The empty pattern accepts any stderr.
    EXPECT_EXIT(
        {
            Cache& cache = Cache::instance();
            cache.initialize(true, tree.path("cache"), "quarn-scheduler", 500, false, 500);
            cache.addEntry(kA, kB, "s.cpp", kAgent, 1, "");
            std::exit(&Cache::instance() == &cache && cache.getEntryCount() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CacheAdd, AnObjectFileThatCannotBeMovedIntoTheStoreTakesItsRowOutAgain)
{
    CacheHarness h;
    const std::string file = h.objectFile(1);
    const std::string cmd = h.commandHash(1);
    const std::string hash = h.cache().createHashForFile(file);
    // A directory at the store path blocks the move of the object into place.
    Poco::File(h.cache().getFilePath(makeCacheKey(cmd, hash))).createDirectories(); // in the way
    // After the failed move, the committed row must be removed again, leaving no row, entry or
    // store file.
    h.cache().addEntry(cmd, hash, "s.cpp", file, "", kAgent);
    EXPECT_TRUE(h.log.contains("Cache: could not move '"));
    EXPECT_EQ(h.cache().getEntryCount(), 0u);
    EXPECT_TRUE(h.rows().empty());
    EXPECT_TRUE(h.storeFiles().empty());
}

// A crash of the agent between the commit of a row and the move of its staged
// file leaves a row without a store file and the staged file beside the store.
// The next start drops the row and deletes the staged file: rows = files again.
TEST(CacheStore, AStartAfterACrashBetweenCommitAndMoveHoldsRowsEqualToFiles)
{
    CacheHarness h;
    h.addObject(1);
    const std::string lost = h.addObject(2);
    const std::string storeFile = h.cache().getFilePath(lost);
    const Poco::Path storePath(storeFile);
    // The staged name sits in the store file's folder: a leading dot, the store name, then a
    // suffix ending in .tmp.
    const std::string staged =
        storePath.parent().toString() + "." + storePath.getFileName() + ".4242abcd.tmp";
    // Recreates the crash state: the row is committed but the file was never moved into the store.
    Poco::File(storeFile).renameTo(staged);
    ASSERT_EQ(h.rows().size(), 2u);

    h.log.clear();
    h.restart();

    EXPECT_FALSE(Poco::File(staged).exists());
    EXPECT_EQ(h.cache().getEntryCount(), 1u);
    EXPECT_TRUE(h.log.contains("Cache: dropping the entry '" + lost + "' of agent '" + kAgent + "'"));
    EXPECT_TRUE(h.log.contains("left staged by an earlier process"));
    h.expectConsistent("after the restart");
    // A second restart must find nothing further to drop or delete.
    h.restart();
    h.expectConsistent("after a second restart");
}
