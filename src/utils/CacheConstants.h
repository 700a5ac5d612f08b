/*
 * Defines, as inline constexpr values that every translation unit including it shares as one
 * definition, the text the cache hands to JSON, SQLite and its log. The SQL statements name their
 * parameters with Poco's colon placeholders (:agent_uuid, :last_accessed), which the caller binds.
 * The purge selects also carry a %u in their LIMIT, which must be formatted with a count before
 * the statement runs. The log lines are format strings whose fields must match their arguments in
 * order and type: %u for unsigned counts, %Lu for 64-bit byte and megabyte figures, and %0.3f for
 * seconds. Each column name appears again in the CREATE statement, the indexes and the queries, so
 * renaming one means changing all of them.
 */
#pragma once

// The fixed texts of the compilation cache: JSON keys, SQL statements, names and
// log lines. Defined once here and used by the cache's sources.

namespace Quarn::Utils::CacheText
{
// JSON keys of a cache entry, in write order.
inline constexpr const char* kClExeArgsHash = "cl_exe_args_hash";
// Only the two hash keys are named differently from the columns that hold them (file_hash,
// build_env_hash); the other five keys spell the same text as their columns.
inline constexpr const char* kPreProcFileHash = "pre_proc_file_hash";
inline constexpr const char* kAgentUuid = "agent_uuid";
inline constexpr const char* kOriginatingFileName = "originating_file_name";
inline constexpr const char* kLastAccessed = "last_accessed";
inline constexpr const char* kFileSizeBytes = "file_size_bytes";
inline constexpr const char* kBuildOutput = "build_output";

// JSON keys of a cache operation, in write order ("last_accessed" and
// "agent_uuid" as above).
inline constexpr const char* kCacheOperationId = "cache_operation_id";
// These three fields carry a test-data request: the folder to write in, the number of entries and
// the size of each file, the last two subject to the caps below.
inline constexpr const char* kTestDataWorkTempPath = "test_data_work_temp_path";
inline constexpr const char* kTestDataEntriesCount = "test_data_entries_count";
inline constexpr const char* kTestDataFileSize = "test_data_file_size";

// Names of cache operations by id.
inline constexpr const char* kOperationNone = "none";
inline constexpr const char* kOperationPurgeOld = "Purge oldest entries from Cache for Agent";
inline constexpr const char* kOperationPurgeAgent = "Purge Cache for Agent";
inline constexpr const char* kOperationPurgeToMaxSize = "Purge Cache for Agent to meet max disk space";
inline constexpr const char* kOperationPurgeCluster = "Purge Cache for Cluster";
inline constexpr const char* kOperationTestData = "Create Cache Test Data for Agent";
inline constexpr const char* kOperationUnknown = "unknown cacheOperationID";

// kOperationInProgress is the message of the CacheOperationException that cacheOperation throws
// while the CacheOperation thread is still running an earlier operation.
inline constexpr const char* kCacheOperationExceptionName = "CacheOperationException";
inline constexpr const char* kOperationInProgress = "CacheOperation is already in progress";
inline constexpr const char* kOperationThreadName = "CacheOperation";

// Program names that give the cache its role.
inline constexpr const char* kAgentName = "quarn-agent";
inline constexpr const char* kSchedulerName = "quarn-scheduler";

// The store and the database file.
inline constexpr const char* kFilesDirectory = "files";
inline constexpr const char* kObjectExtension = "obj";
inline constexpr const char* kDatabaseSuffix = "-cache";
inline constexpr const char* kDatabaseExtension = "db";
inline constexpr const char* kWorkTempDirectory = "work-temp";
// The largest object file the store takes.
inline constexpr unsigned long long kMaxObjectFileBytes = 4ULL * 1024 * 1024 * 1024;

// Configuration keys of the test-data caps, with their defaults.
inline constexpr const char* kTestDataMaxEntriesKey = "cache.test_data_max_entries";
// With both defaults one request may still ask for 100000 files of 16777216 bytes (16 MiB) each,
// about 1.5 TiB, so it is the stop on low free space (kLogTestDataNoSpace) that ends such a run
// early.
inline constexpr unsigned kTestDataMaxEntriesDefault = 100000;
inline constexpr const char* kTestDataMaxFileSizeKey = "cache.test_data_max_file_size_bytes";
inline constexpr unsigned kTestDataMaxFileSizeDefault = 16777216;

// Columns of the cache table.
inline constexpr const char* kColFileHash = "file_hash";
// These names must match the CREATE TABLE text below; checkDatabaseReadable treats a missing
// column as an unreadable index and reports it through kLogIndexMissingColumn.
inline constexpr const char* kColBuildEnvHash = "build_env_hash";
inline constexpr const char* kColAgentUuid = "agent_uuid";
inline constexpr const char* kColOriginatingFileName = "originating_file_name";
inline constexpr const char* kColLastAccessed = "last_accessed";
inline constexpr const char* kColFileSizeBytes = "file_size_bytes";
inline constexpr const char* kColBuildOutput = "build_output";
inline constexpr const char* kColMajor = "major";
inline constexpr const char* kColMinor = "minor";

// SQL statements, executed as written.
inline constexpr const char* kSqlCreateVersion =
    "CREATE TABLE IF NOT EXISTS version (major INTEGER NOT NULL DEFAULT 0, minor INTEGER NOT NULL DEFAULT 0)";
inline constexpr const char* kSqlSelectVersion = "SELECT * FROM version";
// SQLite does not enforce VARCHAR lengths, so 40 and 30 do not limit the stored text; build_output
// is the only nullable column.
inline constexpr const char* kSqlCreateCache =
    "CREATE TABLE IF NOT EXISTS cache (file_hash VARCHAR(40) NOT NULL, build_env_hash VARCHAR(40) NOT NULL, "
    "agent_uuid VARCHAR(30) NOT NULL, originating_file_name TEXT NOT NULL, last_accessed INTEGER NOT NULL, "
    "file_size_bytes INTEGER NOT NULL, build_output TEXT NULL)";
// This unique index makes kSqlInsertEntry's OR REPLACE overwrite the row of an existing
// (file_hash, build_env_hash, agent_uuid) triple instead of adding a second row for it.
inline constexpr const char* kSqlCreateUniqueIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS cache_hash_agent_uuid_idx ON cache (file_hash, build_env_hash, "
    "agent_uuid)";
// It leads with agent_uuid, so it can serve the per-agent select and delete statements, and its
// second column matches the last_accessed order that kSqlSelectAgentOld asks for.
inline constexpr const char* kSqlCreateAgentIndex =
    "CREATE INDEX IF NOT EXISTS cache_agent_uuid_last_accessed_idx ON cache (agent_uuid, last_accessed)";
inline constexpr const char* kSqlInsertVersion = "INSERT INTO version(major, minor) VALUES(:major, :minor)";
// kSqlCreateCache already includes build_output, so this ALTER only has work to do on a table
// created without that column; on a current table SQLite rejects it as a duplicate column.
inline constexpr const char* kSqlUpgradeAddBuildOutput =
    "alter table cache add column build_output TEXT NULL;";
// With no WHERE clause it rewrites every row of the version table, so the table reads as one
// version only while it keeps the single row that kSqlInsertVersion writes.
inline constexpr const char* kSqlSetVersion = "update version set major = :major, minor = :minor";
// OR REPLACE deletes the conflicting row and inserts the new one, so every column, not only
// last_accessed, takes the bound values.
inline constexpr const char* kSqlInsertEntry =
    "INSERT OR REPLACE INTO cache(file_hash, build_env_hash, agent_uuid, originating_file_name, "
    "last_accessed, "
    "file_size_bytes, build_output) VALUES(:file_hash, :build_env_hash, :agent_uuid, :originating_file_name, "
    ":last_accessed, :file_size_bytes, :build_output)";
// Only last_accessed changes; when no row has the key, the UPDATE affects nothing and raises no
// error.
inline constexpr const char* kSqlUpdateEntry =
    "UPDATE cache set last_accessed = :last_accessed where file_hash = :file_hash and build_env_hash = "
    ":build_env_hash and agent_uuid = :agent_uuid";
inline constexpr const char* kSqlDeleteEntry =
    "DELETE FROM cache where file_hash = :file_hash and build_env_hash = :build_env_hash and agent_uuid = "
    ":agent_uuid";
inline constexpr const char* kSqlDeleteAgentEntries = "DELETE FROM cache where agent_uuid = :agent_uuid";
// Ordering by the three key columns puts the rows that different agents hold for the same key next
// to each other.
inline constexpr const char* kSqlSelectAll =
    "SELECT * FROM cache ORDER by file_hash ASC, build_env_hash ASC, agent_uuid ASC";
// Oldest first across all agents, so purging to the maximum size removes the least recently used
// entries before newer ones, one LIMIT-sized batch per query.
inline constexpr const char* kSqlSelectOldest = "SELECT * FROM cache ORDER by last_accessed ASC LIMIT %u";
inline constexpr const char* kSqlSelectAgent = "SELECT * FROM cache WHERE agent_uuid = :agent_uuid ORDER by "
                                               "file_hash ASC, build_env_hash ASC, agent_uuid ASC "
                                               "LIMIT %u";
// The comparison is strict: a row whose last_accessed equals the cut-off time is kept.
inline constexpr const char* kSqlSelectAgentOld = "SELECT * FROM cache WHERE agent_uuid = :agent_uuid and "
                                                  "last_accessed < :last_accessed ORDER by last_accessed "
                                                  "ASC LIMIT %u";

// Log lines.
inline constexpr const char* kLogDatabaseLocked =
    "Failed to open a session to Cache database at '%s'. Database is locked";
inline constexpr const char* kLogDatabaseVersion =
    "Cache database version is %d.%d. Max Size of FileStore is %Lu MBytes";
inline constexpr const char* kLogUpgrading =
    "Cache database version is %d.%d. Upgrading database to version %d.%d";
inline constexpr const char* kLogUpgradeStep = "Cache database upgrading from version %d.%d to %d.%d";
inline constexpr const char* kLogUpgradeStepDone =
    "Cache database upgrade complete (from version %d.%d to %d.%d)";
inline constexpr const char* kLogUpgradeFinished = "Cache database upgrade finished";
inline constexpr const char* kLogUnknownVersion =
    "Cache database version %d.%d cannot be upgraded to version %d.%d. Cache is disabled";
inline constexpr const char* kLogLoading = "Loading %u entries from Cache...";
inline constexpr const char* kLogLoaded = "Loaded %u entries (%Lu MBytes) from Cache. Took %0.3f secs";
inline constexpr const char* kLogFreeSpace = "Free disk space is %Lu MBytes. Took %0.3f secs";
inline constexpr const char* kLogFreeSpaceLow =
    "Warning: Free disk space is low (%Lu MBytes). Adding new files to Cache is temporarily disabled";
inline constexpr const char* kLogFreeSpaceFailed =
    "Call to GetDiskFreeSpaceExA() failed with exit code %d : %s";
inline constexpr const char* kLogAddUpdateProgress =
    "Cache add/update entries : in-progress. Processed %u entries. Took %0.3f secs";
inline constexpr const char* kLogAddUpdateFinished =
    "Cache add/update entries : finished. Processed %u entries. Took %0.3f secs";
// The text whose digest is a key's command half: "<name>|<VS version>|<architecture>|
// <VC tools>|<SDK>|<compiler identity>|<arguments>", and after it, for a compile
// with debug information, which names the build's folder and the source:
// "|<working directory>|<source>".
inline constexpr const char* kKeyTextFormat = "%s|%s|%s|%s|%s|%s|%s";
// This part is appended only for a compile with debug information, so in that case the same
// arguments built in another folder or from another source give a different key.
inline constexpr const char* kKeyTextDebugNamesFormat = "|%s|%s";
inline constexpr const char* kLogBadKey = "Cache: refusing malformed cache key '%s'";
inline constexpr const char* kLogBadHashes = "Cache: refusing malformed cache hashes '%s' and '%s'";
inline constexpr const char* kLogPublishFailed = "Cache: could not move '%s' into the store as '%s'";
// Logged by loadEntrys for a row whose store file is absent; the row is then deleted.
inline constexpr const char* kLogMissingStoreFile =
    "Cache: dropping the entry '%s' of agent '%s': its file '%s' is missing";
inline constexpr const char* kLogStaleStagedFile = "Cache: deleting '%s', left staged by an earlier process";
// Staged object files are temporary files beside their store file, named
// ".<store file name>.<random hex>.tmp" (see Platform::createTemporaryFileBeside).
inline constexpr const char* kStagedPrefix = ".";
// A staged file begins with '.' and ends with '.tmp', while a store object ends with '.obj', so a
// scan for leftovers cannot mistake a published object for a staged one; for store file 'k.obj' a
// staged copy looks like '.k.obj.<hex>.tmp'.
inline constexpr const char* kStagedSuffix = ".tmp";
// The digest file beside each store file, and the text form of a digest.
inline constexpr const char* kDigestExtension = "crc";
// A digest's text form is this prefix followed by its value.
inline constexpr const char* kDigestPrefix = "crc32:";
inline constexpr const char* kLogDamagedObject =
    "Cache: the object of '%s' is damaged (%s); removing the entry";
inline constexpr const char* kDamageMissing = "its file is missing";
// These damage texts fill the %s of kLogDamagedObject; in each pair of %Lu fields the measured or
// digest size comes first and the index's size second.
inline constexpr const char* kDamageSize = "its size %Lu differs from the recorded %Lu bytes";
inline constexpr const char* kDamageNoDigest = "its digest is missing or unreadable";
inline constexpr const char* kDamageDigestSize = "its digest records %Lu bytes, the index %Lu";
inline constexpr const char* kDamageContent = "its content does not match its digest";
// A digest file whose object file is gone is deleted, since no entry remains to be checked against
// it.
inline constexpr const char* kLogOrphanDigest = "Cache: deleting '%s', a digest without its object";
// Healing an index that cannot be read.
inline constexpr const char* kLogIndexUnreadable =
    "Cache: the index '%s' cannot be read (%s); moved it to '%s' and creating a new one";
// Logged by healRemovedIndex when the index file has vanished while the program runs; unlike
// kLogIndexUnreadable, nothing is moved aside, because no file is left to move.
inline constexpr const char* kLogIndexRemoved =
    "Cache: the index '%s' has been removed; creating a new one and caching on";
inline constexpr const char* kLogIndexMoveFailed =
    "Cache: could not move the unreadable index '%s' aside (%s)";
inline constexpr const char* kLogIndexRebuilt =
    "Cache: indexed the store again: kept %u entries, removed %u files that failed their check";
// The moved-aside index keeps its own name with '.damaged-' and a time stamp appended; the time
// format gives YYYYMMDD-HHMMSS, 15 characters whose text order is their time order.
inline constexpr const char* kIndexAsideFormat = "%s.damaged-%s";
inline constexpr const char* kIndexAsideTimeFormat = "%Y%m%d-%H%M%S";
inline constexpr const char* kLogIndexMissingColumn = "the cache table has no column '%s'";
inline constexpr const char* kLogIndexCheckFailed = "the integrity check reports '%s'";
// With the argument 1, SQLite's quick_check reports at most one problem and returns the single row
// 'ok' (kIntegrityOk) when it finds none; any other text becomes the reason in
// kLogIndexCheckFailed.
inline constexpr const char* kSqlQuickCheck = "PRAGMA quick_check(1)";
inline constexpr const char* kIntegrityOk = "ok";
// A select with LIMIT 0 returns no rows, so a batch size of zero would leave a purge with nothing
// to delete; 1 is used instead.
inline constexpr const char* kLogBatchSizeZero = "Cache purge batch size 0 is not usable; using 1";
inline constexpr const char* kLogContains = "Cache contains %u entries (%Lu Mbytes)";

inline constexpr const char* kLogPurgeToMaxStart =
    "Purging old entries from Cache to satisfy max Cache File Size (%Lu Mbytes)...";
inline constexpr const char* kLogPurgeToMaxBatch =
    "Purged %u entries (%Lu Mbytes) from Cache. Took %0.3f secs";
// Its first %Lu is the size limit in megabytes, the second the number of deleted entries and the
// third their megabytes; kLogPurgeAllFinished gives its count as %u, so the two lines take count
// arguments of different widths.
inline constexpr const char* kLogPurgeToMaxFinished =
    "Finished Cache Purge to satisfy max Cache File Size (%Lu Mbytes). Total of %Lu entries deleted (%Lu "
    "Mbytes). "
    "Took %0.3f secs";
inline constexpr const char* kLogPurgeAllStart = "Purging ALL entries from Cache for Agent '%s'...";
inline constexpr const char* kLogPurgeAllFastFinished =
    "Finished purge of ALL entries from Cache for agent '%s'. Total of %Lu entries (%Lu Mbytes). Took %0.3f "
    "secs";
inline constexpr const char* kLogPurgeAgentBatch =
    "Purged %u entries (%Lu Mbytes) from Cache for agent '%s'. Took %0.3f secs";
inline constexpr const char* kLogPurgeAllFinished = "Finished purge of ALL entries from Cache for agent "
                                                    "'%s'. Total of %u entries (%Lu Mbytes). Took %0.3f secs";
inline constexpr const char* kLogPurgeOldStart = "Purging old entries from Cache for Agent '%s'...";
inline constexpr const char* kLogPurgeOldFinished = "Finished purge of old entries from Cache for agent "
                                                    "'%s'. Total of %u entries (%Lu Mbytes). Took %0.3f secs";
// Logged when a stop request ends a purge between batches; rows deleted before the stop stay
// deleted.
inline constexpr const char* kLogPurgeStopped = "Cache operation stopped before it was complete";

inline constexpr const char* kLogTestDataStart = "Cache test data : starting. Creating %u entries ...";
inline constexpr const char* kLogTestDataProgress =
    "Cache test data : in-progress. Created %u entries. Took %0.3f secs";
inline constexpr const char* kLogTestDataFinished =
    "Cache test data : finished. Created %u entries. Took %0.3f secs";
// Its three fields are the requested path, the work-temp directory it must lie below, and the
// directory used in its place.
inline constexpr const char* kLogTestDataPathRefused =
    "Cache test data : work path '%s' is not below '%s'; using '%s' instead";
// The request's entry count and file size come first, then the values actually used.
inline constexpr const char* kLogTestDataCapped =
    "Cache test data : request for %u entries of %u bytes capped to %u entries of %u bytes";
inline constexpr const char* kLogTestDataFileFailed = "Cache test data : could not write test file '%s'";
inline constexpr const char* kLogTestDataNoSpace = "Cache test data : stopped, free disk space is low";
// %010u pads to ten digits, enough for any 32-bit value (4294967295 has ten), so index 42 gives
// 'build-env-hash-0000000042', and names of equal length sort in numeric order.
inline constexpr const char* kTestDataCommandFormat = "build-env-hash-%010u";
inline constexpr const char* kTestDataNameFormat = "test-file-%010u";
inline constexpr const char* kTestDataFileFormat = "cache-test-data-file-%010u";

inline constexpr const char* kLogThreadStarted = "CacheOperation Thread started";
inline constexpr const char* kLogThreadFinished = "CacheOperation Thread finished";
inline constexpr const char* kThreadErrorPrefix = "CacheOperation Thread exited with error";

// Error prefixes of the public operations; the three error forms add
// " : %s", " : '%s'" or nothing.
inline constexpr const char* kErrInitialize = "Cache::initialize() exited with error";
inline constexpr const char* kErrAddEntry = "Cache::addEntry() exited with error";
inline constexpr const char* kErrAddFile = "Cache::addFile() exited with error";
inline constexpr const char* kErrGetEntry = "Cache::getEntry() exited with error";
inline constexpr const char* kErrGetEntrys = "Cache::getEntrys() exited with error";
inline constexpr const char* kErrUpdateOrAddEntrys = "Cache::updateOrAddEntrys() exited with error";
inline constexpr const char* kErrUpdateOrAddEntry = "Cache::updateOrAddEntry() exited with error";
inline constexpr const char* kErrUpdateEntry = "Cache::updateEntry() exited with error";
inline constexpr const char* kErrHashString = "Cache::createHashForString() exited with error";
inline constexpr const char* kErrHashFile = "Cache::createHashForFile() exited with error";
inline constexpr const char* kErrCheckObject = "Cache::checkObject() exited with error";
inline constexpr const char* kErrCacheOperation = "Cache::cacheOperation() exited with error";
} // namespace Quarn::Utils::CacheText
