/*
 * Builds and serialises an agent's identity: hostname, listen endpoint, peer endpoint and uuid.
 * The endpoint fields go through the shared endpoint writer and reader, and the uuid goes under
 * its own key. Every path here that changes the uuid or the listen endpoint ends by calling
 * resetKey, so key copies uuid.
 */
#include "utils/Build/AgentIdentifier.h"

#include "utils/Build/ClusterRecordKeys.h"
#include "utils/Build/EndpointJson.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils
{
namespace Keys = Build::Keys;

AgentIdentifier::AgentIdentifier() = default;

// Delegates with an empty peer address and peer port 0.
AgentIdentifier::AgentIdentifier(const std::string& hostnameValue, const std::string& listenIpAddress,
                                 Poco::UInt32 listenIpPort, const std::string& uuidValue)
    : AgentIdentifier(hostnameValue, listenIpAddress, listenIpPort, "", 0, uuidValue)
{
}

// key starts as the given uuid, the same value resetKey would set.
AgentIdentifier::AgentIdentifier(const std::string& hostnameValue, const std::string& listenIpAddress,
                                 Poco::UInt32 listenIpPort, const std::string& peerIpAddress,
                                 Poco::UInt32 peerIpPort, const std::string& uuidValue)
    : key(uuidValue), hostname(hostnameValue), listen_ip_address(listenIpAddress),
      listen_ip_port(listenIpPort), peer_ip_address(peerIpAddress), peer_ip_port(peerIpPort), uuid(uuidValue)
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
    // key is not written; a reader rebuilds it from uuid.
    Build::writeEndpoint(object, hostname, listen_ip_address, listen_ip_port, peer_ip_address, peer_ip_port);
    object.set(Keys::Uuid, uuid);
}

void AgentIdentifier::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    poco_check_ptr(object);
    Build::readEndpoint(*object, hostname, listen_ip_address, listen_ip_port, peer_ip_address, peer_ip_port);
    uuid = object->getValue<std::string>(Keys::Uuid);
    // Runs only after every read has succeeded, so a read that throws leaves key unchanged.
    resetKey();
}

std::string getAgentIdentifierUuid(const AgentIdentifier& identifier)
{
    return identifier.getUuid();
}
} // namespace Quarn::Utils
