/*
 * Builds scheduler identifiers and moves them to and from JSON through writeEndpoint and
 * readEndpoint, which handle all five endpoint fields together.
 */
#include "utils/Build/SchedulerIdentifier.h"

#include "utils/Build/EndpointJson.h"

#include <Poco/Bugcheck.h>

namespace Quarn::Utils::Build
{
SchedulerIdentifier::SchedulerIdentifier() = default;

// Delegates with an empty peer address and peer port 0.
SchedulerIdentifier::SchedulerIdentifier(const std::string& hostnameValue, const std::string& listenIpAddress,
                                         Poco::UInt32 listenIpPort)
    : SchedulerIdentifier(hostnameValue, listenIpAddress, listenIpPort, "", 0)
{
}

SchedulerIdentifier::SchedulerIdentifier(const std::string& hostnameValue, const std::string& listenIpAddress,
                                         Poco::UInt32 listenIpPort, const std::string& peerIpAddress,
                                         Poco::UInt32 peerIpPort)
    : hostname(hostnameValue), listen_ip_address(listenIpAddress), listen_ip_port(listenIpPort),
      peer_ip_address(peerIpAddress), peer_ip_port(peerIpPort)
{
}

// Fills the fields from the object; a null pointer fails the check in fromJSON.
SchedulerIdentifier::SchedulerIdentifier(const Poco::JSON::Object::Ptr& object)
{
    fromJSON(object);
}

void SchedulerIdentifier::toJSON(Poco::JSON::Object& object) const
{
    // Writes the keys into the given object itself, not into a nested object.
    writeEndpoint(object, hostname, listen_ip_address, listen_ip_port, peer_ip_address, peer_ip_port);
}

void SchedulerIdentifier::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    poco_check_ptr(object);
    // Fills all five fields in place on this object.
    readEndpoint(*object, hostname, listen_ip_address, listen_ip_port, peer_ip_address, peer_ip_port);
}
} // namespace Quarn::Utils::Build
