/*
 * Builds the cache tests' fixtures: a TestCache whose commits can be made to fail and whose
 * timings can be shortened, a StoreRow snapshot of one database row, and CacheHarness.
 * CacheHarness owns a temporary tree, a log capture, a fake free-space provider driven by its
 * atomic fields, and the cache. start creates and initializes the cache on the tree, and restart
 * destroys it and starts again on the same directory, so state must be reloaded from the database.
 * rows and execute open their own SQLite session on the cache's database file. expectConsistent
 * ties the pieces together by comparing entries in memory, rows, store files and digests.
 */
#pragma once

// A cache on a private tree with a fake free-space measurement, object files to
// add, and the invariant that memory, database and store agree.

#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "utils/Cache.h"
#include "utils/CacheObjectDigest.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace Quarn::CacheTesting
{
using Utils::Cache;
using Utils::CacheEntry;
using Utils::CacheEntryMap;
using Utils::CacheEntryPtr;

// The agent every harness-added object belongs to unless another is passed.
inline const std::string kAgent = "agent-1";
inline const std::string kOtherAgent = "agent-2";

// A cache whose commits can be made to fail and whose timings tests may shorten.
class TestCache : public Cache
{
public:
    // Stops cache work while this override of commitSession is still in place; once the base
    // destructor runs, virtual calls reach Cache's own version.
    ~TestCache() override { stopCacheOperation(); }
    // The n-th commit from now fails (1: the next one).
    void failCommit(int nth = 1) { commitCountdown = nth; }
    void setSessionTimeout(int secondsValue) { sessionTimeoutSeconds = secondsValue; }
    // In microseconds; 0 makes every canAddFiles call measure.
    void setDiskSpaceCheckInterval(Poco::UInt32 microseconds) { diskSpaceCheckIntervalUs = microseconds; }

private:
    // Zero means no commit is set to fail.
    std::atomic<int> commitCountdown{0};

protected:
    void commitSession(Poco::Data::Session& session) override
    {
        // With failCommit(2), the first commit takes the count from 2 to 1 and proceeds, and the
        // second takes it to 0 and throws. Later commits skip the test because the count is 0.
        if (commitCountdown.load() > 0 && --commitCountdown == 0)
            throw Poco::IOException("commit refused by test");
        Cache::commitSession(session);
    }
};

// Snapshot of one cache row. lastAccessed is in epoch microseconds, the form updateEntry writes.
struct StoreRow
{
    std::string fileHash;
    std::string buildEnvHash;
    std::string agentUuid;
    Poco::Int64 lastAccessed = 0;
    Poco::UInt64 size = 0;
};

class CacheHarness
{
public:
    // Defaults: the agent, 500 MB, no fast start-up, batch size 500.
    explicit CacheHarness(const std::string& applicationName = "quarn-agent", Poco::UInt32 maxMegabytes = 500,
                          bool fastStartUp = false, Poco::UInt32 batchSize = 500)
        : application(applicationName), maxMb(maxMegabytes), fast(fastStartUp), batch(batchSize)
    {
        // The trailing slash matters, because the cache paths are compared against plain
        // concatenations such as cacheDirectory + "files/".
        cacheDirectory = tree.path("var/opt/Quarn/cache") + "/";
        workTemp = tree.path("var/opt/Quarn/work-temp") + "/";
        // The work-temp folder must exist before start hands it to the cache.
        Poco::File(workTemp).createDirectories();
        start();
    }

    TestCache& cache() { return *cachePtr; }

    void start()
    {
        cachePtr = std::make_unique<TestCache>();
        // Set before initialize, so every measurement this cache makes goes through the fake. Each
        // call is counted; a failure returns ENOSPC, otherwise the current freeBytes is reported.
        cachePtr->setFreeSpaceProvider(
            [this](const std::string&, Poco::UInt64& bytes)
            {
                ++freeSpaceCalls;
                if (freeSpaceFails)
                    return ENOSPC;
                bytes = freeBytes.load();
                return 0;
            });
        cachePtr->setWorkTempDirectoryPath(workTemp);
        cachePtr->setAgentUuid(kAgent);
        cachePtr->initialize(true, cacheDirectory, application, maxMb, fast, batch);
    }

    void restart()
    {
        // The old cache is destroyed before the new one is made, so two caches never work on the
        // same directory at once.
        cachePtr.reset();
        start();
    }

    // Writes an object file of the given size and content seed below the work tree.
    std::string objectFile(int seed, size_t size = 100)
    {
        // Seed 1 with size 100 gives byte 0x01, then 99 'b' characters, then "1": 101 bytes. Seeds
        // therefore give distinct content and distinct file hashes.
        std::string content(size, static_cast<char>('a' + seed % 26));
        if (!content.empty())
            content[0] = static_cast<char>(seed & 0x7f);
        content += std::to_string(seed);
        return tree.write("objects/obj-" + std::to_string(seed) + ".o", content);
    }

    std::string commandHash(int seed)
    {
        // A distinct build-environment hash per seed.
        return cachePtr->createHashForString("cl.exe /c " + std::to_string(seed));
    }

    // Adds the object file of a seed through the agent's path; returns its key.
    std::string addObject(int seed, size_t size = 100, const std::string& agent = kAgent)
    {
        const std::string file = objectFile(seed, size);
        const std::string cmd = commandHash(seed);
        const std::string hash = cachePtr->createHashForFile(file);
        // Goes through the file-taking addEntry, so the cache copies the object and its digest
        // into the store.
        cachePtr->addEntry(cmd, hash, "src" + std::to_string(seed) + ".cpp", file, "out", agent);
        return Utils::makeCacheKey(cmd, hash);
    }

    std::vector<StoreRow> rows(const std::string& order = "file_hash, build_env_hash, agent_uuid")
    {
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, cachePtr->getDatabasePath());
        Poco::Data::Statement select(session);
        select << "SELECT file_hash, build_env_hash, agent_uuid, last_accessed, file_size_bytes FROM cache "
                  "ORDER BY " +
                      order;
        select.execute();
        Poco::Data::RecordSet records(select);
        std::vector<StoreRow> result;
        for (size_t row = 0; row < records.rowCount(); ++row)
        {
            // Column indices follow the SELECT list.
            result.push_back(
                {records.value(0, row).convert<std::string>(), records.value(1, row).convert<std::string>(),
                 records.value(2, row).convert<std::string>(), records.value(3, row).convert<Poco::Int64>(),
                 records.value(4, row).convert<Poco::UInt64>()});
        }
        return result;
    }

    void execute(const std::string& sql)
    {
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, cachePtr->getDatabasePath());
        // Runs one statement on a separate session, beside the cache's own.
        session << sql, Poco::Data::Keywords::now;
    }

    // Every file of the store by name, with its size, except the digests beside
    // the objects; fails on leftovers.
    std::map<std::string, Poco::UInt64> storeFiles()
    {
        std::map<std::string, Poco::UInt64> files;
        walk(cachePtr->getFilesDirectoryPath(), files);
        for (auto it = files.begin(); it != files.end();)
            it = Poco::Path(it->first).getExtension() == "crc" ? files.erase(it) : std::next(it);
        return files;
    }

    // The object files (by name) whose digest file is there and matches them,
    // and the digest files without an object beside them (by their own name).
    std::set<std::string> checkedObjects(std::set<std::string>* orphanDigests = nullptr)
    {
        std::map<std::string, std::string> paths;
        // Keyed by file name, which is unique because each name contains its key.
        walkPaths(cachePtr->getFilesDirectoryPath(), paths);
        std::set<std::string> checked;
        for (const auto& [name, path] : paths)
        {
            Poco::Path object(path);
            if (object.getExtension() == "crc")
            {
                // The object that belongs with a digest has the same path with .obj in place of
                // .crc.
                object.setExtension("obj");
                if (orphanDigests && !Poco::File(object).exists())
                    orphanDigests->insert(name);
                continue;
            }
            Utils::CacheObjectDigest digest;
            // An object counts only when its digest file can be read and matches the object's
            // bytes.
            if (Utils::CacheObjectDigest::readFile(Utils::CacheObjectDigest::digestFilePath(path), digest) &&
                digest.matchesFile(path))
                checked.insert(name);
        }
        return checked;
    }

    // Memory, database and store agree; totalBytes is the sum of the rows.
    void expectConsistent(const std::string& where)
    {
        SCOPED_TRACE(where);
        const auto dbRows = rows();
        Poco::UInt64 sum = 0;
        std::map<std::string, Poco::UInt64> keySizes;
        for (const auto& row : dbRows)
        {
            sum += row.size;
            // Each row must have an entry of the same size in memory; the ASSERT ends only this
            // check.
            auto entry = cachePtr->getEntry(row.buildEnvHash, row.fileHash, row.agentUuid);
            ASSERT_NE(entry, nullptr) << "row without entry " << row.fileHash;
            EXPECT_EQ(entry->getFileSizeBytes(), row.size);
            // The expected store name of each row's object, mapped to its size.
            keySizes[Utils::makeCacheKey(row.buildEnvHash, row.fileHash) + ".obj"] = row.size;
        }
        EXPECT_EQ(cachePtr->getEntryCount(), dbRows.size()) << "entries in memory differ from rows";
        EXPECT_EQ(cachePtr->getTotalBytes(), sum);
        if (application == "quarn-agent")
        {
            // On the agent every row has exactly one store file of its size, with a matching
            // digest and no stray digests.
            EXPECT_EQ(storeFiles(), keySizes) << "store files differ from rows";
            std::set<std::string> keys;
            for (const auto& keySize : keySizes)
                keys.insert(keySize.first);
            std::set<std::string> orphans;
            EXPECT_EQ(checkedObjects(&orphans), keys) << "an object lacks its matching digest";
            EXPECT_TRUE(orphans.empty()) << "a digest lacks its object";
        }
        else
            EXPECT_TRUE(storeFiles().empty());
    }

    TestSupport::TempTree tree;
    TestSupport::LogCapture log{8};
    std::string application;
    Poco::UInt32 maxMb;
    bool fast;
    Poco::UInt32 batch;
    std::string cacheDirectory;
    std::string workTemp;
    // 10000 MiB by default, well above the 500 MiB that the guard refuses.
    std::atomic<Poco::UInt64> freeBytes{Poco::UInt64(10000) << 20};
    std::atomic<int> freeSpaceCalls{0};
    std::atomic<bool> freeSpaceFails{false};

private:
    void walk(const std::string& directory, std::map<std::string, Poco::UInt64>& files)
    {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(directory); it != end; ++it)
        {
            // Recurses through both folder levels, keeping only files keyed by name.
            if (it->isDirectory())
                walk(it->path(), files);
            else
                files[it.name()] = it->getSize();
        }
    }

    void walkPaths(const std::string& directory, std::map<std::string, std::string>& paths)
    {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(directory); it != end; ++it)
        {
            if (it->isDirectory())
                walkPaths(it->path(), paths);
            else
                paths[it.name()] = it->path();
        }
    }

    std::unique_ptr<TestCache> cachePtr;
};
} // namespace Quarn::CacheTesting
