/*
 * Holds one cache entry: two hashes, an agent identifier, a source file name, a last-access time,
 * a file size and build output, each guarded by the entry's own RankedRWLock. Every getter and
 * setter takes that lock, and copying takes the source's read lock while filling the target.
 * Entries convert to and from JSON objects. The free functions build keys of the form
 * "<pre-processed hash>_<command hash>", with an optional "_<agent>" suffix, and return an empty
 * text when either hash is invalid. The map helpers find, remove and collect entries in a
 * CacheEntryMap, where several entries share one key and are told apart by their agent.
 */
#include "utils/CacheEntry.h"

#include "utils/CacheConstants.h"
#include "utils/JsonTimestamps.h"
#include "utils/LockedField.h"

namespace Quarn::Utils
{
namespace
{
// One hash is 40 lowercase hex characters, so a key of two hashes joined by '_' is 81 characters
// long.
constexpr size_t kHashLength = 40;

// Only lowercase hex passes: 'A' fails, so an uppercase hash never forms a key.
bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Checks the 40 characters that start at offset. Text too short to hold them gives false before
// any index is read; in a key, offset 41 covers characters 41 to 80.
bool isValidHashAt(const std::string& text, size_t offset)
{
    if (text.size() < offset + kHashLength)
        return false;
    for (size_t i = offset; i < offset + kHashLength; ++i)
    {
        if (!isLowerHex(text[i]))
            return false;
    }
    return true;
}
} // namespace

// The parameters take the command hash first, while keys put the pre-processed hash first.
CacheEntry::CacheEntry(const std::string& clExeArgsHashValue, const std::string& preProcFileHashValue,
                       const std::string& agentUuidValue, const std::string& originatingFileNameValue,
                       const Poco::Timestamp& lastAccessedValue, Poco::UInt64 fileSizeBytesValue,
                       const std::string& buildOutputValue)
    : clExeArgsHash(clExeArgsHashValue), preProcFileHash(preProcFileHashValue),
      originatingFileName(originatingFileNameValue), agentUuid(agentUuidValue),
      lastAccessed(lastAccessedValue), fileSizeBytes(fileSizeBytesValue), buildOutput(buildOutputValue)
{
}

// A default Poco::Timestamp is the current time, so the entry counts as accessed now.
CacheEntry::CacheEntry(const std::string& clExeArgsHashValue, const std::string& preProcFileHashValue,
                       const std::string& agentUuidValue, const std::string& originatingFileNameValue,
                       Poco::UInt64 fileSizeBytesValue, const std::string& buildOutputValue)
    : CacheEntry(clExeArgsHashValue, preProcFileHashValue, agentUuidValue, originatingFileNameValue,
                 Poco::Timestamp(), fileSizeBytesValue, buildOutputValue)
{
}

// A null object throws in fromJSON. A field that is absent or cannot be converted makes its
// convert call throw.
CacheEntry::CacheEntry(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

// The new entry gets its own default lock; only the data fields are copied, under the source's
// read lock.
CacheEntry::CacheEntry(const CacheEntry& other)
{
    copyFrom(other);
}

CacheEntry& CacheEntry::operator=(const CacheEntry& other)
{
    if (this != &other)
    {
        // The source is read before the target is locked: no two entries'
        // locks are ever held together.
        const CacheEntry copy(other);
        RankedRWLock::WriteGuard guard(lock);
        assignFields(copy);
    }
    return *this;
}

CacheEntry::~CacheEntry() = default;

// The target is not locked here, because during construction no other thread can reach it.
void CacheEntry::copyFrom(const CacheEntry& other)
{
    RankedRWLock::ReadGuard guard(other.lock);
    assignFields(other);
}

// Takes no lock of its own; each caller already holds the lock that is needed.
void CacheEntry::assignFields(const CacheEntry& other)
{
    clExeArgsHash = other.clExeArgsHash;
    preProcFileHash = other.preProcFileHash;
    originatingFileName = other.originatingFileName;
    agentUuid = other.agentUuid;
    lastAccessed = other.lastAccessed;
    fileSizeBytes = other.fileSizeBytes;
    buildOutput = other.buildOutput;
}

// The size is written as Int64, and fromJSON casts it back to UInt64, so the same bits round-trip.
void CacheEntry::toJSON(Poco::JSON::Object& object) const
{
    RankedRWLock::ReadGuard guard(lock);
    object.set(CacheText::kClExeArgsHash, clExeArgsHash);
    object.set(CacheText::kPreProcFileHash, preProcFileHash);
    object.set(CacheText::kAgentUuid, agentUuid);
    object.set(CacheText::kOriginatingFileName, originatingFileName);
    setJsonTimestamp(object, CacheText::kLastAccessed, lastAccessed);
    object.set(CacheText::kFileSizeBytes, static_cast<Poco::Int64>(fileSizeBytes));
    object.set(CacheText::kBuildOutput, buildOutput);
}

void CacheEntry::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException("CacheEntry::fromJSON");
    // All fields are replaced under one write lock, so no reader sees a mix of old and new fields.
    RankedRWLock::WriteGuard guard(lock);
    clExeArgsHash = object->get(CacheText::kClExeArgsHash).convert<std::string>();
    preProcFileHash = object->get(CacheText::kPreProcFileHash).convert<std::string>();
    agentUuid = object->get(CacheText::kAgentUuid).convert<std::string>();
    originatingFileName = object->get(CacheText::kOriginatingFileName).convert<std::string>();
    lastAccessed = getJsonTimestamp(object, CacheText::kLastAccessed);
    fileSizeBytes = static_cast<Poco::UInt64>(object->get(CacheText::kFileSizeBytes).convert<Poco::Int64>());
    buildOutput = object->get(CacheText::kBuildOutput).convert<std::string>();
}

std::string CacheEntry::getClExeArgsHash() const
{
    // Returns a copy made under the read lock, so the result stays valid after the lock is
    // released.
    return readLocked(lock, clExeArgsHash);
}

void CacheEntry::setClExeArgsHash(const std::string& value)
{
    writeLocked(lock, clExeArgsHash, value);
}

std::string CacheEntry::getPreProcFileHash() const
{
    return readLocked(lock, preProcFileHash);
}

void CacheEntry::setPreProcFileHash(const std::string& value)
{
    writeLocked(lock, preProcFileHash, value);
}

std::string CacheEntry::getAgentUuid() const
{
    return readLocked(lock, agentUuid);
}

void CacheEntry::setAgentUuid(const std::string& value)
{
    writeLocked(lock, agentUuid, value);
}

std::string CacheEntry::getOriginatingFileName() const
{
    return readLocked(lock, originatingFileName);
}

void CacheEntry::setOriginatingFileName(const std::string& value)
{
    writeLocked(lock, originatingFileName, value);
}

Poco::Timestamp CacheEntry::getLastAccessed() const
{
    return readLocked(lock, lastAccessed);
}

void CacheEntry::setLastAccessed(const Poco::Timestamp& value)
{
    writeLocked(lock, lastAccessed, value);
}

Poco::UInt64 CacheEntry::getFileSizeBytes() const
{
    return readLocked(lock, fileSizeBytes);
}

void CacheEntry::setFileSizeBytes(Poco::UInt64 value)
{
    writeLocked(lock, fileSizeBytes, value);
}

std::string CacheEntry::getBuildOutput() const
{
    return readLocked(lock, buildOutput);
}

void CacheEntry::setBuildOutput(const std::string& value)
{
    writeLocked(lock, buildOutput, value);
}

// The hashes are only read under the lock: the setters may run on another thread
// while an entry travels in a message.
bool CacheEntry::hasAgentUuid(std::string_view value) const
{
    RankedRWLock::ReadGuard guard(lock);
    return agentUuid == value;
}

std::string CacheEntry::getKey() const
{
    RankedRWLock::ReadGuard guard(lock);
    // Empty when either hash is not a valid 40-character lowercase hex string.
    return makeCacheKey(clExeArgsHash, preProcFileHash);
}

std::string CacheEntry::getAgentKey() const
{
    RankedRWLock::ReadGuard guard(lock);
    // Unlike makeCacheAgentKey, an empty agent still gets the '_', which gives a key with a
    // trailing underscore.
    std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
    if (key.empty())
        return key;
    key.reserve(key.size() + 1 + agentUuid.size());
    key += '_';
    key += agentUuid;
    return key;
}

bool isValidCacheHash(const std::string& hash)
{
    return hash.size() == kHashLength && isValidHashAt(hash, 0);
}

bool isValidCacheKey(const std::string& key)
{
    // Exactly 81 characters long, with a hash at each end and '_' at index 40.
    return key.size() == 2 * kHashLength + 1 && isValidHashAt(key, 0) && key[kHashLength] == '_' &&
           isValidHashAt(key, kHashLength + 1);
}

std::string makeCacheKey(const std::string& clExeArgsHash, const std::string& preProcFileHash)
{
    // A single invalid hash gives an empty key, which callers treat as "no key".
    if (!isValidCacheHash(clExeArgsHash) || !isValidCacheHash(preProcFileHash))
        return std::string();
    std::string key;
    key.reserve(2 * kHashLength + 1);
    // Example: pre-processed hash "a…a" and command hash "b…b" give "a…a_b…b".
    key += preProcFileHash;
    key += '_';
    key += clExeArgsHash;
    return key;
}

std::string makeCacheAgentKey(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                              const std::string& agentUuid)
{
    std::string key = makeCacheKey(clExeArgsHash, preProcFileHash);
    // With no agent, the plain key is returned without a trailing '_'.
    if (key.empty() || agentUuid.empty())
        return key;
    key.reserve(key.size() + 1 + agentUuid.size());
    key += '_';
    key += agentUuid;
    return key;
}

std::string makeCacheAgentKey(const CacheEntry& entry)
{
    return entry.getAgentKey();
}

void insertCacheEntry(CacheEntryMap& map, const CacheEntryPtr& entry)
{
    // Null entries and entries with invalid hashes are left out without notice.
    if (!entry)
        return;
    std::string key = entry->getKey();
    if (!key.empty())
        map.emplace(std::move(key), entry);
}

namespace
{
CacheEntryMap::const_iterator findAgentNode(const CacheEntryMap& map, const std::string& key,
                                            std::string_view agentUuid)
{
    // Walks every entry under the key and returns the first one whose agent matches; null pointers
    // are skipped.
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second && it->second->hasAgentUuid(agentUuid))
            return it;
    }
    return map.end();
}

// Entries under a key differ only in their agent, so the agent key matches when it
// is the key, "_" and the entry's agent.
CacheEntryMap::const_iterator findNode(const CacheEntryMap& map, const std::string& key,
                                       const std::string& agentKey)
{
    // The agent key must be the key followed by '_'. Example: key "K" and agent key "K_u1" search
    // for agent "u1", passed as a view of the agent key without a copy.
    if (key.empty() || agentKey.size() <= key.size() || agentKey[key.size()] != '_' ||
        agentKey.compare(0, key.size(), key) != 0)
        return map.end();
    return findAgentNode(
        map, key, std::string_view(agentKey.data() + key.size() + 1, agentKey.size() - key.size() - 1));
}
} // namespace

CacheEntryPtr findCacheEntry(const CacheEntryMap& map, const std::string& key, const std::string& agentKey)
{
    auto it = findNode(map, key, agentKey);
    // Returns a null pointer when nothing matches.
    return it == map.end() ? CacheEntryPtr() : it->second;
}

CacheEntryPtr findCacheEntryForAgent(const CacheEntryMap& map, const std::string& key,
                                     const std::string& agentUuid)
{
    // An empty key or agent returns null without searching.
    if (key.empty() || agentUuid.empty())
        return CacheEntryPtr();
    auto it = findAgentNode(map, key, agentUuid);
    return it == map.end() ? CacheEntryPtr() : it->second;
}

CacheEntryPtr findCacheEntry(const CacheEntryMap& map, const CacheEntry& entry)
{
    // Searches by the entry's own keys; the result may be a different object that holds the same
    // values.
    return findCacheEntry(map, entry.getKey(), entry.getAgentKey());
}

void removeCacheEntry(CacheEntryMap& map, const std::string& key, const std::string& agentKey)
{
    // Erases at most one node, the first whose agent matches.
    auto it = findNode(map, key, agentKey);
    if (it != map.end())
        map.erase(it);
}

void removeCacheEntry(CacheEntryMap& map, const CacheEntry& entry)
{
    removeCacheEntry(map, entry.getKey(), entry.getAgentKey());
}

void collectCacheEntrys(const CacheEntryMap& map, const std::string& key, std::vector<CacheEntryPtr>& result)
{
    // Appends to result without clearing it, and includes any null pointers stored under the key.
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        result.push_back(it->second);
}

void clearCacheEntryMap(CacheEntryMap& map)
{
    map.clear();
}

void copyCacheEntryMap(const CacheEntryMap& source, CacheEntryMap& destination)
{
    // The destination is cleared first. Each entry is copied through the copy constructor, so the
    // two maps share no entry objects; null entries are dropped.
    destination.clear();
    for (const auto& node : source)
    {
        if (node.second)
            destination.emplace(node.first, std::make_shared<CacheEntry>(*node.second));
    }
}
} // namespace Quarn::Utils
