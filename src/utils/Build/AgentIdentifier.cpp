#include "utils/Build/AgentIdentifier.h"

#include "utils/Build/ClusterRecordKeys.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils
{
namespace Keys = Build::Keys;

AgentIdentifier::AgentIdentifier() = default;

AgentIdentifier::AgentIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                                 Poco::UInt32 listenIpPort, const std::string& uuid)
    : AgentIdentifier(hostname, listenIpAddress, listenIpPort, "", 0, uuid)
{
}

AgentIdentifier::AgentIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                                 Poco::UInt32 listenIpPort, const std::string& peerIpAddress,
                                 Poco::UInt32 peerIpPort, const std::string& uuid)
    : key(uuid), hostname(hostname), listen_ip_address(listenIpAddress), listen_ip_port(listenIpPort),
      peer_ip_address(peerIpAddress), peer_ip_port(peerIpPort), uuid(uuid)
{
}

AgentIdentifier::AgentIdentifier(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

void AgentIdentifier::setListenIpAddress(const std::string& value)
{
    listen_ip_address = value;
    resetKey();
}

void AgentIdentifier::setListenIpPort(Poco::UInt32 value)
{
    listen_ip_port = value;
    resetKey();
}

void AgentIdentifier::setUuid(const std::string& value)
{
    uuid = value;
    resetKey();
}

void AgentIdentifier::toJSON(Poco::JSON::Object& object) const
{
    object.set(Keys::Hostname, hostname);
    object.set(Keys::ListenIpAddress, listen_ip_address);
    object.set(Keys::ListenIpPort, listen_ip_port);
    object.set(Keys::PeerIpAddress, peer_ip_address);
    object.set(Keys::PeerIpPort, peer_ip_port);
    object.set(Keys::Uuid, uuid);
}

void AgentIdentifier::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    poco_check_ptr(object);
    hostname = object->getValue<std::string>(Keys::Hostname);
    listen_ip_address = object->getValue<std::string>(Keys::ListenIpAddress);
    listen_ip_port = object->getValue<Poco::UInt32>(Keys::ListenIpPort);
    peer_ip_address = object->getValue<std::string>(Keys::PeerIpAddress);
    peer_ip_port = object->getValue<Poco::UInt32>(Keys::PeerIpPort);
    uuid = object->getValue<std::string>(Keys::Uuid);
    resetKey();
}

std::string getAgentIdentifierUuid(const AgentIdentifier& identifier)
{
    return identifier.getUuid();
}
} // namespace Quarn::Utils
