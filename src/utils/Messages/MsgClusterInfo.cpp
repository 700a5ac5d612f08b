/*
 * Defines a message with no fields of its own; it supplies only its name to MsgBase, which also
 * provides the JSON mapping.
 */
#include "utils/Messages/MsgClusterInfo.h"

#include "utils/Messages/MsgNames.h"

namespace Quarn::Utils::Messages
{
MsgClusterInfo::MsgClusterInfo() : MsgBase(MsgNames::ClusterInfo) {}

MsgClusterInfo::~MsgClusterInfo() = default;

const std::string& MsgClusterInfo::messageName()
{
    return MsgNames::ClusterInfo;
}

std::unique_ptr<MsgClusterInfo> MsgClusterInfo::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgClusterInfo>(object);
}
} // namespace Quarn::Utils::Messages
