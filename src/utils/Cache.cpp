/*
 * Runs the process's content cache: an in-memory map of entries and a second map of entries that
 * are new since they were last taken, each behind its own reader-writer lock, plus a SQLite
 * database that initialize opens for the agent or the scheduler. instance() gives the shared
 * object, and initialize sets the paths, the size limit and the batch size that later calls rely
 * on. Maintenance operations such as purges and test data go through cacheOperation, either inline
 * or on one worker thread at a time. canAddFiles gates new files on free disk space, which it
 * measures at most once per interval.
 */
#include "utils/Cache.h"

#include "platform/DiskSpace.h"
#include "utils/CacheConstants.h"
#include "utils/CacheKeyHash.h"
#include "utils/CacheLog.h"
#include "utils/Logging.h"

#include <Poco/Bugcheck.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

#include <cerrno>
#include <system_error>

namespace Quarn::Utils
{
namespace
{
// Set by the constructor, and cleared by the destructor only while it still points to that object.
std::atomic<Cache*> currentInstance{nullptr};

} // namespace

// The process's own cache is made on first use. It is held by a function-local
// static that is complete only after the constructor has set up the SQLite
// connector, so it is destroyed before it is.
Cache& Cache::instance()
{
    // Fast path: whichever Cache last registered itself is returned without touching the static.
    if (Cache* cache = currentInstance.load())
        return *cache;
    // A function-local static is built once, even when several threads call at the same time.
    static std::unique_ptr<Cache> owned(new Cache());
    currentInstance.store(owned.get());
    Cache* cache = currentInstance.load();
    // Null here means the pointer was cleared between the store and the load;
    // Bugcheck::nullPointer throws rather than returning a bad reference.
    if (!cache)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *cache;
}

Cache::Cache()
    : lastPurged(Poco::Timestamp().epochMicroseconds()),
      testDataMaxEntries(CacheText::kTestDataMaxEntriesDefault),
      testDataMaxFileSizeBytes(CacheText::kTestDataMaxFileSizeDefault)
{
    // Moves the last check back by one interval, so the first canAddFiles call measures the disk
    // instead of returning the stored result.
    lastDiskSpaceCheck -= diskSpaceCheckIntervalUs;
    freeSpaceProvider = Platform::getDiskFreeSpace;
    // The SQLite connector is registered before the object is published, and the destructor
    // unregisters it last.
    Poco::Data::SQLite::Connector::registerConnector();
    currentInstance.store(this);
}

Cache::~Cache()
{
    stopCacheOperation();
    Cache* self = this;
    // Clears the pointer only if it still names this object, so an instance registered later stays
    // current.
    currentInstance.compare_exchange_strong(self, nullptr);
    Poco::Data::SQLite::Connector::unregisterConnector();
}

void Cache::initialize(bool enabledValue, const std::string& cacheDirectory, const std::string& name,
                       Poco::UInt32 maxMb, bool fastPurge, Poco::UInt32 batch)
{
    // Every step runs inside CacheLog::guarded under the initialize error text.
    CacheLog::guarded(CacheText::kErrInitialize,
                      [&]
                      {
                          enabled.store(enabledValue);
                          cacheDirectoryPath = cacheDirectory;
                          applicationName = name;
                          maxFilesDiskSpaceMb = maxMb;
                          // Widened to 64 bits before multiplying: 4096 MB gives 4294967296 bytes,
                          // which a 32-bit product would wrap to 0.
                          maxFilesDiskSpaceBytes = static_cast<Poco::UInt64>(maxMb) * 1048576ULL;
                          purgeAllForAgentFast = fastPurge;
                          if (batch == 0)
                              QUARN_LOG_WARNING(CacheText::kLogBatchSizeZero);
                          // A batch size of 0 is logged and replaced by 1.
                          purgeBatchSize = batch == 0 ? 1 : batch;

                          Poco::Path directory(cacheDirectory);
                          // makeDirectory makes the path count as a directory, so the files folder
                          // and the database file are placed inside it.
                          directory.makeDirectory();
                          Poco::Path files(directory);
                          files.pushDirectory(CacheText::kFilesDirectory);
                          filesDirectoryPath = files.toString();
                          // Creates the files folder and any missing parents, for every
                          // application name.
                          Poco::File(files).createDirectories();

                          Poco::Path database(directory);
                          // The database file is named after the application, with its suffix and
                          // extension, and sits directly in the cache directory.
                          database.setFileName(name + CacheText::kDatabaseSuffix);
                          database.setExtension(CacheText::kDatabaseExtension);
                          databasePath = database.toString();

                          // Only an enabled agent or scheduler opens the database; any other
                          // application name keeps just the paths.
                          if (enabled.load() && (isAgent() || isScheduler()))
                              openOrHealDatabase();
                      });
}

bool Cache::isEnabled() const
{
    return enabled.load();
}

void Cache::setEnabled(bool value)
{
    enabled.store(value);
}

bool Cache::isAgent() const
{
    return applicationName == CacheText::kAgentName;
}

bool Cache::isScheduler() const
{
    return applicationName == CacheText::kSchedulerName;
}

Poco::UInt32 Cache::batchSize() const
{
    // Never returns 0, whatever purgeBatchSize holds.
    return purgeBatchSize == 0 ? 1 : purgeBatchSize;
}

// ---- Lookups -------------------------------------------------------------------

CacheEntryPtr Cache::findEntry(const std::string& key, const std::string& agentKey, bool lock)
{
    // With lock false, the caller must already hold entriesLock.
    if (!lock)
        return findCacheEntry(entries, key, agentKey);
    RankedRWLock::ReadGuard guard(entriesLock);
    return findCacheEntry(entries, key, agentKey);
}

CacheEntryPtr Cache::findEntry(const CacheEntry& entry, bool lock)
{
    return findEntry(entry.getKey(), entry.getAgentKey(), lock);
}

CacheEntryPtr Cache::getEntry(const std::string& key, const std::string& agentKey)
{
    return findEntry(key, agentKey, true);
}

CacheEntryPtr Cache::getEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                              const std::string& agentUuid)
{
    CacheEntryPtr result;
    CacheLog::guarded(CacheText::kErrGetEntry,
                      [&]
                      {
                          // The key combines both hashes; the match is then narrowed to the
                          // agent's UUID under a read lock.
                          const std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
                          RankedRWLock::ReadGuard guard(entriesLock);
                          result = findCacheEntryForAgent(entries, key, agentUuid);
                      });
    return result;
}

CacheEntryPtr Cache::getEntry(const CacheEntry& entry)
{
    return findEntry(entry, true);
}

void Cache::getEntrys(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                      std::vector<CacheEntryPtr>& result)
{
    CacheLog::guarded(CacheText::kErrGetEntrys,
                      [&]
                      {
                          const std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
                          // An empty key returns without touching result, which is never cleared
                          // here.
                          if (key.empty())
                              return;
                          RankedRWLock::ReadGuard guard(entriesLock);
                          collectCacheEntrys(entries, key, result);
                      });
}

size_t Cache::getEntryCount() const
{
    RankedRWLock::ReadGuard guard(entriesLock);
    return entries.size();
}

// ---- New entries (agent) -------------------------------------------------------

size_t Cache::getNewEntrysCount() const
{
    RankedRWLock::ReadGuard guard(newEntriesLock);
    return newEntries.size();
}

void Cache::takeNewEntrys(CacheEntryMap& taken)
{
    RankedRWLock::WriteGuard guard(newEntriesLock);
    // The copy and the clear happen under one write lock, so no entry added in between is lost.
    taken = newEntries;
    newEntries.clear();
}

void Cache::clearNewEntrys()
{
    RankedRWLock::WriteGuard guard(newEntriesLock);
    newEntries.clear();
}

// Entries purged while they were away are not reported again.
void Cache::restoreNewEntrys(CacheEntryMap& taken)
{
    std::vector<CacheEntryMap::value_type> held;
    {
        // Only entriesLock is held while filtering, and newEntriesLock only afterwards, so the two
        // locks are never held together.
        RankedRWLock::ReadGuard guard(entriesLock);
        for (const auto& node : taken)
        {
            // An entry is kept only if the same object is still the current entry for its key and
            // agent key; a replaced or purged entry is dropped.
            if (node.second && findCacheEntry(entries, node.first, node.second->getAgentKey()) == node.second)
                held.push_back(node);
        }
    }
    RankedRWLock::WriteGuard guard(newEntriesLock);
    newEntries.insert(held.begin(), held.end());
    // taken is emptied whatever was restored.
    taken.clear();
}

// ---- Totals ----------------------------------------------------------------------

Poco::UInt64 Cache::getTotalBytes() const
{
    return totalBytes.load();
}

Poco::UInt64 Cache::subtractFromTotalBytes(Poco::UInt64 bytes)
{
    Poco::UInt64 current = totalBytes.load();
    Poco::UInt64 next;
    do
    {
        // Saturates at 0: a total of 100 minus 150 gives 0. compare_exchange_weak reloads current
        // on failure, and the loop retries.
        next = bytes < current ? current - bytes : 0;
    } while (!totalBytes.compare_exchange_weak(current, next));
    return next;
}

Poco::UInt64 Cache::bytesToMegabytes(Poco::UInt64 bytes)
{
    return CacheLog::megabytes(bytes);
}

Poco::Timestamp Cache::getLastPurged() const
{
    return Poco::Timestamp(lastPurged.load());
}

// ---- Hashing -----------------------------------------------------------------------

std::string Cache::createHashForString(const std::string& text)
{
    return CacheKeyHash::ofText(text);
}

std::string Cache::createHashForFile(const std::string& path)
{
    return CacheKeyHash::ofFile(path);
}

// ---- Free-space guard --------------------------------------------------------------

void Cache::setFreeSpaceProvider(FreeSpaceProvider provider)
{
    RankedRecursiveMutex::ScopedLock guard(diskSpaceCheckMutex);
    freeSpaceProvider = std::move(provider);
    // Moving the last check back one interval makes the next canAddFiles call use the new provider
    // at once.
    lastDiskSpaceCheck = Poco::Timestamp() - static_cast<Poco::Timestamp::TimeDiff>(diskSpaceCheckIntervalUs);
}

bool Cache::canAddFiles()
{
    // Only the agent guards disk space; any other application may always add files.
    if (!isAgent())
        return true;
    RankedRecursiveMutex::ScopedLock guard(diskSpaceCheckMutex);
    // Within the interval, the stored result of the last measurement is returned.
    if (Poco::Timestamp() - lastDiskSpaceCheck <
        static_cast<Poco::Timestamp::TimeDiff>(diskSpaceCheckIntervalUs))
        return canAddFilesResult;
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    // Shifting by 20 gives whole mebibytes: 600 MiB of free space gives 600, and exactly 500 MiB
    // fails the test below.
    const Poco::UInt64 freeMb = getFreeDiskSpace() >> 20;
    QUARN_LOG_DEBUG(CacheText::kLogFreeSpace, freeMb, CacheLog::seconds(stopwatch));
    const bool result = freeMb > 500;
    if (!result)
        QUARN_LOG_WARNING(CacheText::kLogFreeSpaceLow, freeMb);
    canAddFilesResult = result;
    lastDiskSpaceCheck = Poco::Timestamp();
    return result;
}

Poco::UInt64 Cache::getFreeDiskSpace()
{
    Poco::UInt64 freeBytes = 0;
    // Without a provider the call fails with ENOSYS; any failure is logged and reports 0, which
    // makes canAddFiles refuse.
    const int errorCode = freeSpaceProvider ? freeSpaceProvider(filesDirectoryPath, freeBytes) : ENOSYS;
    if (errorCode != 0)
    {
        QUARN_LOG_ERROR(CacheText::kLogFreeSpaceFailed, errorCode,
                        std::generic_category().message(errorCode));
        return 0;
    }
    return freeBytes;
}

// ---- Test-data settings --------------------------------------------------------------

void Cache::setWorkTempDirectoryPath(const std::string& path)
{
    workTempDirectoryPath = path;
}

void Cache::setTestDataLimits(Poco::UInt32 maxEntries, Poco::UInt32 maxFileSizeBytes)
{
    testDataMaxEntries = maxEntries;
    testDataMaxFileSizeBytes = maxFileSizeBytes;
}

// ---- Maintenance operations --------------------------------------------------------

CacheOperationThreadRunnable::CacheOperationThreadRunnable(Cache& cacheValue,
                                                           const CacheOperation& operationValue)
    : cache(cacheValue), operation(operationValue)
{
}

CacheOperationThreadRunnable::~CacheOperationThreadRunnable() = default;

void CacheOperationThreadRunnable::run()
{
    QUARN_LOG_TRACE(CacheText::kLogThreadStarted);
    CacheLog::guarded(CacheText::kThreadErrorPrefix, [&] { cache.cacheOperation(operation, false); });
    QUARN_LOG_DEBUG(CacheText::kLogThreadFinished);
}

void Cache::stopCacheOperation()
{
    // Stays true while the join waits and is reset only after the thread and its runnable are
    // gone.
    stopping.store(true);
    RankedMutex::ScopedLock guard(cacheOperationMutex);
    if (cacheOperationThread)
        cacheOperationThread->join();
    cacheOperationThread.reset();
    // The runnable is released only after its thread has been joined.
    cacheOperationRunnable.reset();
    stopping.store(false);
}

void Cache::cacheOperation(const CacheOperation& operation, bool async)
{
    // A disabled cache does nothing, neither inline nor on a thread.
    if (!enabled.load())
        return;
    if (async)
    {
        RankedMutex::ScopedLock guard(cacheOperationMutex);
        // Only one background operation at a time: starting another while one runs throws, with
        // code 1.
        if (cacheOperationThread && cacheOperationThread->isRunning())
            throw CacheOperationException(CacheText::kOperationInProgress, 1);
        // The previous thread has ended: join it before its runnable is released.
        if (cacheOperationThread)
            cacheOperationThread->join();
        cacheOperationRunnable = std::make_unique<CacheOperationThreadRunnable>(*this, operation);
        cacheOperationThread = std::make_unique<Poco::Thread>(CacheText::kOperationThreadName);
        // The thread runs CacheOperationThreadRunnable::run, which calls back here with async
        // false and so reaches the switch below.
        cacheOperationThread->start(*cacheOperationRunnable);
        return;
    }
    CacheLog::guarded(CacheText::kErrCacheOperation,
                      [&]
                      {
                          switch (operation.getCacheOperationId())
                          {
                          case CacheOperationPurgeToMaxSize:
                              purgeToMaxSize();
                              break;
                          case CacheOperationPurgeOldForAgent:
                              purgeOldForAgent(operation.getAgentUuid(), operation.getLastAccessed());
                              break;
                          // Purging for an agent and purging for the cluster do the same work:
                          // everything of the given agent UUID.
                          case CacheOperationPurgeForAgent:
                          case CacheOperationPurgeForCluster:
                              purgeAllForAgent(operation.getAgentUuid());
                              break;
                          case CacheOperationCreateTestData:
                              createTestData(operation.getTestDataWorkTempPath(), operation.getAgentUuid(),
                                             operation.getTestDataEntriesCount(),
                                             operation.getTestDataFileSize());
                              break;
                          // Unknown operation ids are ignored.
                          default:
                              break;
                          }
                      });
}
} // namespace Quarn::Utils
