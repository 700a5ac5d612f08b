#include "utils/CacheOperation.h"

#include "utils/Cache.h"
#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"
#include "utils/JsonTimestamps.h"

namespace Quarn::Utils
{
POCO_IMPLEMENT_EXCEPTION(CacheOperationException, Poco::Exception, CacheText::kCacheOperationExceptionName)

CacheOperation::CacheOperation() = default;

CacheOperation::CacheOperation(Poco::Int32 cacheOperationId) : cacheOperationId(cacheOperationId) {}

CacheOperation::CacheOperation(Poco::Int32 cacheOperationId, const std::string& agentUuid)
    : cacheOperationId(cacheOperationId), agentUuid(agentUuid)
{
}

CacheOperation::CacheOperation(Poco::Int32 cacheOperationId, const Poco::Timestamp& lastAccessed)
    : cacheOperationId(cacheOperationId), lastAccessed(lastAccessed)
{
}

CacheOperation::CacheOperation(Poco::Int32 cacheOperationId, const std::string& testDataWorkTempPath,
                               const std::string& agentUuid, Poco::UInt32 testDataEntriesCount,
                               Poco::UInt32 testDataFileSize)
    : cacheOperationId(cacheOperationId), agentUuid(agentUuid), testDataWorkTempPath(testDataWorkTempPath),
      testDataEntriesCount(testDataEntriesCount), testDataFileSize(testDataFileSize)
{
}

CacheOperation::CacheOperation(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

CacheOperation::CacheOperation(const CacheOperation& other)
{
    copyFrom(other);
}

CacheOperation& CacheOperation::operator=(const CacheOperation& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

CacheOperation::~CacheOperation() = default;

void CacheOperation::copyFrom(const CacheOperation& other)
{
    Poco::ScopedReadRWLock guard(other.lock);
    cacheOperationId = other.cacheOperationId;
    lastAccessed = other.lastAccessed;
    agentUuid = other.agentUuid;
    testDataWorkTempPath = other.testDataWorkTempPath;
    testDataEntriesCount = other.testDataEntriesCount;
    testDataFileSize = other.testDataFileSize;
}

Poco::Int32 CacheOperation::getCacheOperationId() const
{
    Poco::ScopedReadRWLock guard(lock);
    return cacheOperationId;
}

void CacheOperation::setCacheOperationId(Poco::Int32 value)
{
    Poco::ScopedWriteRWLock guard(lock);
    cacheOperationId = value;
}

Poco::Timestamp CacheOperation::getLastAccessed() const
{
    Poco::ScopedReadRWLock guard(lock);
    return lastAccessed;
}

void CacheOperation::setLastAccessed(const Poco::Timestamp& value)
{
    Poco::ScopedWriteRWLock guard(lock);
    lastAccessed = value;
}

std::string CacheOperation::getAgentUuid() const
{
    Poco::ScopedReadRWLock guard(lock);
    return agentUuid;
}

void CacheOperation::setAgentUuid(const std::string& value)
{
    Poco::ScopedWriteRWLock guard(lock);
    agentUuid = value;
}

std::string CacheOperation::getTestDataWorkTempPath() const
{
    Poco::ScopedReadRWLock guard(lock);
    return testDataWorkTempPath;
}

void CacheOperation::setTestDataWorkTempPath(const std::string& value)
{
    Poco::ScopedWriteRWLock guard(lock);
    testDataWorkTempPath = value;
}

Poco::UInt32 CacheOperation::getTestDataEntriesCount() const
{
    Poco::ScopedReadRWLock guard(lock);
    return testDataEntriesCount;
}

void CacheOperation::setTestDataEntriesCount(Poco::UInt32 value)
{
    Poco::ScopedWriteRWLock guard(lock);
    testDataEntriesCount = value;
}

Poco::UInt32 CacheOperation::getTestDataFileSize() const
{
    Poco::ScopedReadRWLock guard(lock);
    return testDataFileSize;
}

void CacheOperation::setTestDataFileSize(Poco::UInt32 value)
{
    Poco::ScopedWriteRWLock guard(lock);
    testDataFileSize = value;
}

std::string CacheOperation::getCacheOperationName() const
{
    return getCacheOperationName(getCacheOperationId());
}

std::string CacheOperation::getCacheOperationName(Poco::Int32 cacheOperationId)
{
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
    Poco::ScopedReadRWLock guard(lock);
    object.set(CacheText::kCacheOperationId, cacheOperationId);
    setJsonTimestamp(object, CacheText::kLastAccessed, lastAccessed);
    object.set(CacheText::kAgentUuid, agentUuid);
    object.set(CacheText::kTestDataWorkTempPath, testDataWorkTempPath);
    object.set(CacheText::kTestDataEntriesCount, testDataEntriesCount);
    object.set(CacheText::kTestDataFileSize, testDataFileSize);
}

void CacheOperation::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException("CacheOperation::fromJSON");
    Poco::ScopedWriteRWLock guard(lock);
    cacheOperationId = object->get(CacheText::kCacheOperationId).convert<Poco::Int32>();
    lastAccessed = getJsonTimestamp(object, CacheText::kLastAccessed);
    agentUuid = object->get(CacheText::kAgentUuid).convert<std::string>();
    testDataWorkTempPath = object->get(CacheText::kTestDataWorkTempPath).convert<std::string>();
    testDataEntriesCount = object->get(CacheText::kTestDataEntriesCount).convert<Poco::UInt32>();
    testDataFileSize = object->get(CacheText::kTestDataFileSize).convert<Poco::UInt32>();
}

CacheOperationThreadRunnable::CacheOperationThreadRunnable(Cache& cache, const CacheOperation& operation)
    : cache(cache), operation(operation)
{
}

CacheOperationThreadRunnable::~CacheOperationThreadRunnable() = default;

void CacheOperationThreadRunnable::run()
{
    CacheLog::trace(CacheText::kLogThreadStarted);
    CacheLog::guarded(CacheText::kThreadErrorPrefix, [&] { cache.cacheOperation(operation, false); });
    CacheLog::debug(CacheText::kLogThreadFinished);
}

void Cache::stopCacheOperation()
{
    stopping.store(true);
    Poco::FastMutex::ScopedLock guard(cacheOperationMutex);
    if (cacheOperationThread)
        cacheOperationThread->join();
    cacheOperationThread.reset();
    cacheOperationRunnable.reset();
    stopping.store(false);
}

void Cache::cacheOperation(const CacheOperation& operation, bool async)
{
    if (!enabled.load())
        return;
    if (async)
    {
        Poco::FastMutex::ScopedLock guard(cacheOperationMutex);
        if (cacheOperationThread && cacheOperationThread->isRunning())
            throw CacheOperationException(CacheText::kOperationInProgress, 1);
        // The previous thread has ended: join it before its runnable is released.
        if (cacheOperationThread)
            cacheOperationThread->join();
        cacheOperationRunnable = std::make_unique<CacheOperationThreadRunnable>(*this, operation);
        cacheOperationThread = std::make_unique<Poco::Thread>(CacheText::kOperationThreadName);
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
                          case CacheOperationPurgeForAgent:
                          case CacheOperationPurgeForCluster:
                              purgeAllForAgent(operation.getAgentUuid());
                              break;
                          case CacheOperationCreateTestData:
                              createTestData(operation.getTestDataWorkTempPath(), operation.getAgentUuid(),
                                             operation.getTestDataEntriesCount(),
                                             operation.getTestDataFileSize());
                              break;
                          default:
                              break;
                          }
                      });
}
} // namespace Quarn::Utils
