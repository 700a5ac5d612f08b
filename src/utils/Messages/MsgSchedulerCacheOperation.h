#pragma once

#include "utils/CacheOperation.h"
#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// The monitor asks the scheduler for a cache operation; the scheduler passes it
// on to the agents concerned.
class MsgSchedulerCacheOperation : public MsgBase
{
public:
    // A default operation (id 0).
    MsgSchedulerCacheOperation();
    explicit MsgSchedulerCacheOperation(const CacheOperation& cacheOperation);
    ~MsgSchedulerCacheOperation() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerCacheOperation> create(const Poco::JSON::Object::Ptr& object);

    void toJSON(Poco::JSON::Object& object) const override;
    // Without "cache_operation" the operation keeps its value; with it, the
    // operation's own keys are all required.
    void fromJSON(const Poco::JSON::Object::Ptr& object) override;

    virtual CacheOperation& getCacheOperation();
    virtual void setCacheOperation(const CacheOperation& cacheOperation);

private:
    CacheOperation cache_operation;
};
} // namespace Quarn::Utils::Messages
