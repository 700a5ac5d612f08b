#pragma once

#include "utils/CacheEntry.h"
#include "utils/CacheObjectDigest.h"
#include "utils/CacheOperation.h"
#include "utils/RankedMutex.h"
#include "utils/RankedRWLock.h"

#include <Poco/Data/Session.h>
#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/RWLock.h>
#include <Poco/Random.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Utils
{
// The compile-result cache of one program, a process-wide singleton. The agent
// keeps object files in a store below the cache directory, indexed in memory and
// in an SQLite database; the scheduler keeps only the index of all agents'
// entries. The compiler hook keys its jobs with CacheKeyHash alone.
//
// Locks, in the order they may be taken, checked in every build (LockOrder,
// rank in brackets): purgeMutex (CachePurge), writeMutex (CacheWrite), (a
// database write transaction), then entriesLock (CacheEntries) or newEntriesLock
// (CacheNewEntries) (never both, never while waiting for the database), the
// cache operation's mutex (CacheOperations), the free-space check's mutex
// (CacheDiskSpace), and last an entry's or an operation's own lock (CacheRecord).
// The agent takes them under none of its own; the scheduler under its own (it
// reads the index under its agents' lock). Memory changes follow the commit of
// their rows.
class Cache
{
public:
    // Free bytes available to the caller on the file system of a directory;
    // returns 0, or the system's error code when it cannot be measured.
    using FreeSpaceProvider = std::function<int(const std::string& directory, Poco::UInt64& freeBytes)>;

    static Cache& instance();

    // Publishes itself as the instance; the destructor stops and joins the
    // background operation and clears the instance.
    Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    virtual ~Cache();

    virtual void initialize(bool enabled, const std::string& cacheDirectory,
                            const std::string& applicationName, Poco::UInt32 maxFilesDiskSpaceMb,
                            bool purgeAllForAgentFast, Poco::UInt32 purgeBatchSize);
    virtual bool isEnabled() const;
    virtual void setEnabled(bool value);

    // Copies an object file into the store under the key of the two hashes.
    virtual bool addFile(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                         const std::string& objectFile, const std::string& agentUuid);
    // True when the cache took the given entry; false when it was not added or
    // when it updated an entry it already held for the same agent key.
    virtual bool addEntry(const CacheEntryPtr& entry);
    // The cache's entry for these values (new or updated), or null.
    virtual CacheEntryPtr addEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                                   const std::string& originatingFileName, const std::string& agentUuid,
                                   Poco::UInt64 fileSizeBytes, const std::string& buildOutput);
    // Stores the object file and adds an entry for it.
    virtual void addEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                          const std::string& originatingFileName, const std::string& objectFile,
                          const std::string& buildOutput, const std::string& agentUuid);

    virtual CacheEntryPtr getEntry(const std::string& key, const std::string& agentKey);
    virtual CacheEntryPtr getEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                                   const std::string& agentUuid);
    virtual CacheEntryPtr getEntry(const CacheEntry& entry);
    virtual void getEntrys(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                           std::vector<CacheEntryPtr>& result);

    virtual void updateOrAddEntrys(CacheEntryMap& entries);
    virtual void updateOrAddEntry(const CacheEntryPtr& entry);
    virtual void updateEntry(const CacheEntryPtr& entry);

    virtual size_t getNewEntrysCount() const;
    virtual void takeNewEntrys(CacheEntryMap& taken);
    virtual void clearNewEntrys();
    virtual void restoreNewEntrys(CacheEntryMap& taken);

    // The store path of the key's object file (its directories are created);
    // empty for a malformed key.
    virtual std::string getFilePath(const CacheEntry& entry);
    virtual std::string getFilePath(const std::string& key);
    virtual Poco::Timestamp getLastPurged() const;

    // Runs one maintenance operation now, or on the "CacheOperation" thread;
    // throws CacheOperationException (code 1) when that thread is still busy.
    virtual void cacheOperation(const CacheOperation& operation, bool async);
    // Asks a running background operation to stop between batches and waits for
    // it. The destructor calls it; a subclass that overrides the operations calls
    // it in its own destructor.
    void stopCacheOperation();

    // The two halves of a key (CacheKeyHash).
    virtual std::string createHashForString(const std::string& text);
    virtual std::string createHashForFile(const std::string& path);

    bool canAddFiles();
    Poco::UInt64 getFreeDiskSpace();
    Poco::UInt64 getTotalBytes() const;
    Poco::UInt64 subtractFromTotalBytes(Poco::UInt64 bytes);
    static Poco::UInt64 bytesToMegabytes(Poco::UInt64 bytes);

    // How the free space of the store's file system is measured.
    void setFreeSpaceProvider(FreeSpaceProvider provider);
    // The agent's own work-temp directory: test data is written only there or below.
    void setWorkTempDirectoryPath(const std::string& path);
    // Caps of a test-data request (configuration cache.test_data_max_entries and
    // cache.test_data_max_file_size_bytes).
    void setTestDataLimits(Poco::UInt32 maxEntries, Poco::UInt32 maxFileSizeBytes);

    // Purges and test data; run through cacheOperation.
    virtual void purgeToMaxSize();
    virtual void purgeAllForAgent(const std::string& agentUuid);
    virtual void purgeOldForAgent(const std::string& agentUuid, const Poco::Timestamp& olderThan);
    virtual void createTestData(const std::string& workDirectory, const std::string& agentUuid,
                                Poco::UInt32 count, Poco::UInt32 fileSize);

    // Removes one entry from memory and, on the agent, its file from the store (when
    // no other agent's entry of the key remains); its row stays. False when there was
    // none or the key is malformed.
    virtual bool removeEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                             const std::string& agentUuid);
    // removeEntry and the entry's row: the row is deleted and committed first. False
    // when there was no row or the key is malformed.
    virtual bool deleteEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                             const std::string& agentUuid);

    // On the agent: true when `file` (the entry's store file, or a copy of it
    // about to be delivered) holds the entry's object as it was stored: its size
    // is the entry's file_size_bytes and its bytes match the digest kept beside
    // the store file. Otherwise the entry is damaged: its row, its memory entry,
    // its store file and its digest are removed, with a warning naming its key,
    // and false is returned. Other programs keep no objects: always true.
    virtual bool checkObject(const CacheEntryPtr& entry, const std::string& file);
    // checkObject for a copy of the entry's store file whose bytes, as the copy
    // wrote them, have the digest `written` (taken while copying): the copy is
    // not read again. Its size is the digest's.
    bool checkCopiedObject(const CacheEntryPtr& entry, const CacheObjectDigest& written);
    // checkObject on the entry's own store file.
    bool checkStoredObject(const CacheEntryPtr& entry);
    // The agent whose store this is; the store's files are indexed under it when
    // the index has to be made anew. Set before initialize.
    void setAgentUuid(const std::string& uuid);

    std::string getDatabasePath() const { return databasePath; }
    std::string getFilesDirectoryPath() const { return filesDirectoryPath; }
    size_t getEntryCount() const;

protected:
    // One row of the cache table as the purges read it.
    struct Row
    {
        std::string fileHash;
        std::string buildEnvHash;
        std::string agentUuid;
        Poco::Timestamp lastAccessed;
        Poco::UInt64 fileSizeBytes = 0;
    };
    // An entry whose row is written in the open transaction, with the object file
    // copied next to its place in the store, moved there after the commit.
    // Its digest is staged beside its digest file the same way and moves into
    // place just before the object file.
    struct PendingEntry
    {
        CacheEntryPtr entry;
        std::string stagedFile;
        std::string storeFile;
        bool taken = false;
        std::string stagedDigest;
        std::string digestFile;
        Poco::UInt64 stagedSize = 0;
    };
    // What a batch of row deletions removed.
    struct Removed
    {
        Poco::UInt32 count = 0;
        Poco::UInt64 bytes = 0;
        Poco::Timestamp lastAccessed{0};
        bool committed = false;
    };

    // Database (null: the database is locked, already logged).
    virtual std::unique_ptr<Poco::Data::Session> openSession();
    virtual void openDatabase();
    virtual void upgradeDatabase(Poco::Data::Session& session, int& major, int& minor);
    virtual void setDatabaseVersion(Poco::Data::Session& session, int& major, int& minor, int newMajor,
                                    int newMinor);
    virtual void insertEntrysIntoDatabase(Poco::Data::Session& session,
                                          const std::vector<CacheEntryPtr>& batch);
    virtual void updateEntryInDatabase(Poco::Data::Session& session, const CacheEntry& entry,
                                       const Poco::Timestamp& lastAccessed);
    // One statement executed for every row; the number of rows deleted.
    virtual size_t deleteEntrysFromDatabase(Poco::Data::Session& session, const std::vector<Row>& rows);
    virtual size_t deleteAgentEntrysFromDatabase(Poco::Data::Session& session, const std::string& agentUuid);
    // Loads the rows into memory. On the agent, a row whose store file is missing
    // (a crash between the commit of its row and the move of its file) is
    // dropped from the database with a warning.
    virtual void loadEntrys();
    // Deletes the staged object files that an earlier process left in the store
    // (a crash before their move); called before the rows are loaded.
    void removeStaleStagedFiles();
    // Calls `visit` for every file below the store directory, links left out.
    void forEachStoreFile(const std::function<void(const Poco::Path&)>& visit) const;
    // When the index file has gone (its folder removed while the program runs),
    // forgets the entries and opens the index anew (openOrHealDatabase), so
    // that caching goes on. Called before every session.
    void healRemovedIndex();
    // Opens the index; when it cannot be opened or read, moves it aside, creates a
    // new one and indexes the store's files again (the agent).
    void openOrHealDatabase();
    // The reason the index cannot be used, or empty when it opened and its rows
    // loaded. Exceptions of a locked database pass on.
    std::string tryOpenAndLoad();
    // Moves the index aside under a time-stamped name; the name, or empty.
    std::string moveDatabaseAside();
    // Adds a row for every store file that passes its check and removes the
    // others; the counts are logged after a damaged index or when there were files.
    void indexStoreFiles(bool afterDamage);
    // The store's object files (the files named "<key>.obj" in their directories).
    std::vector<std::string> storeObjectFiles();
    // Fails when the cache table lacks one of its columns or the file does not
    // pass SQLite's quick check.
    void checkDatabaseReadable(Poco::Data::Session& session);
    // Reads the rows of a purge query; false when the database is locked (logged).
    bool selectRows(Poco::Data::Statement& statement, std::vector<Row>& rows);
    // Commits the session's open transaction; overridden by tests to fail.
    virtual void commitSession(Poco::Data::Session& session);
    // Runs work in one transaction; false when the database is locked (logged).
    // Other failures roll back and pass on.
    bool inTransaction(Poco::Data::Session& session, const std::function<void()>& work);

    // Memory.
    CacheEntryPtr findEntry(const std::string& key, const std::string& agentKey, bool lock);
    CacheEntryPtr findEntry(const CacheEntry& entry, bool lock);
    // Puts an entry into memory, or updates the one held for its agent key;
    // returns the entry now held.
    CacheEntryPtr putEntry(const CacheEntryPtr& entry, bool newEntry);
    void noteNewEntry(const CacheEntryPtr& entry);
    // Marks an entry as used at the given time, in its row and then in memory.
    void touchEntry(const CacheEntryPtr& entry, const Poco::Timestamp& time);

    // Adds entries: rows in one transaction, then store files and memory.
    // False when the database was locked.
    bool commitEntries(Poco::Data::Session& session, std::vector<PendingEntry>& pending, bool newEntries);
    std::unique_ptr<Poco::Data::Session> sessionForAdding(const std::string& clExeArgsHash,
                                                          const std::string& preProcFileHash);
    bool stageObjectFile(const std::string& objectFile, const std::string& key, PendingEntry& pending);
    bool stageDigest(PendingEntry& pending);
    // Moves the staged digest and then the staged object into place; on failure
    // both staged files are gone and what was moved is removed again.
    void publishStaged(PendingEntry& pending);
    void discardStaged(std::vector<PendingEntry>& pending);
    // Why the file does not hold the entry's object, or empty when it does.
    // Why `file` does not hold the entry's object (empty when it does); with
    // `written`, the digest of the file's bytes stands in for reading them.
    std::string damageOf(const CacheEntry& entry, const std::string& file,
                         const CacheObjectDigest* written = nullptr);
    // checkObject's end: a damaged entry is removed with a warning.
    bool keepUnlessDamaged(const CacheEntry& entry, const std::string& damage);

    // Removal: rows first, then memory and store.
    Removed deleteRows(Poco::Data::Session& session, const std::vector<Row>& rows);
    Poco::UInt64 removeFromMemory(const std::vector<Row>& rows);
    Removed removeAgentFromMemory(const std::string& agentUuid);
    // Deletes every row of the agent and then its entries and files, as one step
    // for writers; false when the delete did not commit (nothing changed then).
    bool dropAgent(Poco::Data::Session& session, const std::string& agentUuid, Removed& removed);
    // Takes removed entries out of the new entries still to be reported.
    void forgetNewEntries(const CacheEntryMap& removedEntries);
    void deleteStoreFiles(const std::vector<std::string>& keys);
    void removeEmptyDirectories(const std::string& key);

    bool createTestDataFile(const std::string& path, Poco::UInt32 byteCount, Poco::Random& random);
    std::string testDataDirectory(const std::string& requested);
    void logContents();
    // The store path of a key's object file; empty for a malformed key.
    std::string storeFilePath(const std::string& key, bool createDirectories);
    bool isAgent() const;
    bool isScheduler() const;
    bool stopRequested() const { return stopping.load(); }
    Poco::UInt32 batchSize() const;

    int sessionTimeoutSeconds = 60;
    Poco::UInt32 diskSpaceCheckIntervalUs = 30000000;

private:
    CacheEntryMap entries;
    mutable RankedRWLock entriesLock{LockOrder::CacheEntries};
    CacheEntryMap newEntries;
    mutable RankedRWLock newEntriesLock{LockOrder::CacheNewEntries};
    std::atomic<bool> enabled{true};
    std::string cacheDirectoryPath;
    std::string filesDirectoryPath;
    std::string databasePath;
    std::string applicationName;
    const int databaseVersionMajor = 1;
    const int databaseVersionMinor = 0;
    std::atomic<Poco::UInt64> totalBytes{0};
    Poco::UInt64 maxFilesDiskSpaceMb = 0;
    Poco::UInt64 maxFilesDiskSpaceBytes = 0;
    std::atomic<Poco::Timestamp::TimeVal> lastPurged;
    RankedMutex cacheOperationMutex{LockOrder::CacheOperations};
    std::unique_ptr<Poco::Thread> cacheOperationThread;
    std::unique_ptr<CacheOperationThreadRunnable> cacheOperationRunnable;
    std::atomic<bool> stopping{false};
    RankedRecursiveMutex purgeMutex{LockOrder::CachePurge};
    RankedRecursiveMutex writeMutex{LockOrder::CacheWrite};
    bool purgeAllForAgentFast = false;
    Poco::UInt32 purgeBatchSize = 500;
    Poco::Timestamp lastDiskSpaceCheck;
    bool canAddFilesResult = true;
    RankedRecursiveMutex diskSpaceCheckMutex{LockOrder::CacheDiskSpace};
    FreeSpaceProvider freeSpaceProvider;
    std::string workTempDirectoryPath;
    std::string ownAgentUuid;
    Poco::UInt32 testDataMaxEntries;
    Poco::UInt32 testDataMaxFileSizeBytes;
};
} // namespace Quarn::Utils
