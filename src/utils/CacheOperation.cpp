/*
 * Implements the CacheOperation value that carries a maintenance request: its id, the time it
 * refers to, the agent and the test-data parameters, all behind one ranked reader-writer lock.
 * Each getter and setter passes only its own field to readLocked or writeLocked. Copying,
 * assignment and toJSON take the guard once for all six fields, while fromJSON holds the write
 * guard for its whole update. toJSON and fromJSON use the same six keys, so an operation survives
 * a round trip through a message. The name lookup maps an id to a log text and falls back to an
 * unknown name for any id outside the enum.
 */
#include "utils/CacheOperation.h"

#include "utils/CacheConstants.h"
#include "utils/JsonTimestamps.h"
#include "utils/LockedField.h"

namespace Quarn::Utils
{
// Defines the exception with its class name taken from the cache's text constants.
POCO_IMPLEMENT_EXCEPTION(CacheOperationException, Poco::Exception, CacheText::kCacheOperationExceptionName)

CacheOperation::CacheOperation() = default;

// Fields not given keep their member defaults: lastAccessed at 0, empty strings and zero counts.
CacheOperation::CacheOperation(Poco::Int32 cacheOperationIdValue) : cacheOperationId(cacheOperationIdValue) {}

CacheOperation::CacheOperation(Poco::Int32 cacheOperationIdValue, const std::string& agentUuidValue)
    : cacheOperationId(cacheOperationIdValue), agentUuid(agentUuidValue)
{
}

CacheOperation::CacheOperation(Poco::Int32 cacheOperationIdValue, const Poco::Timestamp& lastAccessedValue)
    : cacheOperationId(cacheOperationIdValue), lastAccessed(lastAccessedValue)
{
}

// The path comes first in the parameter list, but the members are initialised in declaration
// order, with the agent before the path.
CacheOperation::CacheOperation(Poco::Int32 cacheOperationIdValue,
                               const std::string& testDataWorkTempPathValue,
                               const std::string& agentUuidValue, Poco::UInt32 testDataEntriesCountValue,
                               Poco::UInt32 testDataFileSizeValue)
    : cacheOperationId(cacheOperationIdValue), agentUuid(agentUuidValue),
      testDataWorkTempPath(testDataWorkTempPathValue), testDataEntriesCount(testDataEntriesCountValue),
      testDataFileSize(testDataFileSizeValue)
{
}

// Throws on a null pointer or on a missing or unconvertible key, so a bad object fails
// construction.
CacheOperation::CacheOperation(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

// Only the data fields are copied; the new object keeps its own lock with the default rank.
CacheOperation::CacheOperation(const CacheOperation& other)
{
    copyFrom(other);
}

CacheOperation& CacheOperation::operator=(const CacheOperation& other)
{
    // Self-assignment returns at once without locking.
    if (this != &other)
        copyFrom(other);
    return *this;
}

CacheOperation::~CacheOperation() = default;

void CacheOperation::copyFrom(const CacheOperation& other)
{
    // Holding the source's read guard keeps its six fields consistent with one another while they
    // are copied.
    RankedRWLock::ReadGuard guard(other.lock);
    cacheOperationId = other.cacheOperationId;
    lastAccessed = other.lastAccessed;
    agentUuid = other.agentUuid;
    testDataWorkTempPath = other.testDataWorkTempPath;
    testDataEntriesCount = other.testDataEntriesCount;
    testDataFileSize = other.testDataFileSize;
}

Poco::Int32 CacheOperation::getCacheOperationId() const
{
    // Each accessor locks for its own field only, so reading several fields through getters is not
    // one snapshot; toJSON reads them under a single guard.
    return readLocked(lock, cacheOperationId);
}

void CacheOperation::setCacheOperationId(Poco::Int32 value)
{
    writeLocked(lock, cacheOperationId, value);
}

Poco::Timestamp CacheOperation::getLastAccessed() const
{
    return readLocked(lock, lastAccessed);
}

void CacheOperation::setLastAccessed(const Poco::Timestamp& value)
{
    writeLocked(lock, lastAccessed, value);
}

std::string CacheOperation::getAgentUuid() const
{
    return readLocked(lock, agentUuid);
}

void CacheOperation::setAgentUuid(const std::string& value)
{
    writeLocked(lock, agentUuid, value);
}

std::string CacheOperation::getTestDataWorkTempPath() const
{
    return readLocked(lock, testDataWorkTempPath);
}

void CacheOperation::setTestDataWorkTempPath(const std::string& value)
{
    writeLocked(lock, testDataWorkTempPath, value);
}

Poco::UInt32 CacheOperation::getTestDataEntriesCount() const
{
    return readLocked(lock, testDataEntriesCount);
}

void CacheOperation::setTestDataEntriesCount(Poco::UInt32 value)
{
    writeLocked(lock, testDataEntriesCount, value);
}

Poco::UInt32 CacheOperation::getTestDataFileSize() const
{
    return readLocked(lock, testDataFileSize);
}

void CacheOperation::setTestDataFileSize(Poco::UInt32 value)
{
    writeLocked(lock, testDataFileSize, value);
}

std::string CacheOperation::getCacheOperationName() const
{
    // Reads the id through the locked getter, then maps it with the static overload.
    return getCacheOperationName(getCacheOperationId());
}

std::string CacheOperation::getCacheOperationName(Poco::Int32 cacheOperationId)
{
    // Any id outside the enum, for example 7 or a negative value, falls to the unknown name
    // instead of throwing.
    switch (cacheOperationId)
    {
    case CacheOperationNone:
        return CacheText::kOperationNone;
    case CacheOperationPurgeOldForAgent:
        return CacheText::kOperationPurgeOld;
    case CacheOperationPurgeForAgent:
        return CacheText::kOperationPurgeAgent;
    case CacheOperationPurgeToMaxSize:
        return CacheText::kOperationPurgeToMaxSize;
    case CacheOperationPurgeForCluster:
        return CacheText::kOperationPurgeCluster;
    case CacheOperationCreateTestData:
        return CacheText::kOperationTestData;
    default:
        return CacheText::kOperationUnknown;
    }
}

void CacheOperation::toJSON(Poco::JSON::Object& object) const
{
    RankedRWLock::ReadGuard guard(lock);
    // All six keys are written under one read guard; the time goes through the shared JSON
    // timestamp helper, which fromJSON mirrors.
    object.set(CacheText::kCacheOperationId, cacheOperationId);
    setJsonTimestamp(object, CacheText::kLastAccessed, lastAccessed);
    object.set(CacheText::kAgentUuid, agentUuid);
    object.set(CacheText::kTestDataWorkTempPath, testDataWorkTempPath);
    object.set(CacheText::kTestDataEntriesCount, testDataEntriesCount);
    object.set(CacheText::kTestDataFileSize, testDataFileSize);
}

void CacheOperation::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    // Checked before the lock is taken, so a null object throws without locking.
    if (object.isNull())
        throw Poco::NullPointerException("CacheOperation::fromJSON");
    // Readers never see a half-filled object, but if a later key is missing, the fields assigned
    // before it have already been replaced when the exception leaves.
    RankedRWLock::WriteGuard guard(lock);
    cacheOperationId = object->get(CacheText::kCacheOperationId).convert<Poco::Int32>();
    lastAccessed = getJsonTimestamp(object, CacheText::kLastAccessed);
    agentUuid = object->get(CacheText::kAgentUuid).convert<std::string>();
    testDataWorkTempPath = object->get(CacheText::kTestDataWorkTempPath).convert<std::string>();
    testDataEntriesCount = object->get(CacheText::kTestDataEntriesCount).convert<Poco::UInt32>();
    testDataFileSize = object->get(CacheText::kTestDataFileSize).convert<Poco::UInt32>();
}
} // namespace Quarn::Utils
