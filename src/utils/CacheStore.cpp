// Adding and updating entries: object files are staged beside their place in the
// store, rows are committed, then the files move into place and memory follows.

#include "platform/FileSystem.h"
#include "utils/Cache.h"
#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"
#include "utils/CacheObjectDigest.h"
#include "utils/File.h"
#include "utils/Logging.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

#include <cerrno>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
// True for the name of an object file staged beside its store file.
bool isStagedFileName(const std::string& name)
{
    // The name must be strictly longer than prefix and suffix together, so a name made only of the
    // two, or one where they would overlap, is not taken as staged.
    const std::string prefix = CacheText::kStagedPrefix;
    const std::string suffix = CacheText::kStagedSuffix;
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Writes the text into a new temporary file beside `target`; false (nothing
// left behind) when it cannot.
bool writeTemporaryBeside(const std::string& target, const std::string& text, std::string& temporary)
{
    // A negative descriptor means nothing was created, so there is nothing to remove before
    // returning false.
    const int fd = Platform::createTemporaryFileBeside(target, 0666, temporary);
    if (fd < 0)
        return false;
    // A single write is made and a short write counts as failure; it is not retried.
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The descriptor is closed even after a failed write so it never leaks, and a failing close
    // also fails the whole write.
    written = ::close(fd) == 0 && written;
    if (!written)
    {
        // The partial file is removed and the name cleared, so callers that test the name for
        // emptiness see nothing staged.
        deleteFile(temporary);
        temporary.clear();
    }
    return written;
}

// True for a digest file whose object file is missing (a crash between the
// move of the digest and the move of the object, or an object removed by hand).
bool isOrphanDigest(const Poco::Path& path)
{
    // Only digest files can be orphans; every other file, staged or not, yields false here.
    if (path.getExtension() != CacheText::kDigestExtension)
        return false;
    // The matching object path is the digest path with the object extension put in place of the
    // digest one.
    Poco::Path object(path);
    object.setExtension(CacheText::kObjectExtension);
    return !Poco::File(object).exists();
}
} // namespace

// ---- Store paths and files -------------------------------------------------

std::string Cache::getFilePath(const CacheEntry& entry)
{
    // Resolves through the key, so the directories are created as a side effect.
    return getFilePath(entry.getKey());
}

std::string Cache::getFilePath(const std::string& key)
{
    // Always asks for the directories to be made, so even a lookup leaves the two levels on disk.
    return storeFilePath(key, true);
}

std::string Cache::storeFilePath(const std::string& key, bool create)
{
    // A rejected key yields an empty path; stageObjectFile and the other callers treat empty as
    // failure.
    if (!isValidCacheKey(key))
    {
        QUARN_LOG_ERROR(CacheText::kLogBadKey, key);
        return std::string();
    }
    Poco::Path path(filesDirectoryPath);
    path.makeDirectory();
    // The store splits on two prefixes of the key, the first three and then the first six
    // characters: a key "abcdef42" lands at <files>/abc/abcdef/abcdef42 with the object extension.
    path.pushDirectory(key.substr(0, 3));
    path.pushDirectory(key.substr(0, 6));
    if (create)
    {
        // The helper returns its error code rather than setting errno, so errno is set here to let
        // Poco raise the exception that matches it.
        const int error = Platform::createSharedDirectories(path.toString(), Platform::kCacheDirectoryMode);
        if (error != 0)
        {
            errno = error;
            Poco::File::handleLastError(path.toString());
        }
    }
    // The file itself is named after the whole key.
    path.setFileName(key);
    path.setExtension(CacheText::kObjectExtension);
    return path.toString();
}

bool Cache::stageObjectFile(const std::string& objectFile, const std::string& key, PendingEntry& pending)
{
    // An empty path means the key was rejected; nothing has been copied yet.
    pending.storeFile = getFilePath(key);
    if (pending.storeFile.empty())
        return false;
    // The object may have lain where another account could reach it: it is read
    // only as the regular file it is, bounded, with no link followed and
    // without waiting on a FIFO.
    if (!copyRegularFileToTemporaryFile(objectFile, pending.storeFile, CacheText::kMaxObjectFileBytes,
                                        pending.stagedFile))
    {
        // The name is cleared so later cleanup never acts on a copy that was not made.
        pending.stagedFile.clear();
        return false;
    }
    if (!stageDigest(pending))
    {
        // Without a digest the staged copy would be an object without its digest, so it is removed
        // and pending is left holding no staged files.
        deleteFile(pending.stagedFile);
        pending.stagedFile.clear();
        return false;
    }
    return true;
}

// The digest is taken of the staged copy, the bytes that will be served.
bool Cache::stageDigest(PendingEntry& pending)
{
    // The digest also supplies the size, which becomes stagedSize and then the entry's recorded
    // size.
    CacheObjectDigest digest;
    if (!CacheObjectDigest::ofFile(pending.stagedFile, digest))
        return false;
    pending.stagedSize = digest.getSize();
    // The digest path is derived from the final object path, so it sits beside the object in the
    // same directory.
    pending.digestFile = CacheObjectDigest::digestFilePath(pending.storeFile);
    // The digest is written to a temporary file beside its final place, so publishStaged only has
    // to rename within one directory.
    if (writeTemporaryBeside(pending.digestFile, digest.fileContent(), pending.stagedDigest))
        return true;
    QUARN_LOG_ERROR(CacheText::kLogPublishFailed, pending.digestFile, pending.digestFile);
    return false;
}

// The digest goes first: a crash between the two moves leaves a digest without
// its object (or beside an older object it does not match), which is never
// served and is cleaned at the next start, but never an object without its digest.
void Cache::publishStaged(PendingEntry& pending)
{
    try
    {
        // Each temporary name is cleared straight after its own rename, so the catch can tell
        // which of the two moves failed.
        Poco::File(pending.stagedDigest).renameTo(pending.digestFile);
        pending.stagedDigest.clear();
        Poco::File(pending.stagedFile).renameTo(pending.storeFile);
        pending.stagedFile.clear();
    }
    catch (...)
    {
        // If the staged digest is still named, the first rename failed and only the temporary is
        // removed; otherwise the digest was already moved and the published one is removed.
        if (!pending.stagedDigest.empty())
            deleteFile(pending.stagedDigest);
        else
            deleteFile(pending.digestFile);
        deleteFile(pending.stagedFile);
        pending.stagedDigest.clear();
        pending.stagedFile.clear();
        // The exception goes on to the caller with both staged names cleared; commitEntries
        // catches Poco exceptions from here.
        throw;
    }
}

// Walks the tree depth first with an explicit stack of directories, handing each plain file to
// visit; the order of visits is not defined.
void Cache::forEachStoreFile(const std::function<void(const Poco::Path&)>& visit) const
{
    // Links are never followed: the store holds plain files and directories.
    std::vector<std::string> directories{filesDirectoryPath};
    while (!directories.empty())
    {
        const std::string directory = directories.back();
        directories.pop_back();
        for (Poco::DirectoryIterator it(directory), end; it != end; ++it)
        {
            // The link test comes first because the directory test would follow a link to a
            // directory and descend into it.
            if (it->isLink())
                continue;
            if (it->isDirectory())
                directories.push_back(it.path().toString());
            else
                visit(it.path());
        }
    }
}

// Staged names are tested first, so a staged file is removed as stale and never judged as an
// orphan digest.
void Cache::removeStaleStagedFiles()
{
    forEachStoreFile(
        [](const Poco::Path& path)
        {
            if (isStagedFileName(path.getFileName()))
            {
                QUARN_LOG_WARNING(CacheText::kLogStaleStagedFile, path.toString());
                deleteFile(path.toString());
            }
            else if (isOrphanDigest(path))
            {
                QUARN_LOG_WARNING(CacheText::kLogOrphanDigest, path.toString());
                deleteFile(path.toString());
            }
        });
}

// Both names are cleared after removal, so calling this again, or after publishStaged has run,
// touches no file.
void Cache::discardStaged(std::vector<PendingEntry>& pending)
{
    for (auto& item : pending)
    {
        if (!item.stagedFile.empty())
            deleteFile(item.stagedFile);
        if (!item.stagedDigest.empty())
            deleteFile(item.stagedDigest);
        item.stagedFile.clear();
        item.stagedDigest.clear();
    }
}

// Stages and publishes the object file without writing any row or in-memory entry.
bool Cache::addFile(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                    const std::string& objectFile, const std::string& /*agentUuid*/)
{
    // The flag is set only after publishStaged returns, so every early return or throw reports
    // false.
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
                              QUARN_LOG_ERROR(CacheText::kLogBadHashes, clExeArgsHash, preProcFileHash);
                              return;
                          }
                          // The write mutex is held from staging through publishing, so two adds
                          // for the same key cannot interleave their renames.
                          RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
                          PendingEntry pending;
                          if (!stageObjectFile(objectFile, key, pending))
                              return;
                          publishStaged(pending);
                          added = true;
                      });
    return added;
}

// ---- Checking objects before they are served ---------------------------------

void Cache::setAgentUuid(const std::string& uuid)
{
    // Agent mode makes the damage checks and new-entry tracking below take effect.
    ownAgentUuid = uuid;
}

// Returns an empty string for a sound object, otherwise a description of the first fault found.
// With written set, the size and content come from the digest of the copied bytes and file is not
// read.
std::string Cache::damageOf(const CacheEntry& entry, const std::string& file,
                            const CacheObjectDigest* written)
{
    Poco::UInt64 size = 0;
    if (written)
        size = written->getSize();
    else
    {
        try
        {
            Poco::File object(file);
            if (!object.exists() || !object.isFile())
                return CacheText::kDamageMissing;
            size = object.getSize();
        }
        catch (const Poco::Exception&)
        {
            return CacheText::kDamageMissing;
        }
    }
    // A recorded size of 100 against 90 bytes on disk yields the size message formatted with 90
    // and 100.
    const Poco::UInt64 recorded = entry.getFileSizeBytes();
    if (size != recorded)
        return Poco::format(std::string(CacheText::kDamageSize), size, recorded);
    CacheObjectDigest digest;
    // storeFilePath is asked not to create directories, so checking never adds any; the digest is
    // always read from the store even when a copy is being checked.
    if (!CacheObjectDigest::readFile(CacheObjectDigest::digestFilePath(storeFilePath(entry.getKey(), false)),
                                     digest))
        return CacheText::kDamageNoDigest;
    if (digest.getSize() != recorded)
        return Poco::format(std::string(CacheText::kDamageDigestSize), digest.getSize(), recorded);
    // A copy is compared digest to digest; a stored file is hashed again and matched against its
    // digest.
    if (written ? *written != digest : !digest.matchesFile(file))
        return CacheText::kDamageContent;
    return std::string();
}

bool Cache::checkObject(const CacheEntryPtr& entry, const std::string& file)
{
    // Null entries and caches that are not agents pass without any check.
    if (!entry || !isAgent())
        return true;
    return keepUnlessDamaged(*entry, damageOf(*entry, file));
}

bool Cache::checkCopiedObject(const CacheEntryPtr& entry, const CacheObjectDigest& written)
{
    if (!entry || !isAgent())
        return true;
    return keepUnlessDamaged(*entry, damageOf(*entry, std::string(), &written));
}

// Returns true only for an empty damage string; a damaged entry is logged, dropped and reported as
// false.
bool Cache::keepUnlessDamaged(const CacheEntry& entry, const std::string& damage)
{
    if (damage.empty())
        return true;
    QUARN_LOG_WARNING(CacheText::kLogDamagedObject, entry.getKey(), damage);
    CacheLog::guarded(
        CacheText::kErrCheckObject,
        [&]
        {
            // deleteEntry is tried first; only when it returns false is removeEntry used for the
            // same three identifiers.
            if (!deleteEntry(entry.getClExeArgsHash(), entry.getPreProcFileHash(), entry.getAgentUuid()))
                removeEntry(entry.getClExeArgsHash(), entry.getPreProcFileHash(), entry.getAgentUuid());
        });
    return false;
}

bool Cache::checkStoredObject(const CacheEntryPtr& entry)
{
    // A null entry counts as sound; otherwise the store copy is checked without creating
    // directories.
    return !entry || checkObject(entry, storeFilePath(entry->getKey(), false));
}

// ---- Adding entries ----------------------------------------------------------

bool Cache::commitEntries(Poco::Data::Session& session, std::vector<PendingEntry>& pending, bool newEntry)
{
    // The mutex is recursive, so addEntry can hold it already while staging and then call here.
    RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
    bool committed = false;
    try
    {
        // Every row in the batch goes into one transaction, so either all are inserted or none.
        committed = inTransaction(session,
                                  [&]
                                  {
                                      std::vector<CacheEntryPtr> batch;
                                      for (const auto& item : pending)
                                          batch.push_back(item.entry);
                                      insertEntrysIntoDatabase(session, batch);
                                  });
    }
    catch (...)
    {
        // On a throw the staged files are removed before the exception goes on, so nothing is left
        // beside the store.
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
    // Items with no staged file, such as those from addEntry with an entry only, have a row but no
    // file to move.
    for (auto& item : pending)
    {
        if (item.stagedFile.empty())
            continue;
        // publishStaged clears stagedFile, so its name is kept here for the log line.
        const std::string stagedFile = item.stagedFile;
        try
        {
            publishStaged(item);
        }
        catch (const Poco::Exception&)
        {
            QUARN_LOG_ERROR(CacheText::kLogPublishFailed, stagedFile, item.storeFile);
            // The row is keyed by the preprocessed-file hash, the compiler-arguments hash and the
            // agent, matching the entry whose file could not be moved.
            Row row;
            row.fileHash = item.entry->getPreProcFileHash();
            row.buildEnvHash = item.entry->getClExeArgsHash();
            row.agentUuid = item.entry->getAgentUuid();
            unpublished.push_back(row);
            // A reset entry is skipped by the loop below, so it never reaches memory.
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
        // taken is true only when the given pointer became the held entry; when an existing entry
        // absorbed the values it is false and item.entry now points at the existing one.
        CacheEntryPtr held = putEntry(item.entry, newEntry);
        item.taken = held == item.entry;
        item.entry = held;
    }
    // True once the rows are committed, even if some files could not be moved.
    return true;
}

CacheEntryPtr Cache::putEntry(const CacheEntryPtr& entry, bool newEntry)
{
    CacheEntryPtr held;
    {
        // The entries map and totalBytes change only under this write lock.
        RankedRWLock::WriteGuard guard(entriesLock);
        const std::string key = entry->getKey();
        CacheEntryPtr existing = findCacheEntry(entries, key, entry->getAgentKey());
        const Poco::UInt64 size = entry->getFileSizeBytes();
        if (!existing)
        {
            entries.emplace(key, entry);
            // A new entry adds its whole size to the running total.
            totalBytes.fetch_add(size);
            held = entry;
        }
        else
        {
            // When the same pointer is put again nothing changes; otherwise the new values are
            // copied onto the existing entry so holders of that pointer see them.
            if (existing != entry)
            {
                const Poco::UInt64 oldSize = existing->getFileSizeBytes();
                existing->setFileSizeBytes(size);
                existing->setBuildOutput(entry->getBuildOutput());
                existing->setOriginatingFileName(entry->getOriginatingFileName());
                existing->setLastAccessed(entry->getLastAccessed());
                // The sizes are unsigned, so the difference is taken in the direction that cannot
                // wrap: an entry going from 500 to 300 bytes subtracts 200.
                if (size >= oldSize)
                    totalBytes.fetch_add(size - oldSize);
                else
                    subtractFromTotalBytes(oldSize - size);
            }
            held = existing;
        }
    }
    // The new-entry record is made after the entries lock is released, under its own lock.
    if (newEntry)
        noteNewEntry(held);
    return held;
}

void Cache::noteNewEntry(const CacheEntryPtr& entry)
{
    // Only agents track new entries; on other caches this does nothing.
    if (!isAgent())
        return;
    RankedRWLock::WriteGuard guard(newEntriesLock);
    insertCacheEntry(newEntries, entry);
}

// The checks of every add: valid hashes (a malformed one is logged), room on the
// disk and a session. Null when nothing is to be added.
std::unique_ptr<Poco::Data::Session> Cache::sessionForAdding(const std::string& clExeArgsHash,
                                                             const std::string& preProcFileHash)
{
    // An empty key means one of the hashes is malformed; it is logged here so each add path does
    // not have to.
    if (makeCacheKey(clExeArgsHash, preProcFileHash).empty())
    {
        QUARN_LOG_ERROR(CacheText::kLogBadHashes, clExeArgsHash, preProcFileHash);
        return nullptr;
    }
    // When there is no room on the disk nothing is added and nothing is logged here.
    if (!canAddFiles())
        return nullptr;
    return openSession();
}

bool Cache::addEntry(const CacheEntryPtr& entry)
{
    bool taken = false;
    CacheLog::guarded(CacheText::kErrAddEntry,
                      [&]
                      {
                          if (!entry)
                              return;
                          auto session =
                              sessionForAdding(entry->getClExeArgsHash(), entry->getPreProcFileHash());
                          if (!session)
                              return;
                          // A single pending item with no staged file makes commitEntries insert
                          // the row only; newEntry false keeps it out of the new-entry record.
                          std::vector<PendingEntry> pending(1);
                          pending.front().entry = entry;
                          if (commitEntries(*session, pending, false))
                              taken = pending.front().taken;
                      });
    // True only when the given pointer itself became the held entry.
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
                          // Empty hashes or an empty file name yield a null result without any
                          // logging.
                          if (clExeArgsHash.empty() || preProcFileHash.empty() || originatingFileName.empty())
                              return;
                          auto session = sessionForAdding(clExeArgsHash, preProcFileHash);
                          if (!session)
                              return;
                          auto entry =
                              std::make_shared<CacheEntry>(clExeArgsHash, preProcFileHash, agentUuid,
                                                           originatingFileName, fileSizeBytes, buildOutput);
                          std::vector<PendingEntry> pending(1);
                          pending.front().entry = entry;
                          // The result is the held entry, which may be an existing entry updated
                          // with these values rather than the one made here.
                          if (commitEntries(*session, pending, true))
                              result = pending.front().entry;
                      });
    return result;
}

void Cache::addEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                     const std::string& originatingFileName, const std::string& objectFile,
                     const std::string& buildOutput, const std::string& agentUuid)
{
    CacheLog::guarded(
        CacheText::kErrAddEntry,
        [&]
        {
            // This overload returns early when the cache is disabled.
            if (!enabled.load() || clExeArgsHash.empty() || preProcFileHash.empty() ||
                originatingFileName.empty() || !Poco::File(objectFile).exists())
                return;
            auto session = sessionForAdding(clExeArgsHash, preProcFileHash);
            if (!session)
                return;
            // The mutex is taken before staging so the files and the commit happen as one step;
            // commitEntries locks it again, which the recursive mutex allows.
            RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
            PendingEntry pending;
            if (!stageObjectFile(objectFile, makeCacheKey(clExeArgsHash, preProcFileHash), pending))
                return;
            // The recorded size is the size of the staged copy, not anything the caller passed.
            pending.entry =
                std::make_shared<CacheEntry>(clExeArgsHash, preProcFileHash, agentUuid, originatingFileName,
                                             pending.stagedSize, buildOutput);
            // The batch holds a copy of pending with the same staged names, so commitEntries
            // cleans or publishes the same files.
            std::vector<PendingEntry> batch{pending};
            // The result is not used: a failed commit has already discarded the staged files.
            commitEntries(*session, batch, true);
        });
}

// ---- Updating entries --------------------------------------------------------

void Cache::updateEntry(const CacheEntryPtr& entry)
{
    CacheLog::guarded(CacheText::kErrUpdateEntry,
                      [&]
                      {
                          // An agent stamps the use with its own clock; other caches keep the time
                          // carried by the entry.
                          if (entry)
                              touchEntry(entry, isAgent() ? Poco::Timestamp() : entry->getLastAccessed());
                      });
}

// Writes the time to the entry's row; the entry takes it only after the commit.
void Cache::touchEntry(const CacheEntryPtr& entry, const Poco::Timestamp& time)
{
    // Without a session nothing is written and the entry keeps its old time.
    auto session = openSession();
    if (!session)
        return;
    RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
    // The entry takes the time only after the commit, so a failed transaction leaves row and entry
    // matching.
    if (!inTransaction(*session, [&] { updateEntryInDatabase(*session, *entry, time); }))
        return;
    entry->setLastAccessed(time);
    // An entry purged meanwhile is not reported as held.
    if (isAgent() && findEntry(*entry, true) == entry)
        noteNewEntry(entry);
}

void Cache::updateOrAddEntry(const CacheEntryPtr& entry)
{
    CacheLog::guarded(CacheText::kErrUpdateOrAddEntry,
                      [&]
                      {
                          if (!entry)
                              return;
                          // An unknown entry goes through addEntry; a known one has its held copy
                          // touched instead of the given object.
                          CacheEntryPtr found = getEntry(*entry);
                          if (!found)
                          {
                              addEntry(entry);
                              return;
                          }
                          // The agent marks the use with its own clock.
                          const Poco::Timestamp time =
                              isAgent() ? Poco::Timestamp() : entry->getLastAccessed();
                          // Touching has its own guard, so its failure is logged as an update
                          // error, apart from the outer lookup.
                          CacheLog::guarded(CacheText::kErrUpdateEntry, [&] { touchEntry(found, time); });
                      });
}

// Sorts the given entries into updates of held entries and inserts of new ones, committing them in
// batches of batchSize; memory changes only after each batch commits.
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

            // The write mutex is held for the whole loop, so no other write slips between batches.
            RankedRecursiveMutex::ScopedLock writeGuard(writeMutex);
            std::vector<std::pair<CacheEntryPtr, Poco::Timestamp>> updates;
            std::vector<CacheEntryPtr> inserts;
            // Updates and inserts of a batch share one transaction; the held entries take their
            // new times and the inserts enter memory only after it commits.
            auto commitBatch = [&]
            {
                const bool committed =
                    inTransaction(*session,
                                  [&]
                                  {
                                      for (const auto& update : updates)
                                          updateEntryInDatabase(*session, *update.first, update.second);
                                      insertEntrysIntoDatabase(*session, inserts);
                                  });
                // A failed batch returns false with its lists intact, and the caller then stops,
                // so later entries are not attempted.
                if (!committed)
                    return false;
                for (const auto& update : updates)
                    update.first->setLastAccessed(update.second);
                // Inserts are put with newEntry false, so they are not noted as new entries.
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
                // An empty key means malformed hashes; the entry is logged and skipped and counts
                // toward no batch.
                if (key.empty())
                {
                    QUARN_LOG_ERROR(CacheText::kLogBadHashes, entry->getClExeArgsHash(),
                                    entry->getPreProcFileHash());
                    continue;
                }
                // A held entry is updated instead of the given one, taking the agent's own clock
                // when this cache is an agent.
                if (CacheEntryPtr found = findEntry(key, entry->getAgentKey(), true))
                    updates.emplace_back(found, agent ? Poco::Timestamp() : entry->getLastAccessed());
                else
                    inserts.push_back(entry);
                ++batchCount;
                ++totalCount;
                // A batch is committed at every multiple of the batch size: with 500, after the
                // 500th, 1000th and so on counted entry.
                if (totalCount % batch == 0)
                {
                    if (!commitBatch())
                        return;
                    // Each batch's time covers both gathering and committing, and the stopwatch
                    // starts again for the next batch.
                    const double batchSeconds = CacheLog::seconds(stopwatch);
                    QUARN_LOG_DEBUG(CacheText::kLogAddUpdateProgress, batchCount, batchSeconds);
                    totalSeconds += batchSeconds;
                    stopwatch.restart();
                    batchCount = 0;
                }
            }
            // Entries left over after the last full batch are committed here, and skipped when
            // there are none.
            if (batchCount != 0)
            {
                const double batchSeconds = CacheLog::seconds(stopwatch);
                totalSeconds += batchSeconds;
                if (!commitBatch())
                    return;
                QUARN_LOG_DEBUG(CacheText::kLogAddUpdateProgress, batchCount, batchSeconds);
            }
            // Logged only when every batch committed, with the count and the summed time.
            QUARN_LOG_DEBUG(CacheText::kLogAddUpdateFinished, totalCount, totalSeconds);
        });
}
} // namespace Quarn::Utils
