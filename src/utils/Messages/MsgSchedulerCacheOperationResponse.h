#pragma once

#include "utils/Messages/MsgBaseResponse.h"

namespace Quarn::Utils::Messages
{
// The scheduler's answer to a cache operation request: whether it accepted it.
class MsgSchedulerCacheOperationResponse : public MsgBaseResponse
{
public:
    // "SchedulerCacheOperationResponse", status 0, empty description.
    MsgSchedulerCacheOperationResponse();
    ~MsgSchedulerCacheOperationResponse() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerCacheOperationResponse> create(const Poco::JSON::Object::Ptr& object);

    static constexpr Poco::UInt32 StatusNotHandled = 1;
    // Formatted with the operation's id (an unsigned int).
    static inline const std::string NotHandledDescriptionFormat{"CacheOperationID '%u' is not handled"};
    static inline const std::string AgentNotRegisteredDescription{
        "Agent not currently registered within the Cluster"};
};
} // namespace Quarn::Utils::Messages
