#pragma once

#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// The monitor's subscription to the scheduler's list of agents; the envelope alone.
class MsgSchedulerAgentsListGet : public MsgBase
{
public:
    // "SchedulerAgentsListGet" from the local host.
    MsgSchedulerAgentsListGet();
    ~MsgSchedulerAgentsListGet() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgSchedulerAgentsListGet> create(const Poco::JSON::Object::Ptr& object);
};
} // namespace Quarn::Utils::Messages
