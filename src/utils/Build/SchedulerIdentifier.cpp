#include "utils/Build/SchedulerIdentifier.h"

#include "utils/Build/ClusterRecordKeys.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils::Build
{
SchedulerIdentifier::SchedulerIdentifier() = default;

SchedulerIdentifier::SchedulerIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                                         Poco::UInt32 listenIpPort)
    : SchedulerIdentifier(hostname, listenIpAddress, listenIpPort, "", 0)
{
}

SchedulerIdentifier::SchedulerIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                                         Poco::UInt32 listenIpPort, const std::string& peerIpAddress,
                                         Poco::UInt32 peerIpPort)
    : hostname(hostname), listen_ip_address(listenIpAddress), listen_ip_port(listenIpPort),
      peer_ip_address(peerIpAddress), peer_ip_port(peerIpPort)
{
}

SchedulerIdentifier::SchedulerIdentifier(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

void SchedulerIdentifier::toJSON(Poco::JSON::Object& object) const
{
    object.set(Keys::Hostname, hostname);
    object.set(Keys::ListenIpAddress, listen_ip_address);
    object.set(Keys::ListenIpPort, listen_ip_port);
    object.set(Keys::PeerIpAddress, peer_ip_address);
    object.set(Keys::PeerIpPort, peer_ip_port);
}

void SchedulerIdentifier::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    poco_check_ptr(object);
    hostname = object->getValue<std::string>(Keys::Hostname);
    listen_ip_address = object->getValue<std::string>(Keys::ListenIpAddress);
    listen_ip_port = object->getValue<Poco::UInt32>(Keys::ListenIpPort);
    peer_ip_address = object->getValue<std::string>(Keys::PeerIpAddress);
    peer_ip_port = object->getValue<Poco::UInt32>(Keys::PeerIpPort);
}
} // namespace Quarn::Utils::Build
