// The cache's SQLite index: sessions, schema and upgrades, the row statements and
// the load at start-up.

#include "utils/Cache.h"
#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"
#include "utils/CacheObjectDigest.h"
#include "utils/File.h"
#include "utils/Logging.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/Statement.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

namespace Quarn::Utils
{
namespace
{
// Column positions of a "SELECT *" on the cache table, resolved by name.
struct CacheColumns
{
    // Maps each column name in the result to its position, so the reads work whatever order the
    // table's columns have. A name that is not found keeps its default position.
    explicit CacheColumns(const Poco::Data::RecordSet& records)
    {
        for (std::size_t i = 0; i < records.columnCount(); ++i)
        {
            const std::string& name = records.columnName(i);
            if (name == CacheText::kColFileHash)
                fileHash = i;
            else if (name == CacheText::kColBuildEnvHash)
                buildEnvHash = i;
            else if (name == CacheText::kColAgentUuid)
                agentUuid = i;
            else if (name == CacheText::kColOriginatingFileName)
                originatingFileName = i;
            else if (name == CacheText::kColLastAccessed)
                lastAccessed = i;
            else if (name == CacheText::kColFileSizeBytes)
                fileSizeBytes = i;
            else if (name == CacheText::kColBuildOutput)
                buildOutput = i;
        }
    }
    // These defaults match a table whose columns come in the order of kRequiredColumns.
    std::size_t fileHash = 0, buildEnvHash = 1, agentUuid = 2, originatingFileName = 3, lastAccessed = 4,
                fileSizeBytes = 5, buildOutput = 6;
};

// The columns every row of the cache table must have.
const char* const kRequiredColumns[] = {CacheText::kColFileHash,     CacheText::kColBuildEnvHash,
                                        CacheText::kColAgentUuid,    CacheText::kColOriginatingFileName,
                                        CacheText::kColLastAccessed, CacheText::kColFileSizeBytes,
                                        CacheText::kColBuildOutput};

// The files SQLite keeps beside a database: they belong to the file they lie beside.
const char* const kDatabaseCompanions[] = {"", "-journal", "-wal", "-shm"};

// The hashes of a store key ("<pre-processed file hash>_<command hash>").
std::string preProcHashOfKey(const std::string& key)
{
    // Returns the text before the first '_'. On a key that passes isValidCacheKey, that is the
    // first 40 characters.
    return key.substr(0, key.find('_'));
}

std::string commandHashOfKey(const std::string& key)
{
    // Returns the text after the first '_'. It is only called on keys that passed isValidCacheKey,
    // where '_' sits at index 40.
    return key.substr(key.find('_') + 1);
}

// Any failure of the rollback is swallowed, so the caller still sees its original exception or its
// false return.
void rollbackQuietly(Poco::Data::Session& session)
{
    try
    {
        if (session.isTransaction())
            session.rollback();
    }
    catch (...)
    {
        // The session is closed right after; SQLite discards what was not committed.
    }
}
} // namespace

// healRemovedIndex runs first, so a database file deleted while the program runs is recreated with
// its tables before the session connects. A lock at connect time yields nullptr, which callers
// must check.
std::unique_ptr<Poco::Data::Session> Cache::openSession()
{
    healRemovedIndex();
    try
    {
        return std::make_unique<Poco::Data::Session>(Poco::Data::SQLite::Connector::KEY, databasePath,
                                                     static_cast<std::size_t>(sessionTimeoutSeconds));
    }
    catch (const Poco::Data::SQLite::DBLockedException&)
    {
        QUARN_LOG_ERROR(CacheText::kLogDatabaseLocked, databasePath);
        return nullptr;
    }
}

void Cache::commitSession(Poco::Data::Session& session)
{
    // This is the one commit point for the transactions in this file.
    session.commit();
}

// POCO reports a locked database from the first statement that needs the lock,
// or from the commit, rather than from opening the session.
bool Cache::inTransaction(Poco::Data::Session& session, const std::function<void()>& work)
{
    // Returns false only for a locked database, after rolling back so that nothing of work is
    // kept. Any other exception is also rolled back and then rethrown. indexStoreFiles relies on
    // this by putting entries into memory only after a true return.
    try
    {
        session.begin();
        work();
        commitSession(session);
        return true;
    }
    catch (const Poco::Data::SQLite::DBLockedException&)
    {
        rollbackQuietly(session);
        QUARN_LOG_ERROR(CacheText::kLogDatabaseLocked, databasePath);
        return false;
    }
    catch (...)
    {
        rollbackQuietly(session);
        throw;
    }
}

void Cache::openDatabase()
{
    // Uses its own session for the schema. When the version table has no rows, the database is
    // new: the cache table, its two indexes and the current version row are created. Otherwise a
    // stored version that differs from the current one goes to upgradeDatabase.
    Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, databasePath,
                                static_cast<std::size_t>(sessionTimeoutSeconds));
    session << CacheText::kSqlCreateVersion, now;

    Poco::Data::Statement select(session);
    select << CacheText::kSqlSelectVersion;
    select.execute();
    Poco::Data::RecordSet records(select);
    int major = 0;
    int minor = 0;
    const std::size_t rows = records.rowCount();
    // When several version rows exist, the last row read wins.
    for (std::size_t row = 0; row < rows; ++row)
    {
        major = records.value(CacheText::kColMajor, row).convert<int>();
        minor = records.value(CacheText::kColMinor, row).convert<int>();
    }

    if (rows > 0)
    {
        if (major != databaseVersionMajor || minor != databaseVersionMinor)
            upgradeDatabase(session, major, minor);
    }
    else
    {
        session << CacheText::kSqlCreateCache, now;
        session << CacheText::kSqlCreateUniqueIndex, now;
        session << CacheText::kSqlCreateAgentIndex, now;
        session << CacheText::kSqlInsertVersion, bind(databaseVersionMajor), bind(databaseVersionMinor), now;
    }
    // This log is skipped when upgradeDatabase has turned the cache off for an unknown version.
    if (enabled.load())
        QUARN_LOG_INFO(CacheText::kLogDatabaseVersion, databaseVersionMajor, databaseVersionMinor,
                       CacheLog::megabytes(maxFilesDiskSpaceBytes));
}

void Cache::upgradeDatabase(Poco::Data::Session& session, int& major, int& minor)
{
    // Each step updates major and minor in place through setDatabaseVersion, which is what lets
    // the loop end.
    QUARN_LOG_INFO(CacheText::kLogUpgrading, major, minor, databaseVersionMajor, databaseVersionMinor);
    // A stored major of 1 or minor of 0 is used as it is.
    while (major != databaseVersionMajor && minor != databaseVersionMinor)
    {
        // This is the only known step. It adds the build output column and records 1.0 in one
        // transaction, then continue tests the loop again with the new values.
        if (major == 0 && minor == 1)
        {
            QUARN_LOG_INFO(CacheText::kLogUpgradeStep, 0, 1, 1, 0);
            session.begin();
            session << CacheText::kSqlUpgradeAddBuildOutput, now;
            setDatabaseVersion(session, major, minor, 1, 0);
            commitSession(session);
            QUARN_LOG_INFO(CacheText::kLogUpgradeStepDone, 0, 1, 1, 0);
            continue;
        }
        // A version with no step turns the cache off and returns without the finished log.
        // tryOpenAndLoad then returns success without loading any entries.
        QUARN_LOG_ERROR(CacheText::kLogUnknownVersion, major, minor, databaseVersionMajor,
                        databaseVersionMinor);
        enabled.store(false);
        return;
    }
    QUARN_LOG_INFO(CacheText::kLogUpgradeFinished);
}

void Cache::setDatabaseVersion(Poco::Data::Session& session, int& major, int& minor, int newMajor,
                               int newMinor)
{
    // The caller's variables are written before they are bound, so the stored row and the loop
    // variables hold the same version.
    major = newMajor;
    minor = newMinor;
    session << CacheText::kSqlSetVersion, bind(major), bind(minor), now;
}

// One statement executed for every entry: the text is prepared once.
void Cache::insertEntrysIntoDatabase(Poco::Data::Session& session, const std::vector<CacheEntryPtr>& batch)
{
    // With nothing to bind, no statement is run.
    if (batch.empty())
        return;
    // There is one vector per placeholder, in the column order of the insert text. POCO runs the
    // statement once per element of the bound vectors, so each vector gets one value per entry.
    std::vector<std::string> fileHashes, buildEnvHashes, agents, names, outputs;
    std::vector<Poco::Int64> times;
    std::vector<Poco::UInt64> sizes;
    for (const auto& entry : batch)
    {
        fileHashes.push_back(entry->getPreProcFileHash());
        buildEnvHashes.push_back(entry->getClExeArgsHash());
        agents.push_back(entry->getAgentUuid());
        names.push_back(entry->getOriginatingFileName());
        // Stored as microseconds since the epoch, the unit that selectRows and loadEntrys read
        // back into Poco::Timestamp.
        times.push_back(entry->getLastAccessed().epochMicroseconds());
        sizes.push_back(entry->getFileSizeBytes());
        outputs.push_back(entry->getBuildOutput());
    }
    session << CacheText::kSqlInsertEntry, use(fileHashes), use(buildEnvHashes), use(agents), use(names),
        use(times), use(sizes), use(outputs), now;
}

void Cache::updateEntryInDatabase(Poco::Data::Session& session, const CacheEntry& entry,
                                  const Poco::Timestamp& lastAccessed)
{
    // The new time is bound first, then the three values that identify the row: the file hash, the
    // build-environment hash and the agent.
    session << CacheText::kSqlUpdateEntry, bind(static_cast<Poco::Int64>(lastAccessed.epochMicroseconds())),
        bind(entry.getPreProcFileHash()), bind(entry.getClExeArgsHash()), bind(entry.getAgentUuid()), now;
}

size_t Cache::deleteEntrysFromDatabase(Poco::Data::Session& session, const std::vector<Row>& rows)
{
    if (rows.empty())
        return 0;
    // Each row is matched by its three identifying values; the statement runs once per element of
    // the vectors.
    std::vector<std::string> fileHashes, buildEnvHashes, agents;
    for (const auto& row : rows)
    {
        fileHashes.push_back(row.fileHash);
        buildEnvHashes.push_back(row.buildEnvHash);
        agents.push_back(row.agentUuid);
    }
    Poco::Data::Statement statement(session);
    statement << CacheText::kSqlDeleteEntry, use(fileHashes), use(buildEnvHashes), use(agents);
    return statement.execute();
}

size_t Cache::deleteAgentEntrysFromDatabase(Poco::Data::Session& session, const std::string& agentUuid)
{
    Poco::Data::Statement statement(session);
    // Removes every row of one agent in a single statement.
    statement << CacheText::kSqlDeleteAgentEntries, bind(agentUuid);
    return statement.execute();
}

// POCO reports a database locked by another connection from the query itself.
bool Cache::selectRows(Poco::Data::Statement& statement, std::vector<Row>& rows)
{
    // Cleared first, so on a lock the caller gets false and no rows.
    rows.clear();
    try
    {
        statement.execute();
    }
    catch (const Poco::Data::SQLite::DBLockedException&)
    {
        QUARN_LOG_ERROR(CacheText::kLogDatabaseLocked, databasePath);
        return false;
    }
    Poco::Data::RecordSet records(statement);
    // A Row holds no source name or build output, so those columns are not read.
    const CacheColumns columns(records);
    rows.reserve(records.rowCount());
    for (std::size_t row = 0; row < records.rowCount(); ++row)
    {
        Row item;
        item.fileHash = records.value(columns.fileHash, row).convert<std::string>();
        item.buildEnvHash = records.value(columns.buildEnvHash, row).convert<std::string>();
        item.agentUuid = records.value(columns.agentUuid, row).convert<std::string>();
        item.lastAccessed = Poco::Timestamp(records.value(columns.lastAccessed, row).convert<Poco::Int64>());
        item.fileSizeBytes = records.value(columns.fileSizeBytes, row).convert<Poco::UInt64>();
        rows.push_back(std::move(item));
    }
    return true;
}

// ---- An index that cannot be read heals at start ----------------------------------

void Cache::healRemovedIndex()
{
    // This check takes no lock. Healing is only done for an enabled agent or scheduler that has a
    // path whose file is gone.
    if (databasePath.empty() || !enabled.load() || !(isAgent() || isScheduler()) ||
        Poco::File(databasePath).exists())
        return;
    RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
    // Checked again under writeMutex, because another thread may have recreated the file between
    // the first check and taking the lock.
    if (Poco::File(databasePath).exists())
        return;
    QUARN_LOG_WARNING(CacheText::kLogIndexRemoved, databasePath);
    {
        // The rows behind these entries went with the file, so memory and totalBytes start from
        // zero to match the empty index built next.
        RankedRWLock::WriteGuard guard(entriesLock);
        entries.clear();
    }
    totalBytes.store(0);
    // Makes sure the store directory exists before the index is reopened.
    Poco::File(filesDirectoryPath).createDirectories();
    openOrHealDatabase();
}

void Cache::openOrHealDatabase()
{
    Poco::File database(databasePath);
    // A missing or empty file is a new index: the store's files are indexed again.
    bool indexStore = !database.exists() || database.getSize() == 0;
    // Empty text means the index loaded or the cache was turned off. A locked database is not
    // treated as a problem here; it arrives as an exception.
    const std::string problem = tryOpenAndLoad();
    if (!problem.empty())
    {
        {
            RankedRWLock::WriteGuard guard(entriesLock);
            entries.clear();
        }
        totalBytes.store(0);
        // The unreadable file is kept under another name rather than deleted, and a fresh index is
        // then made at the usual path.
        const std::string aside = moveDatabaseAside();
        if (aside.empty())
        {
            // The rename failed and the unreadable file is still in place, so the cache is turned
            // off.
            enabled.store(false);
            return;
        }
        QUARN_LOG_WARNING(CacheText::kLogIndexUnreadable, databasePath, problem, aside);
        const std::string again = tryOpenAndLoad();
        if (!again.empty())
        {
            // If the fresh file still fails, the cache is turned off and the error is raised.
            enabled.store(false);
            throw Poco::DataException(again);
        }
        // The fresh index is empty, so the store's files are indexed into it. Passing afterDamage
        // makes the rebuild log appear even when no file is found.
        indexStore = true;
    }
    // Without the agent's identifier the files could not be indexed under it.
    if (indexStore && enabled.load() && isAgent() && !ownAgentUuid.empty())
        indexStoreFiles(!problem.empty());
}

std::string Cache::tryOpenAndLoad()
{
    try
    {
        // If openDatabase turns the cache off, success is returned without checking or loading.
        openDatabase();
        if (!enabled.load())
            return std::string();
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, databasePath,
                                    static_cast<std::size_t>(sessionTimeoutSeconds));
        checkDatabaseReadable(session);
        if (isAgent())
            removeStaleStagedFiles();
        loadEntrys();
        return std::string();
    }
    catch (const Poco::Data::SQLite::DBLockedException&)
    {
        throw;
    }
    catch (const Poco::Data::SQLite::TableLockedException&)
    {
        throw;
    }
    catch (const Poco::Data::DataException& e)
    {
        // These data and conversion errors become the returned text, which marks the index as
        // unreadable.
        return e.displayText();
    }
    catch (const Poco::InvalidAccessException& e)
    {
        return e.displayText();
    }
    catch (const Poco::BadCastException& e)
    {
        return e.displayText();
    }
    catch (const Poco::RangeException& e)
    {
        return e.displayText();
    }
    catch (const Poco::SyntaxException& e)
    {
        return e.displayText();
    }
}

void Cache::checkDatabaseReadable(Poco::Data::Session& session)
{
    // Runs two checks, each throwing DataException for tryOpenAndLoad. SQLite's quick check must
    // return exactly the expected ok text, and a select of all rows must include each required
    // column by name.
    std::string verdict;
    session << CacheText::kSqlQuickCheck, Poco::Data::Keywords::into(verdict), now;
    if (verdict != CacheText::kIntegrityOk)
        throw Poco::DataException(Poco::format(std::string(CacheText::kLogIndexCheckFailed), verdict));
    Poco::Data::Statement select(session);
    select << CacheText::kSqlSelectAll;
    select.execute();
    Poco::Data::RecordSet records(select);
    for (const char* column : kRequiredColumns)
    {
        bool found = false;
        for (std::size_t i = 0; i < records.columnCount() && !found; ++i)
            found = records.columnName(i) == column;
        if (!found)
            throw Poco::DataException(
                Poco::format(std::string(CacheText::kLogIndexMissingColumn), std::string(column)));
    }
}

// The index keeps its name with a time stamp appended, beside the new one; its
// journal files go with it.
std::string Cache::moveDatabaseAside()
{
    const std::string stamp =
        Poco::DateTimeFormatter::format(Poco::Timestamp(), CacheText::kIndexAsideTimeFormat);
    std::string aside = Poco::format(std::string(CacheText::kIndexAsideFormat), databasePath, stamp);
    // If the stamped name is taken, "-1", "-2" and so on are appended to the stamp until a name is
    // free.
    for (int n = 1; Poco::File(aside).exists(); ++n)
        aside = Poco::format(std::string(CacheText::kIndexAsideFormat), databasePath,
                             stamp + "-" + std::to_string(n));
    try
    {
        // The empty suffix moves the database first. Each companion file gets the same suffix on
        // the new name, so it stays with its database.
        for (const char* companion : kDatabaseCompanions)
        {
            Poco::File file(databasePath + companion);
            if (file.exists())
                file.renameTo(aside + companion);
        }
        return aside;
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR(CacheText::kLogIndexMoveFailed, databasePath, e.displayText());
        // The empty text tells openOrHealDatabase that the move failed.
        return std::string();
    }
}

std::vector<std::string> Cache::storeObjectFiles()
{
    std::vector<std::string> found;
    // Collects the path of each store file with the object extension, as forEachStoreFile walks
    // them.
    forEachStoreFile(
        [&found](const Poco::Path& path)
        {
            if (path.getExtension() == CacheText::kObjectExtension)
                found.push_back(path.toString());
        });
    return found;
}

// A store file is kept when its name is a key, it lies where that key's file
// belongs and it matches its digest; its row takes the key's hashes, this agent,
// the file's name for the source, its time and size, and no build output.
void Cache::indexStoreFiles(bool afterDamage)
{
    std::vector<CacheEntryPtr> kept;
    Poco::UInt32 removed = 0;
    for (const std::string& file : storeObjectFiles())
    {
        // A store file's base name must be its key.
        const std::string key = Poco::Path(file).getBaseName();
        const std::string digestFile = CacheObjectDigest::digestFilePath(file);
        CacheObjectDigest digest;
        // Checks, in order, the key's syntax, that the file lies at the path storeFilePath gives
        // for that key, that its digest file can be read, and that the digest matches the content.
        // Each check runs only after the earlier ones have passed.
        if (!isValidCacheKey(key) || storeFilePath(key, false) != file ||
            !CacheObjectDigest::readFile(digestFile, digest) || !digest.matchesFile(file))
        {
            // The file and its digest are deleted. Empty directories are pruned only for a valid
            // key, since they are found from it.
            deleteFile(file);
            deleteFile(digestFile);
            if (isValidCacheKey(key))
                removeEmptyDirectories(key);
            ++removed;
            continue;
        }
        // Example: key "a…a_b…b" gives pre-processed hash "a…a" and command hash "b…b". The size
        // comes from the digest and the time from the file's modification time.
        kept.push_back(std::make_shared<CacheEntry>(
            commandHashOfKey(key), preProcHashOfKey(key), ownAgentUuid, Poco::Path(file).getFileName(),
            Poco::File(file).getLastModified(), digest.getSize(), std::string()));
    }
    Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, databasePath,
                                static_cast<std::size_t>(sessionTimeoutSeconds));
    Poco::UInt32 indexed = 0;
    // Example: with 250 kept files and a batch size of 100, three transactions insert 100, 100 and
    // 50 rows.
    for (std::size_t first = 0; first < kept.size(); first += batchSize())
    {
        const std::vector<CacheEntryPtr> batch(
            kept.begin() + static_cast<std::ptrdiff_t>(first),
            kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), first + batchSize())));
        // A locked database stops the indexing. Batches already committed stay; the rest are
        // neither inserted nor put into memory.
        if (!inTransaction(session, [&] { insertEntrysIntoDatabase(session, batch); }))
            break;
        // Entries go into memory only after their batch has committed, so memory holds no row that
        // the index lacks.
        for (const auto& entry : batch)
            putEntry(entry, false);
        indexed += static_cast<Poco::UInt32>(batch.size());
    }
    // A new index over an empty store is a first start, not news.
    if (afterDamage || indexed != 0 || removed != 0)
        QUARN_LOG_WARNING(CacheText::kLogIndexRebuilt, indexed, removed);
}

void Cache::loadEntrys()
{
    Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, databasePath,
                                static_cast<std::size_t>(sessionTimeoutSeconds));
    // Reset so the sum covers only the rows loaded now.
    totalBytes.store(0);
    Poco::Data::Statement select(session);
    select << CacheText::kSqlSelectAll;
    select.execute();
    Poco::Data::RecordSet records(select);
    const CacheColumns columns(records);
    const std::size_t count = records.rowCount();
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    QUARN_LOG_INFO(CacheText::kLogLoading, static_cast<unsigned>(count));
    std::vector<Row> missing;

    for (std::size_t row = 0; row < count; ++row)
    {
        const Poco::Timestamp lastAccessed(records.value(columns.lastAccessed, row).convert<Poco::Int64>());
        // A NULL build output becomes an empty string instead of being converted.
        const Poco::Dynamic::Var& output = records.value(columns.buildOutput, row);
        auto entry = std::make_shared<CacheEntry>(
            records.value(columns.buildEnvHash, row).convert<std::string>(),
            records.value(columns.fileHash, row).convert<std::string>(),
            records.value(columns.agentUuid, row).convert<std::string>(),
            records.value(columns.originatingFileName, row).convert<std::string>(), lastAccessed,
            records.value(columns.fileSizeBytes, row).convert<Poco::UInt64>(),
            output.isEmpty() ? std::string() : output.convert<std::string>());
        std::string key = entry->getKey();
        // A row whose hashes are invalid gives an empty key. It is logged and skipped but left in
        // the table.
        if (key.empty())
        {
            QUARN_LOG_ERROR(CacheText::kLogBadHashes, entry->getClExeArgsHash(), entry->getPreProcFileHash());
            continue;
        }
        // lastPurged ends at the earliest access time among the rows, or keeps its value if that
        // is already lower.
        if (lastAccessed.epochMicroseconds() < lastPurged.load())
            lastPurged.store(lastAccessed.epochMicroseconds());
        // On an agent, a row whose store file is gone never enters memory. It is collected for
        // deletion instead.
        if (isAgent() && !Poco::File(storeFilePath(key, false)).exists())
        {
            QUARN_LOG_WARNING(CacheText::kLogMissingStoreFile, key, entry->getAgentUuid(),
                              storeFilePath(key, false));
            missing.push_back({entry->getPreProcFileHash(), entry->getClExeArgsHash(), entry->getAgentUuid(),
                               lastAccessed, entry->getFileSizeBytes()});
            continue;
        }
        const Poco::UInt64 size = entry->getFileSizeBytes();
        {
            RankedRWLock::WriteGuard guard(entriesLock);
            entries.emplace(std::move(key), std::move(entry));
        }
        totalBytes.fetch_add(size);
    }
    // All such rows are deleted in one transaction after the loop. A locked database leaves them
    // in the table, and inTransaction logs the lock.
    if (!missing.empty())
        inTransaction(session, [&] { deleteEntrysFromDatabase(session, missing); });
    QUARN_LOG_INFO(CacheText::kLogLoaded, static_cast<unsigned>(count - missing.size()),
                   CacheLog::megabytes(totalBytes.load()), CacheLog::seconds(stopwatch));
}
} // namespace Quarn::Utils
