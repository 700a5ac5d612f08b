/*
 * Carries one cache operation from the monitor to the scheduler. toJSON writes the base keys and
 * nests the operation's own keys under the cache-operation key. fromJSON reads the base keys and
 * then the operation only when that key is present. The explicit constructor and the setter store
 * their own copy of the operation.
 */
#include "utils/Messages/MsgSchedulerCacheOperation.h"

#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgSchedulerCacheOperation::MsgSchedulerCacheOperation() : MsgBase(MsgNames::SchedulerCacheOperation) {}

MsgSchedulerCacheOperation::MsgSchedulerCacheOperation(const CacheOperation& cacheOperation)
    : MsgBase(MsgNames::SchedulerCacheOperation), cache_operation(cacheOperation)
{
}

MsgSchedulerCacheOperation::~MsgSchedulerCacheOperation() = default;

const std::string& MsgSchedulerCacheOperation::messageName()
{
    return MsgNames::SchedulerCacheOperation;
}

std::unique_ptr<MsgSchedulerCacheOperation>
MsgSchedulerCacheOperation::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerCacheOperation>(object);
}

void MsgSchedulerCacheOperation::toJSON(Poco::JSON::Object& object) const
{
    MsgBase::toJSON(object);
    // setRecord and readOptionalRecord use the same key, so the nested object written here is the
    // one fromJSON reads back.
    MsgJson::setRecord(object, MsgKeys::CacheOperation, cache_operation);
}

void MsgSchedulerCacheOperation::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    MsgJson::readOptionalRecord(object, MsgKeys::CacheOperation, cache_operation);
}

CacheOperation& MsgSchedulerCacheOperation::getCacheOperation()
{
    return cache_operation;
}

void MsgSchedulerCacheOperation::setCacheOperation(const CacheOperation& cacheOperation)
{
    cache_operation = cacheOperation;
}
} // namespace Quarn::Utils::Messages
