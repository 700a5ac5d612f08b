#pragma once

#include "utils/RankedRWLock.h"

#include <Poco/JSON/Object.h>
#include <Poco/RWLock.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quarn::Utils
{
// One cached compile result: the two hashes that identify the compile, the agent
// that holds the object file, when it was last used, its size and the compiler's
// output. Shared between the cache, the agent's new-entries map, status messages
// and lookups, so it is always held by shared_ptr.
class CacheEntry
{
public:
    CacheEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
               const std::string& agentUuid, const std::string& originatingFileName,
               const Poco::Timestamp& lastAccessed, Poco::UInt64 fileSizeBytes,
               const std::string& buildOutput);
    // last_accessed is the time of construction.
    CacheEntry(const std::string& clExeArgsHash, const std::string& preProcFileHash,
               const std::string& agentUuid, const std::string& originatingFileName,
               Poco::UInt64 fileSizeBytes, const std::string& buildOutput);
    explicit CacheEntry(const Poco::JSON::Object::Ptr& object);
    CacheEntry(const CacheEntry& other);
    CacheEntry& operator=(const CacheEntry& other);
    virtual ~CacheEntry();

    virtual void toJSON(Poco::JSON::Object& object) const;
    // Throws the dynamic value's conversion exception for a missing or bad key.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

    virtual std::string getClExeArgsHash() const;
    virtual void setClExeArgsHash(const std::string& value);
    virtual std::string getPreProcFileHash() const;
    virtual void setPreProcFileHash(const std::string& value);
    virtual std::string getAgentUuid() const;
    virtual void setAgentUuid(const std::string& value);
    virtual std::string getOriginatingFileName() const;
    virtual void setOriginatingFileName(const std::string& value);
    virtual Poco::Timestamp getLastAccessed() const;
    virtual void setLastAccessed(const Poco::Timestamp& value);
    virtual Poco::UInt64 getFileSizeBytes() const;
    virtual void setFileSizeBytes(Poco::UInt64 value);
    virtual std::string getBuildOutput() const;
    virtual void setBuildOutput(const std::string& value);

    // The key (pre-processed-file hash "_" command hash) and the agent key (key "_"
    // agent). Both are empty when a hash is not 40 lower-case hex characters.
    virtual std::string getKey() const;
    virtual std::string getAgentKey() const;
    // True when the entry belongs to the agent; cheaper than comparing agent keys.
    bool hasAgentUuid(std::string_view agentUuid) const;

private:
    // Copies the other's fields under its lock.
    void copyFrom(const CacheEntry& other);
    // Copies the other's fields; the caller holds the locks it needs.
    void assignFields(const CacheEntry& other);

    mutable RankedRWLock lock{LockOrder::CacheRecord};
    std::string clExeArgsHash;
    std::string preProcFileHash;
    std::string originatingFileName;
    std::string agentUuid;
    Poco::Timestamp lastAccessed;
    Poco::UInt64 fileSizeBytes = 0;
    std::string buildOutput;
};

using CacheEntryPtr = std::shared_ptr<CacheEntry>;

// Entries by key; several agents' entries may stand under one key.
using CacheEntryMap = std::unordered_multimap<std::string, CacheEntryPtr>;

// True for exactly 40 lower-case hexadecimal characters.
bool isValidCacheHash(const std::string& hash);
// True for two valid hashes joined by "_".
bool isValidCacheKey(const std::string& key);

// The key of a compile; empty when either hash is malformed.
std::string makeCacheKey(const std::string& clExeArgsHash, const std::string& preProcFileHash);
// The key followed by "_" and the agent; the key alone when the agent is empty;
// empty when either hash is malformed.
std::string makeCacheAgentKey(const std::string& clExeArgsHash, const std::string& preProcFileHash,
                              const std::string& agentUuid);
std::string makeCacheAgentKey(const CacheEntry& entry);

// Inserts under the entry's key; never replaces. An entry without a valid key is
// not inserted.
void insertCacheEntry(CacheEntryMap& map, const CacheEntryPtr& entry);
CacheEntryPtr findCacheEntry(const CacheEntryMap& map, const std::string& key, const std::string& agentKey);
CacheEntryPtr findCacheEntry(const CacheEntryMap& map, const CacheEntry& entry);
// The same search by the agent itself: the entry under the key whose agent it is
// (none for an empty agent, as with the agent key).
CacheEntryPtr findCacheEntryForAgent(const CacheEntryMap& map, const std::string& key,
                                     const std::string& agentUuid);
// Erases the first node whose entry has the agent key; the entry lives on while
// others hold it.
void removeCacheEntry(CacheEntryMap& map, const std::string& key, const std::string& agentKey);
void removeCacheEntry(CacheEntryMap& map, const CacheEntry& entry);
// Appends every entry under the key (all agents).
void collectCacheEntrys(const CacheEntryMap& map, const std::string& key, std::vector<CacheEntryPtr>& result);
// Empties the map, releasing its references.
void clearCacheEntryMap(CacheEntryMap& map);
// Replaces the destination's contents by fresh copies of the source's entries.
void copyCacheEntryMap(const CacheEntryMap& source, CacheEntryMap& destination);
} // namespace Quarn::Utils
