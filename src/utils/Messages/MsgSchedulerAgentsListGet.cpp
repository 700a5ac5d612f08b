/*
 * Gives the agent-list request its name and a create from a parsed object. It has no fields of its
 * own, so it travels as the envelope MsgBase writes and reads.
 */
#include "utils/Messages/MsgSchedulerAgentsListGet.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgSchedulerAgentsListGet::MsgSchedulerAgentsListGet() : MsgBase(MsgNames::SchedulerAgentsListGet) {}

MsgSchedulerAgentsListGet::~MsgSchedulerAgentsListGet() = default;

const std::string& MsgSchedulerAgentsListGet::messageName()
{
    return MsgNames::SchedulerAgentsListGet;
}

std::unique_ptr<MsgSchedulerAgentsListGet>
MsgSchedulerAgentsListGet::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerAgentsListGet>(object);
}
} // namespace Quarn::Utils::Messages
