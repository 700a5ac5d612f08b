#include "utils/Cache.h"

#include "platform/DiskSpace.h"
#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"
#include "utils/File.h"

#include <Poco/Bugcheck.h>
#include <Poco/Crypto/DigestEngine.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/Stopwatch.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace Quarn::Utils
{
namespace
{
std::atomic<Cache*> currentInstance{nullptr};

double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}
} // namespace

// The process's own cache is made on first use. It is held by a function-local
// static that is complete only after the constructor has set up the SQLite
// connector and the digest engine, so it is destroyed before they are.
Cache& Cache::instance()
{
    if (Cache* cache = currentInstance.load())
        return *cache;
    static std::unique_ptr<Cache> owned(new Cache());
    currentInstance.store(owned.get());
    Cache* cache = currentInstance.load();
    if (!cache)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *cache;
}

Cache::Cache()
    : lastPurged(Poco::Timestamp().epochMicroseconds()),
      testDataMaxEntries(CacheText::kTestDataMaxEntriesDefault),
      testDataMaxFileSizeBytes(CacheText::kTestDataMaxFileSizeDefault)
{
    lastDiskSpaceCheck -= diskSpaceCheckIntervalUs;
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    digestEngine = std::make_unique<Poco::Crypto::DigestEngine>("SHA1");
    CacheLog::debug(CacheText::kLogDigestEngine, seconds(stopwatch));
    freeSpaceProvider = Platform::getDiskFreeSpace;
    Poco::Data::SQLite::Connector::registerConnector();
    currentInstance.store(this);
}

Cache::~Cache()
{
    stopCacheOperation();
    Cache* self = this;
    currentInstance.compare_exchange_strong(self, nullptr);
    Poco::Data::SQLite::Connector::unregisterConnector();
}

void Cache::initialize(bool enabledValue, const std::string& cacheDirectory, const std::string& name,
                       Poco::UInt32 maxMb, bool fastPurge, Poco::UInt32 batch)
{
    CacheLog::guarded(CacheText::kErrInitialize,
                      [&]
                      {
                          enabled.store(enabledValue);
                          cacheDirectoryPath = cacheDirectory;
                          applicationName = name;
                          maxFilesDiskSpaceMb = maxMb;
                          maxFilesDiskSpaceBytes = static_cast<Poco::UInt64>(maxMb) * 1048576ULL;
                          purgeAllForAgentFast = fastPurge;
                          if (batch == 0)
                              CacheLog::warning(CacheText::kLogBatchSizeZero);
                          purgeBatchSize = batch == 0 ? 1 : batch;

                          Poco::Path directory(cacheDirectory);
                          directory.makeDirectory();
                          Poco::Path files(directory);
                          files.pushDirectory(CacheText::kFilesDirectory);
                          filesDirectoryPath = files.toString();
                          Poco::File(files).createDirectories();

                          Poco::Path database(directory);
                          database.setFileName(name + CacheText::kDatabaseSuffix);
                          database.setExtension(CacheText::kDatabaseExtension);
                          databasePath = database.toString();

                          if (enabled.load() && (isAgent() || isScheduler()))
                          {
                              openDatabase();
                              if (enabled.load())
                                  loadEntrys();
                          }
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
    return purgeBatchSize == 0 ? 1 : purgeBatchSize;
}

// ---- Store paths and files -------------------------------------------------

std::string Cache::getFilePath(const CacheEntry& entry)
{
    return getFilePath(entry.getKey());
}

std::string Cache::getFilePath(const std::string& key)
{
    return storeFilePath(key, true);
}

std::string Cache::storeFilePath(const std::string& key, bool create)
{
    if (!isValidCacheKey(key))
    {
        CacheLog::error(CacheText::kLogBadKey, key);
        return std::string();
    }
    Poco::Path path(filesDirectoryPath);
    path.makeDirectory();
    path.pushDirectory(key.substr(0, 3));
    path.pushDirectory(key.substr(0, 6));
    if (create)
        Poco::File(path).createDirectories();
    path.setFileName(key);
    path.setExtension(CacheText::kObjectExtension);
    return path.toString();
}

bool Cache::stageObjectFile(const std::string& objectFile, const std::string& key, PendingEntry& pending)
{
    pending.storeFile = getFilePath(key);
    if (pending.storeFile.empty())
        return false;
    static std::atomic<Poco::UInt64> stagedCounter{0};
    pending.stagedFile = pending.storeFile + ".tmp-" + std::to_string(Poco::Process::id()) + "-" +
                         std::to_string(++stagedCounter);
    if (!copyFile(objectFile, pending.stagedFile, 0))
    {
        deleteFile(pending.stagedFile);
        pending.stagedFile.clear();
        return false;
    }
    return true;
}

void Cache::discardStaged(std::vector<PendingEntry>& pending)
{
    for (auto& item : pending)
    {
        if (!item.stagedFile.empty())
            deleteFile(item.stagedFile);
        item.stagedFile.clear();
    }
}

bool Cache::addFile(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                    const std::string& objectFile, const std::string& /*agentUuid*/)
{
    bool added = false;
    CacheLog::guarded(CacheText::kErrAddFile,
                      [&]
                      {
                          if (clExeArgsHash.empty() || preProcFileHash.empty() ||
                              !Poco::File(objectFile).exists())
                              return;
                          std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
                          if (key.empty())
                          {
                              CacheLog::error(CacheText::kLogBadHashes, clExeArgsHash, preProcFileHash);
                              return;
                          }
                          Poco::Mutex::ScopedLock writeGuard(writeMutex);
                          PendingEntry pending;
                          if (!stageObjectFile(objectFile, key, pending))
                              return;
                          try
                          {
                              Poco::File(pending.stagedFile).renameTo(pending.storeFile);
                              added = true;
                          }
                          catch (...)
                          {
                              deleteFile(pending.stagedFile);
                              throw;
                          }
                      });
    return added;
}

// ---- Adding entries ----------------------------------------------------------

bool Cache::commitEntries(Poco::Data::Session& session, std::vector<PendingEntry>& pending, bool newEntry)
{
    Poco::Mutex::ScopedLock writeGuard(writeMutex);
    bool committed = false;
    try
    {
        committed = inTransaction(session,
                                  [&]
                                  {
                                      for (const auto& item : pending)
                                          insertEntryIntoDatabase(session, *item.entry);
                                  });
    }
    catch (...)
    {
        discardStaged(pending);
        throw;
    }
    if (!committed)
    {
        discardStaged(pending);
        return false;
    }

    // The rows are in; move the object files into place. A file that cannot be
    // moved takes its row (and an entry held for it before) out again, so no row
    // or entry lacks its file.
    std::vector<Row> unpublished;
    for (auto& item : pending)
    {
        if (item.stagedFile.empty())
            continue;
        try
        {
            Poco::File(item.stagedFile).renameTo(item.storeFile);
        }
        catch (const Poco::Exception&)
        {
            CacheLog::error(CacheText::kLogPublishFailed, item.stagedFile, item.storeFile);
            deleteFile(item.stagedFile);
            Row row;
            row.fileHash = item.entry->getPreProcFileHash();
            row.buildEnvHash = item.entry->getClExeArgsHash();
            row.agentUuid = item.entry->getAgentUuid();
            unpublished.push_back(row);
            item.entry.reset();
        }
        item.stagedFile.clear();
    }
    if (!unpublished.empty())
        deleteRows(session, unpublished);

    for (auto& item : pending)
    {
        if (!item.entry)
            continue;
        CacheEntryPtr held = putEntry(item.entry, newEntry);
        item.taken = held == item.entry;
        item.entry = held;
    }
    return true;
}

CacheEntryPtr Cache::putEntry(const CacheEntryPtr& entry, bool newEntry)
{
    CacheEntryPtr held;
    {
        Poco::ScopedWriteRWLock guard(entriesLock);
        const std::string key = entry->getKey();
        CacheEntryPtr existing = findCacheEntry(entries, key, entry->getAgentKey());
        const Poco::UInt64 size = entry->getFileSizeBytes();
        if (!existing)
        {
            entries.emplace(key, entry);
            totalBytes.fetch_add(size);
            held = entry;
        }
        else
        {
            if (existing != entry)
            {
                const Poco::UInt64 oldSize = existing->getFileSizeBytes();
                existing->setFileSizeBytes(size);
                existing->setBuildOutput(entry->getBuildOutput());
                existing->setOriginatingFileName(entry->getOriginatingFileName());
                existing->setLastAccessed(entry->getLastAccessed());
                if (size >= oldSize)
                    totalBytes.fetch_add(size - oldSize);
                else
                    subtractFromTotalBytes(oldSize - size);
            }
            held = existing;
        }
    }
    if (newEntry)
        noteNewEntry(held);
    return held;
}

void Cache::noteNewEntry(const CacheEntryPtr& entry)
{
    if (!isAgent())
        return;
    Poco::ScopedWriteRWLock guard(newEntriesLock);
    insertCacheEntry(newEntries, entry);
}

bool Cache::addEntry(const CacheEntryPtr& entry)
{
    bool taken = false;
    CacheLog::guarded(CacheText::kErrAddEntry,
                      [&]
                      {
                          if (!entry)
                              return;
                          if (entry->getKey().empty())
                          {
                              CacheLog::error(CacheText::kLogBadHashes, entry->getClExeArgsHash(),
                                              entry->getPreProcFileHash());
                              return;
                          }
                          if (!canAddFiles())
                              return;
                          auto session = openSession();
                          if (!session)
                              return;
                          std::vector<PendingEntry> pending{{entry, {}, {}}};
                          if (commitEntries(*session, pending, false))
                              taken = pending.front().taken;
                      });
    return taken;
}

CacheEntryPtr Cache::addEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                              const std::string& originatingFileName, const std::string& agentUuid,
                              Poco::UInt64 fileSizeBytes, const std::string& buildOutput)
{
    CacheEntryPtr result;
    CacheLog::guarded(CacheText::kErrAddEntry,
                      [&]
                      {
                          if (clExeArgsHash.empty() || preProcFileHash.empty() || originatingFileName.empty())
                              return;
                          if (makeCacheKey(clExeArgsHash, preProcFileHash).empty())
                          {
                              CacheLog::error(CacheText::kLogBadHashes, clExeArgsHash, preProcFileHash);
                              return;
                          }
                          if (!canAddFiles())
                              return;
                          auto session = openSession();
                          if (!session)
                              return;
                          auto entry =
                              std::make_shared<CacheEntry>(clExeArgsHash, preProcFileHash, agentUuid,
                                                           originatingFileName, fileSizeBytes, buildOutput);
                          std::vector<PendingEntry> pending{{entry, {}, {}}};
                          if (commitEntries(*session, pending, true))
                              result = pending.front().entry;
                      });
    return result;
}

void Cache::addEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                     const std::string& originatingFileName, const std::string& objectFile,
                     const std::string& buildOutput, const std::string& agentUuid)
{
    CacheLog::guarded(CacheText::kErrAddEntry,
                      [&]
                      {
                          if (!enabled.load() || clExeArgsHash.empty() || preProcFileHash.empty() ||
                              originatingFileName.empty() || !Poco::File(objectFile).exists())
                              return;
                          const std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
                          if (key.empty())
                          {
                              CacheLog::error(CacheText::kLogBadHashes, clExeArgsHash, preProcFileHash);
                              return;
                          }
                          if (!canAddFiles())
                              return;
                          auto session = openSession();
                          if (!session)
                              return;
                          Poco::Mutex::ScopedLock writeGuard(writeMutex);
                          PendingEntry pending;
                          if (!stageObjectFile(objectFile, key, pending))
                              return;
                          pending.entry = std::make_shared<CacheEntry>(
                              clExeArgsHash, preProcFileHash, agentUuid, originatingFileName,
                              Poco::File(pending.stagedFile).getSize(), buildOutput);
                          std::vector<PendingEntry> batch{pending};
                          commitEntries(*session, batch, true);
                      });
}

// ---- Lookups -------------------------------------------------------------------

CacheEntryPtr Cache::findEntry(const std::string& key, const std::string& agentKey, bool lock)
{
    if (!lock)
        return findCacheEntry(entries, key, agentKey);
    Poco::ScopedReadRWLock guard(entriesLock);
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
                          const std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
                          Poco::ScopedReadRWLock guard(entriesLock);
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
                          if (key.empty())
                              return;
                          Poco::ScopedReadRWLock guard(entriesLock);
                          collectCacheEntrys(entries, key, result);
                      });
}

size_t Cache::getEntryCount() const
{
    Poco::ScopedReadRWLock guard(entriesLock);
    return entries.size();
}

// ---- Updating entries --------------------------------------------------------

void Cache::updateEntry(const CacheEntryPtr& entry)
{
    CacheLog::guarded(
        CacheText::kErrUpdateEntry,
        [&]
        {
            if (!entry)
                return;
            auto session = openSession();
            if (!session)
                return;
            Poco::Mutex::ScopedLock writeGuard(writeMutex);
            const Poco::Timestamp time = isAgent() ? Poco::Timestamp() : entry->getLastAccessed();
            if (!inTransaction(*session, [&] { updateEntryInDatabase(*session, *entry, time); }))
                return;
            if (isAgent())
            {
                entry->setLastAccessed(time);
                // An entry purged meanwhile is not reported as held.
                if (findEntry(*entry, true) == entry)
                    noteNewEntry(entry);
            }
        });
}

void Cache::updateOrAddEntry(const CacheEntryPtr& entry)
{
    CacheLog::guarded(CacheText::kErrUpdateOrAddEntry,
                      [&]
                      {
                          if (!entry)
                              return;
                          CacheEntryPtr found = getEntry(*entry);
                          if (found)
                          {
                              found->setLastAccessed(entry->getLastAccessed());
                              updateEntry(found);
                          }
                          else
                          {
                              addEntry(entry);
                          }
                      });
}

void Cache::updateOrAddEntrys(CacheEntryMap& given)
{
    CacheLog::guarded(
        CacheText::kErrUpdateOrAddEntrys,
        [&]
        {
            auto session = openSession();
            if (!session)
                return;
            Poco::Stopwatch stopwatch;
            stopwatch.start();
            double totalSeconds = 0;
            Poco::UInt32 batchCount = 0;
            Poco::UInt32 totalCount = 0;
            const Poco::UInt32 batch = batchSize();
            const bool agent = isAgent();

            Poco::Mutex::ScopedLock writeGuard(writeMutex);
            std::vector<std::pair<CacheEntryPtr, Poco::Timestamp>> updates;
            std::vector<CacheEntryPtr> inserts;
            auto commitBatch = [&]
            {
                const bool committed =
                    inTransaction(*session,
                                  [&]
                                  {
                                      for (const auto& update : updates)
                                          updateEntryInDatabase(*session, *update.first, update.second);
                                      for (const auto& entry : inserts)
                                          insertEntryIntoDatabase(*session, *entry);
                                  });
                if (!committed)
                    return false;
                for (const auto& update : updates)
                    update.first->setLastAccessed(update.second);
                for (const auto& entry : inserts)
                    putEntry(entry, false);
                updates.clear();
                inserts.clear();
                return true;
            };

            for (const auto& node : given)
            {
                const CacheEntryPtr& entry = node.second;
                if (!entry)
                    continue;
                const std::string key = entry->getKey();
                if (key.empty())
                {
                    CacheLog::error(CacheText::kLogBadHashes, entry->getClExeArgsHash(),
                                    entry->getPreProcFileHash());
                    continue;
                }
                if (CacheEntryPtr found = findEntry(key, entry->getAgentKey(), true))
                    updates.emplace_back(found, agent ? Poco::Timestamp() : entry->getLastAccessed());
                else
                    inserts.push_back(entry);
                ++batchCount;
                ++totalCount;
                if (totalCount % batch == 0)
                {
                    if (!commitBatch())
                        return;
                    const double batchSeconds = seconds(stopwatch);
                    CacheLog::debug(CacheText::kLogAddUpdateProgress, batchCount, batchSeconds);
                    totalSeconds += batchSeconds;
                    stopwatch.restart();
                    batchCount = 0;
                }
            }
            if (batchCount != 0)
            {
                const double batchSeconds = seconds(stopwatch);
                totalSeconds += batchSeconds;
                if (!commitBatch())
                    return;
                CacheLog::debug(CacheText::kLogAddUpdateProgress, batchCount, batchSeconds);
            }
            CacheLog::debug(CacheText::kLogAddUpdateFinished, totalCount, totalSeconds);
        });
}

// ---- New entries (agent) -------------------------------------------------------

size_t Cache::getNewEntrysCount() const
{
    Poco::ScopedReadRWLock guard(newEntriesLock);
    return newEntries.size();
}

void Cache::takeNewEntrys(CacheEntryMap& taken)
{
    Poco::ScopedWriteRWLock guard(newEntriesLock);
    taken = newEntries;
    newEntries.clear();
}

void Cache::clearNewEntrys()
{
    Poco::ScopedWriteRWLock guard(newEntriesLock);
    newEntries.clear();
}

void Cache::restoreNewEntrys(CacheEntryMap& taken)
{
    Poco::ScopedWriteRWLock guard(newEntriesLock);
    for (const auto& node : taken)
        newEntries.insert(node);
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
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashString,
                      [&]
                      {
                          Poco::Mutex::ScopedLock guard(digestMutex);
                          digestEngine->reset();
                          digestEngine->update(text);
                          hash = Poco::DigestEngine::digestToHex(digestEngine->digest());
                      });
    return hash;
}

std::string Cache::createHashForFile(const std::string& path)
{
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashFile,
                      [&]
                      {
                          Poco::Mutex::ScopedLock guard(digestMutex);
                          std::ifstream file(path, std::ios::binary);
                          if (!file)
                              throw Poco::OpenFileException(path);
                          digestEngine->reset();
                          char block[1000];
                          while (file.read(block, sizeof(block)) || file.gcount() > 0)
                              digestEngine->update(block, static_cast<unsigned>(file.gcount()));
                          if (file.bad())
                              throw Poco::ReadFileException(path);
                          hash = Poco::DigestEngine::digestToHex(digestEngine->digest());
                      });
    return hash;
}

// ---- Free-space guard --------------------------------------------------------------

void Cache::setFreeSpaceProvider(FreeSpaceProvider provider)
{
    Poco::Mutex::ScopedLock guard(diskSpaceCheckMutex);
    freeSpaceProvider = std::move(provider);
    lastDiskSpaceCheck = Poco::Timestamp() - static_cast<Poco::Timestamp::TimeDiff>(diskSpaceCheckIntervalUs);
}

bool Cache::canAddFiles()
{
    if (!isAgent())
        return true;
    Poco::Mutex::ScopedLock guard(diskSpaceCheckMutex);
    if (Poco::Timestamp() - lastDiskSpaceCheck <
        static_cast<Poco::Timestamp::TimeDiff>(diskSpaceCheckIntervalUs))
        return canAddFilesResult;
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    const Poco::UInt64 freeMb = getFreeDiskSpace() >> 20;
    CacheLog::debug(CacheText::kLogFreeSpace, freeMb, seconds(stopwatch));
    const bool result = freeMb > 500;
    if (!result)
        CacheLog::warning(CacheText::kLogFreeSpaceLow, freeMb);
    canAddFilesResult = result;
    lastDiskSpaceCheck = Poco::Timestamp();
    return result;
}

Poco::UInt64 Cache::getFreeDiskSpace()
{
    Poco::UInt64 freeBytes = 0;
    const int errorCode = freeSpaceProvider ? freeSpaceProvider(filesDirectoryPath, freeBytes) : ENOSYS;
    if (errorCode != 0)
    {
        CacheLog::error(CacheText::kLogFreeSpaceFailed, errorCode,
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
} // namespace Quarn::Utils
