#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <string>

// The address keys that agent and scheduler identities share, written and read
// in one order: "hostname", "listen_ip_address", "listen_ip_port",
// "peer_ip_address", "peer_ip_port".
namespace Quarn::Utils::Build
{
void writeEndpoint(Poco::JSON::Object& object, const std::string& hostname,
                   const std::string& listenIpAddress, Poco::UInt32 listenIpPort,
                   const std::string& peerIpAddress, Poco::UInt32 peerIpPort);
// Every key is required; each field is replaced as soon as its key is read, so a
// failure leaves the fields before the missing key changed.
void readEndpoint(const Poco::JSON::Object& object, std::string& hostname, std::string& listenIpAddress,
                  Poco::UInt32& listenIpPort, std::string& peerIpAddress, Poco::UInt32& peerIpPort);
} // namespace Quarn::Utils::Build
