#pragma once

#include "utils/RankedRWLock.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/RWLock.h>
#include <Poco/Runnable.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <string>

namespace Quarn::Utils
{
class Cache;

// The ids of cache operations.
enum CacheOperationId : Poco::Int32
{
    CacheOperationNone = 0,
    CacheOperationPurgeOldForAgent = 1,
    CacheOperationPurgeForAgent = 2,
    CacheOperationPurgeToMaxSize = 3,
    CacheOperationPurgeForCluster = 4,
    CacheOperationCreateTestData = 5,
};

// One maintenance request on a cache. A value: copied into messages, agent records
// and the background thread.
class CacheOperation
{
public:
    CacheOperation();
    explicit CacheOperation(Poco::Int32 cacheOperationId);
    CacheOperation(Poco::Int32 cacheOperationId, const std::string& agentUuid);
    CacheOperation(Poco::Int32 cacheOperationId, const Poco::Timestamp& lastAccessed);
    CacheOperation(Poco::Int32 cacheOperationId, const std::string& testDataWorkTempPath,
                   const std::string& agentUuid, Poco::UInt32 testDataEntriesCount,
                   Poco::UInt32 testDataFileSize);
    explicit CacheOperation(const Poco::JSON::Object::Ptr& object);
    CacheOperation(const CacheOperation& other);
    CacheOperation& operator=(const CacheOperation& other);
    virtual ~CacheOperation();

    Poco::Int32 getCacheOperationId() const;
    void setCacheOperationId(Poco::Int32 value);
    Poco::Timestamp getLastAccessed() const;
    void setLastAccessed(const Poco::Timestamp& value);
    std::string getAgentUuid() const;
    void setAgentUuid(const std::string& value);
    std::string getTestDataWorkTempPath() const;
    void setTestDataWorkTempPath(const std::string& value);
    Poco::UInt32 getTestDataEntriesCount() const;
    void setTestDataEntriesCount(Poco::UInt32 value);
    Poco::UInt32 getTestDataFileSize() const;
    void setTestDataFileSize(Poco::UInt32 value);

    std::string getCacheOperationName() const;
    static std::string getCacheOperationName(Poco::Int32 cacheOperationId);

    void toJSON(Poco::JSON::Object& object) const;
    // Throws the dynamic value's conversion exception for a missing or bad key.
    void fromJSON(const Poco::JSON::Object::Ptr& object);

private:
    void copyFrom(const CacheOperation& other);

    mutable RankedRWLock lock{LockOrder::CacheRecord};
    Poco::Int32 cacheOperationId = CacheOperationNone;
    Poco::Timestamp lastAccessed{0};
    std::string agentUuid;
    std::string testDataWorkTempPath;
    Poco::UInt32 testDataEntriesCount = 0;
    Poco::UInt32 testDataFileSize = 0;
};

// Code 1: a background cache operation is already running.
POCO_DECLARE_EXCEPTION(, CacheOperationException, Poco::Exception)

// Runs one operation synchronously on the "CacheOperation" thread; the thread
// owns the runnable, which holds its own copy of the operation.
class CacheOperationThreadRunnable : public Poco::Runnable
{
public:
    CacheOperationThreadRunnable(Cache& cache, const CacheOperation& operation);
    ~CacheOperationThreadRunnable() override;
    void run() override;

private:
    Cache& cache;
    CacheOperation operation;
};
} // namespace Quarn::Utils
