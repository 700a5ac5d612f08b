#pragma once

#include "utils/Messages/MsgBase.h"

namespace Quarn::Utils::Messages
{
// A client's request for the state of the cluster; the envelope alone.
class MsgClusterInfo : public MsgBase
{
public:
    // "ClusterInfo" from the local host.
    MsgClusterInfo();
    ~MsgClusterInfo() override;

    static const std::string& messageName();
    static std::unique_ptr<MsgClusterInfo> create(const Poco::JSON::Object::Ptr& object);
};
} // namespace Quarn::Utils::Messages
