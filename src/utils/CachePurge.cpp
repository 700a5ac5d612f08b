// Shrinking the cache (purges and single removals) and filling it with test data.
// Every removal deletes and commits its rows first and only then drops the
// entries from memory and their files from the store.

#include "platform/FileSystem.h"
#include "utils/Cache.h"
#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"
#include "utils/CacheObjectDigest.h"
#include "utils/File.h"
#include "utils/Logging.h"

#include <Poco/Data/Statement.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <unistd.h>

using Poco::Data::Keywords::bind;

namespace Quarn::Utils
{
namespace
{

// Makes a directory path comparable: absolute, with existing links and dots resolved, normalised
// and without a trailing separator, so "/a/b/" becomes "/a/b". The error-code overloads do not
// throw.
std::filesystem::path normalDirectory(const std::string& path)
{
    std::error_code error;
    std::filesystem::path result =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    result = result.lexically_normal();
    if (!result.has_filename() && result.has_parent_path())
        result = result.parent_path();
    return result;
}

// Compares path elements rather than characters. For the directory /w/t, the path /w/t/x is below
// it, /w/tx is not ("tx" is not "t"), and /w is not, because the path runs out first.
bool isSameOrBelow(const std::filesystem::path& path, const std::filesystem::path& directory)
{
    auto [directoryEnd, pathEnd] =
        std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
    (void)pathEnd;
    return directoryEnd == directory.end();
}
} // namespace

// ---- Removal ---------------------------------------------------------------------

Cache::Removed Cache::deleteRows(Poco::Data::Session& session, const std::vector<Row>& rows)
{
    // On a failed transaction the result has committed false and a count of 0, and memory and
    // files are left alone.
    Removed removed;
    // Held across the delete and the memory removal, so no add can commit a row for the same key
    // in between.
    RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
    size_t deleted = 0;
    removed.committed = inTransaction(session, [&] { deleted = deleteEntrysFromDatabase(session, rows); });
    if (!removed.committed)
        return removed;
    // The count is what the database deleted; the bytes come from the entries found in memory.
    removed.count = static_cast<Poco::UInt32>(deleted);
    if (!rows.empty())
        removed.lastAccessed = rows.back().lastAccessed;
    removed.bytes = removeFromMemory(rows);
    return removed;
}

// Drops the entries of deleted rows; their sizes leave the total. Under
// writeMutex an entry's size is its row's size.
Poco::UInt64 Cache::removeFromMemory(const std::vector<Row>& rows)
{
    Poco::UInt64 bytes = 0;
    std::vector<std::string> orphanKeys;
    CacheEntryMap removedEntries;
    {
        RankedRWLock::WriteGuard guard(entriesLock);
        for (const auto& row : rows)
        {
            // A row with malformed hashes gives an empty key, finds nothing and is never treated
            // as an orphan.
            const std::string key = makeCacheKey(row.buildEnvHash, row.fileHash);
            const std::string agentKey = makeCacheAgentKey(row.buildEnvHash, row.fileHash, row.agentUuid);
            if (CacheEntryPtr entry = findCacheEntry(entries, key, agentKey))
            {
                bytes += entry->getFileSizeBytes();
                removeCacheEntry(entries, key, agentKey);
                removedEntries.emplace(key, entry);
            }
            // The object file is stored per key, not per agent, so it is deleted only when no
            // agent's entry remains. If A and B both hold K, removing A keeps the file; removing B
            // then orphans K.
            if (!key.empty() && entries.count(key) == 0)
                orphanKeys.push_back(key);
        }
    }
    // The total, the new-entries map and the files are updated after entriesLock is released, so
    // file deletion never runs under it.
    subtractFromTotalBytes(bytes);
    forgetNewEntries(removedEntries);
    deleteStoreFiles(orphanKeys);
    return bytes;
}

bool Cache::dropAgent(Poco::Data::Session& session, const std::string& agentUuid, Removed& removed)
{
    // Under writeMutex no add of the agent can commit its row between the delete
    // and the removal from memory, so rows, entries and files stay in step.
    RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
    // When the transaction fails, false is returned and removed is left untouched.
    if (!inTransaction(session, [&] { deleteAgentEntrysFromDatabase(session, agentUuid); }))
        return false;
    removed = removeAgentFromMemory(agentUuid);
    return true;
}

Cache::Removed Cache::removeAgentFromMemory(const std::string& agentUuid)
{
    Removed removed;
    std::vector<std::string> orphanKeys;
    CacheEntryMap removedEntries;
    {
        RankedRWLock::WriteGuard guard(entriesLock);
        std::vector<std::string> keys;
        // Scans the whole map, because entries are keyed by hash and not by agent; erase returns
        // the next node.
        for (auto it = entries.begin(); it != entries.end();)
        {
            if (it->second->getAgentUuid() == agentUuid)
            {
                ++removed.count;
                removed.bytes += it->second->getFileSizeBytes();
                keys.push_back(it->first);
                // The copied pair keeps the entry alive, so forgetNewEntries can match it by
                // pointer.
                removedEntries.emplace(*it);
                it = entries.erase(it);
            }
            else
            {
                ++it;
            }
        }
        // Orphans are judged only after every entry of the agent is gone, because one key may have
        // had several nodes.
        for (const auto& key : keys)
        {
            if (entries.count(key) == 0)
                orphanKeys.push_back(key);
        }
    }
    subtractFromTotalBytes(removed.bytes);
    forgetNewEntries(removedEntries);
    deleteStoreFiles(orphanKeys);
    return removed;
}

// A removed entry is no longer held, so the agent must not report it as new.
void Cache::forgetNewEntries(const CacheEntryMap& removedEntries)
{
    if (removedEntries.empty())
        return;
    RankedRWLock::WriteGuard guard(newEntriesLock);
    for (const auto& [key, entry] : removedEntries)
    {
        // Only nodes that point at the very same removed object are erased; other agents' entries
        // under the key remain new.
        auto range = newEntries.equal_range(key);
        for (auto it = range.first; it != range.second;)
            it = it->second == entry ? newEntries.erase(it) : std::next(it);
    }
}

// Only the agent keeps object files.
void Cache::deleteStoreFiles(const std::vector<std::string>& keys)
{
    if (!isAgent())
        return;
    for (const auto& key : keys)
    {
        const std::string path = storeFilePath(key, false);
        if (path.empty())
            continue;
        deleteFile(path);
        // The digest file goes with the object, so no stale digest survives to describe a later
        // file under the same key.
        deleteFile(CacheObjectDigest::digestFilePath(path));
        removeEmptyDirectories(key);
    }
}

void Cache::removeEmptyDirectories(const std::string& key)
{
    // Store files fan out into two folders: one named by the key's first three characters, and
    // inside it one named by its first six. A key starting "abcdef" lives under abc/abcdef, and
    // the inner folder is removed before the outer.
    Poco::Path outer(filesDirectoryPath);
    outer.makeDirectory();
    outer.pushDirectory(key.substr(0, 3));
    Poco::File outerDirectory(outer);
    if (!outerDirectory.exists())
        return;
    Poco::Path inner(outer);
    inner.pushDirectory(key.substr(0, 6));
    try
    {
        Poco::File innerDirectory(inner);
        if (isDirectoryEmpty(innerDirectory))
            innerDirectory.remove(false);
        if (isDirectoryEmpty(outerDirectory))
            outerDirectory.remove(false);
    }
    catch (const Poco::FileException&)
    {
        // Another key's file arrived meanwhile; the directory stays.
    }
}

bool Cache::removeEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                        const std::string& agentUuid)
{
    const std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
    if (key.empty())
    {
        QUARN_LOG_ERROR(CacheText::kLogBadHashes, clExeArgsHash, preProcFileHash);
        return false;
    }
    // Under writeMutex no purge or add changes the entry between the look-up and
    // the removal.
    RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
    // False when the agent holds no entry under the key; nothing is removed then.
    if (!findEntry(key, makeCacheAgentKey(clExeArgsHash, preProcFileHash, agentUuid), true))
        return false;
    // Only the three fields that removeFromMemory reads are filled; the database row is left in
    // place.
    Row row;
    row.fileHash = preProcFileHash;
    row.buildEnvHash = clExeArgsHash;
    row.agentUuid = agentUuid;
    removeFromMemory({row});
    return true;
}

bool Cache::deleteEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                        const std::string& agentUuid)
{
    const std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
    if (key.empty())
    {
        QUARN_LOG_ERROR(CacheText::kLogBadHashes, clExeArgsHash, preProcFileHash);
        return false;
    }
    auto session = openSession();
    if (!session)
        return false;
    Row row;
    row.fileHash = preProcFileHash;
    row.buildEnvHash = clExeArgsHash;
    row.agentUuid = agentUuid;
    // The memory entry goes after any committed delete, even one that matched no row, yet the
    // result is false when no row was deleted.
    return deleteRows(*session, {row}).count > 0;
}

// ---- Purges ------------------------------------------------------------------------

void Cache::logContents()
{
    size_t count = 0;
    {
        RankedRWLock::ReadGuard guard(entriesLock);
        count = entries.size();
    }
    // Megabytes are bytes shifted right by 20, so 3500000000 bytes show as 3337.
    QUARN_LOG_INFO(CacheText::kLogContains, static_cast<unsigned>(count),
                   CacheLog::megabytes(totalBytes.load()));
}

void Cache::purgeToMaxSize()
{
    // purgeMutex runs one purge at a time; the fast path of purgeAllForAgent does not take it.
    RankedRecursiveMutex::ScopedLock purgeGuard(purgeMutex);
    Poco::Stopwatch runWatch;
    runWatch.start();
    auto session = openSession();
    if (!session)
        return;
    QUARN_LOG_INFO(CacheText::kLogPurgeToMaxStart, maxFilesDiskSpaceMb);
    Poco::Stopwatch batchWatch;
    batchWatch.start();
    Poco::UInt64 runEntries = 0;
    Poco::UInt64 runBytes = 0;

    // The loop condition relies on removeFromMemory lowering totalBytes; it also ends when a stop
    // is requested.
    while (totalBytes.load() > maxFilesDiskSpaceBytes && !stopRequested())
    {
        Poco::Data::Statement select(*session);
        select << Poco::format(std::string(CacheText::kSqlSelectOldest), batchSize());
        std::vector<Row> rows;
        if (!selectRows(select, rows) || rows.empty())
            break;
        // Take rows, oldest first, until what is left fits.
        Poco::UInt64 projected = totalBytes.load();
        // With 1000 MB in the cache, a 900 MB limit and oldest rows of 60, 50 and 30 MB, the
        // projection runs 940, then 890, so two rows are taken.
        size_t take = 0;
        while (take < rows.size() && projected > maxFilesDiskSpaceBytes)
        {
            const Poco::UInt64 size = rows[take].fileSizeBytes;
            // A row larger than what is left projects 0 instead of wrapping below zero.
            projected = size < projected ? projected - size : 0;
            ++take;
        }
        rows.resize(take);
        const Removed removed = deleteRows(*session, rows);
        // Without this exit, rows that the delete cannot remove would be selected again on every
        // pass and the loop would never end.
        if (!removed.committed || removed.count == 0)
            break;
        lastPurged.store(removed.lastAccessed.epochMicroseconds());
        runEntries += removed.count;
        runBytes += removed.bytes;
        QUARN_LOG_INFO(CacheText::kLogPurgeToMaxBatch, removed.count, CacheLog::megabytes(removed.bytes),
                       CacheLog::seconds(batchWatch));
        batchWatch.restart();
    }
    QUARN_LOG_INFO(CacheText::kLogPurgeToMaxFinished, maxFilesDiskSpaceMb, runEntries,
                   CacheLog::megabytes(runBytes), CacheLog::seconds(runWatch));
    logContents();
}

void Cache::purgeAllForAgent(const std::string& agentUuid)
{
    // The fast path removes the agent in one transaction through dropAgent, with no batches and
    // without purgeMutex.
    if (purgeAllForAgentFast && isAgent())
    {
        QUARN_LOG_INFO(CacheText::kLogPurgeAllStart, agentUuid);
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        auto session = openSession();
        Removed removed;
        if (!session || !dropAgent(*session, agentUuid, removed))
            return;
        QUARN_LOG_INFO(CacheText::kLogPurgeAllFastFinished, agentUuid,
                       static_cast<Poco::UInt64>(removed.count), CacheLog::megabytes(removed.bytes),
                       CacheLog::seconds(stopwatch));
        return;
    }

    RankedRecursiveMutex::ScopedLock purgeGuard(purgeMutex);
    QUARN_LOG_INFO(CacheText::kLogPurgeAllStart, agentUuid);
    auto session = openSession();
    if (!session)
        return;
    const std::string query = Poco::format(std::string(CacheText::kSqlSelectAgent), batchSize());
    Poco::UInt32 runEntries = 0;
    Poco::UInt64 runBytes = 0;
    double runSeconds = 0;
    bool complete = true;
    // Each pass reselects the first batch of the agent's rows, because the previous batch has been
    // deleted.
    while (true)
    {
        if (stopRequested())
        {
            complete = false;
            break;
        }
        Poco::Stopwatch batchWatch;
        batchWatch.start();
        Poco::Data::Statement select(*session);
        select << query, bind(agentUuid);
        std::vector<Row> rows;
        if (!selectRows(select, rows))
        {
            // An unfinished run skips the final drop and leaves lastPurged unchanged.
            complete = false;
            break;
        }
        if (rows.empty())
            break;
        const Removed removed = deleteRows(*session, rows);
        if (!removed.committed || removed.count == 0)
        {
            complete = false;
            break;
        }
        const double batchSeconds = CacheLog::seconds(batchWatch);
        QUARN_LOG_INFO(CacheText::kLogPurgeAgentBatch, removed.count, CacheLog::megabytes(removed.bytes),
                       agentUuid, batchSeconds);
        runEntries += removed.count;
        runBytes += removed.bytes;
        runSeconds += batchSeconds;
    }
    // Every row the batches saw is gone: so must be the agent's entries and files,
    // together with any row an add committed after the last batch.
    Removed dropped;
    // Only an agent runs the final drop; it is taken only when every batch committed and no stop
    // came.
    if (complete && isAgent() && !dropAgent(*session, agentUuid, dropped))
        complete = false;
    QUARN_LOG_INFO(CacheText::kLogPurgeAllFinished, agentUuid, runEntries, CacheLog::megabytes(runBytes),
                   runSeconds);
    // A complete run records the current time, not the time of a row.
    if (complete)
        lastPurged.store(Poco::Timestamp().epochMicroseconds());
    if (isScheduler())
        logContents();
}

void Cache::purgeOldForAgent(const std::string& agentUuid, const Poco::Timestamp& olderThan)
{
    RankedRecursiveMutex::ScopedLock purgeGuard(purgeMutex);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    auto session = openSession();
    if (!session)
        return;
    const std::string query = Poco::format(std::string(CacheText::kSqlSelectAgentOld), batchSize());
    Poco::UInt32 runEntries = 0;
    Poco::UInt64 runBytes = 0;
    double runSeconds = 0;
    // The stopwatch is restarted after each batch, so the first batch's time includes opening the
    // session.
    while (!stopRequested())
    {
        Poco::Data::Statement select(*session);
        select << query, bind(agentUuid), bind(static_cast<Poco::Int64>(olderThan.epochMicroseconds()));
        std::vector<Row> rows;
        if (!selectRows(select, rows) || rows.empty())
            break;
        // Logged before every batch that found rows, so a run with nothing old logs only the
        // finished line.
        QUARN_LOG_INFO(CacheText::kLogPurgeOldStart, agentUuid);
        const Removed removed = deleteRows(*session, rows);
        if (!removed.committed || removed.count == 0)
            break;
        lastPurged.store(removed.lastAccessed.epochMicroseconds());
        const double batchSeconds = CacheLog::seconds(stopwatch);
        QUARN_LOG_INFO(CacheText::kLogPurgeAgentBatch, removed.count, CacheLog::megabytes(removed.bytes),
                       agentUuid, batchSeconds);
        stopwatch.restart();
        runEntries += removed.count;
        runBytes += removed.bytes;
        runSeconds += batchSeconds;
    }
    QUARN_LOG_INFO(CacheText::kLogPurgeOldFinished, agentUuid, runEntries, CacheLog::megabytes(runBytes),
                   runSeconds);
    if (isScheduler())
        logContents();
}

// ---- Test data -----------------------------------------------------------------------

std::string Cache::testDataDirectory(const std::string& requested)
{
    // Without a work temp directory, a sibling of the cache directory is used: "/data/cache"
    // becomes "/data/" plus the work temp name.
    std::string own = workTempDirectoryPath;
    if (own.empty())
    {
        Poco::Path sibling(cacheDirectoryPath);
        sibling.makeDirectory();
        sibling.popDirectory();
        sibling.pushDirectory(CacheText::kWorkTempDirectory);
        own = sibling.toString();
    }
    Platform::createSharedDirectories(own);
    const auto ownDirectory = normalDirectory(own);
    // Both paths are normalised first, so a request such as own/../elsewhere is refused. An empty
    // or outside request falls back to the agent's own directory with a warning.
    if (!requested.empty() && isSameOrBelow(normalDirectory(requested), ownDirectory))
    {
        Platform::createSharedDirectories(requested);
        return Poco::Path(requested).makeDirectory().toString();
    }
    const std::string used = Poco::Path(own).makeDirectory().toString();
    QUARN_LOG_WARNING(CacheText::kLogTestDataPathRefused, requested, own, used);
    return used;
}

void Cache::createTestData(const std::string& workDirectory, const std::string& agentUuid, Poco::UInt32 count,
                           Poco::UInt32 fileSize)
{
    const std::string directory = testDataDirectory(workDirectory);
    // Both limits are applied before any work, and any cut is logged with the requested and the
    // capped values.
    const Poco::UInt32 cappedCount = std::min(count, testDataMaxEntries);
    const Poco::UInt32 cappedSize = std::min(fileSize, testDataMaxFileSizeBytes);
    if (cappedCount != count || cappedSize != fileSize)
        QUARN_LOG_WARNING(CacheText::kLogTestDataCapped, count, fileSize, cappedCount, cappedSize);
    QUARN_LOG_INFO(CacheText::kLogTestDataStart, cappedCount);
    Poco::Stopwatch runWatch;
    runWatch.start();
    // seed() varies the bytes from run to run, so the file half of each key differs while the
    // command half repeats for the same i.
    Poco::Random random(256);
    random.seed();

    auto session = openSession();
    if (!session)
        return;
    Poco::Stopwatch batchWatch;
    batchWatch.start();
    Poco::UInt32 created = 0;
    const Poco::UInt32 batch = batchSize();
    std::vector<PendingEntry> pending;
    // Deferred: the lock is taken before the first staging of a batch and released after its
    // commit, so other adds can run between batches.
    std::unique_lock<RankedRecursiveMutex> writeGuard(writeMutex, std::defer_lock);

    auto commitPending = [&]
    {
        const bool committed = commitEntries(*session, pending, true);
        // Released whether or not the commit succeeded; pending is non-empty only after the lock
        // was taken, so there is always a lock to release.
        writeGuard.unlock();
        if (!committed)
        {
            // After a failed commit, pending is cleared and the caller's loop stops, so no second
            // commit is tried.
            pending.clear();
            return false;
        }
        created += static_cast<Poco::UInt32>(pending.size());
        QUARN_LOG_INFO(CacheText::kLogTestDataProgress, static_cast<Poco::UInt32>(pending.size()),
                       CacheLog::seconds(batchWatch));
        pending.clear();
        batchWatch.restart();
        return true;
    };

    try
    {
        for (Poco::UInt32 i = 1; i <= cappedCount; ++i)
        {
            if (stopRequested())
            {
                QUARN_LOG_WARNING(CacheText::kLogPurgeStopped);
                break;
            }
            // Checked before each file, so a full store stops the run; entries already pending are
            // still committed after the loop.
            if (!canAddFiles())
            {
                QUARN_LOG_WARNING(CacheText::kLogTestDataNoSpace);
                break;
            }
            const std::string clExeArgsHash =
                createHashForString(Poco::format(std::string(CacheText::kTestDataCommandFormat), i));
            const std::string name = Poco::format(std::string(CacheText::kTestDataNameFormat), i);
            Poco::Path file(directory);
            file.setFileName(Poco::format(std::string(CacheText::kTestDataFileFormat), i));
            const std::string path = file.toString();
            // A file that could not be made is deleted and ends the run.
            if (!createTestDataFile(path, cappedSize, random))
            {
                QUARN_LOG_ERROR(CacheText::kLogTestDataFileFailed, path);
                deleteFile(path);
                break;
            }
            const std::string preProcFileHash = createHashForFile(path);
            // Staging and the batch's commit both happen under writeMutex.
            if (!writeGuard.owns_lock())
                writeGuard.lock();
            PendingEntry item;
            const bool staged = stageObjectFile(path, makeCacheKey(clExeArgsHash, preProcFileHash), item);
            if (staged)
            {
                // The size is that of the staged copy; the generated name serves as both the
                // originating file name and the build output.
                item.entry = std::make_shared<CacheEntry>(clExeArgsHash, preProcFileHash, agentUuid, name,
                                                          Poco::File(item.stagedFile).getSize(), name);
                pending.push_back(item);
            }
            // The work copy is deleted whether or not staging succeeded.
            deleteFile(path);
            if (!staged)
                break;
            // With a batch of 100 and 250 entries, commits happen at 100 and 200, and the last 50
            // are committed after the loop.
            if (pending.size() == batch && !commitPending())
                break;
        }
        if (!pending.empty())
            commitPending();
    }
    catch (...)
    {
        // Staged files that were never committed are discarded before the rethrow; unwinding
        // releases writeMutex if it is held.
        discardStaged(pending);
        throw;
    }
    QUARN_LOG_INFO(CacheText::kLogTestDataFinished, created, CacheLog::seconds(runWatch));
    logContents();
}

bool Cache::createTestDataFile(const std::string& path, Poco::UInt32 byteCount, Poco::Random& random)
{
    // The descriptor is handed to stdio; if fdopen fails, it is closed here because no FILE owns
    // it.
    const int fd = Platform::openFileWithoutLinks(path, 0666);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!file)
    {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool written = true;
    for (Poco::UInt32 i = 1; i <= byteCount && written; ++i)
    {
        // Each byte is a signed 8-bit value from the generator times its position, modulo 255, so
        // it lies in 0 to 254. A value of 3 at position 100 gives 300 % 255 = 45.
        const auto low = static_cast<Poco::Int8>((random.next() >> 3) & 0xFF);
        const Poco::UInt32 product = static_cast<Poco::UInt32>(static_cast<Poco::Int32>(low)) * i;
        written = std::fputc(static_cast<int>(product % 255), file) != EOF;
    }
    // fclose runs even after a failed write, and both results must be good.
    written = std::fclose(file) == 0 && written;
    // The file counts as made only if waitUntilWritable also succeeds.
    return written && waitUntilWritable(path, 1000, 10);
}
} // namespace Quarn::Utils
